// The step's reports to its caller: a bar over the step's work, the file being
// worked on, and a chance to cancel at least every ~100 ms of work, however
// little a piece of work produces.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "Step.h"

class Progress {
public:
    Progress(const StepReporter &report, uint64_t total) : m_report(report), m_total(total ? total : 1) {}

    // `bytes` of the step's work are done; false when the caller asked to stop.
    bool Advance(uint64_t bytes)
    {
        m_done += bytes;
        if (m_done - m_lastReported >= kBytesPerReport || m_done >= m_total)
            return Report();
        return Tick();
    }
    // Work that moves the bar little or not at all (decoding commands,
    // reading the old file): reports when enough time has passed.
    bool Tick()
    {
        if (++m_ticks % kTicksPerClockRead != 0)
            return true;
        if (Clock::now() - m_lastTime < kInterval)
            return true;
        return Report();
    }
    // While waiting (for a worker thread, for the disk): reports whenever
    // enough time has passed.
    bool Poll()
    {
        if (Clock::now() - m_lastTime < kInterval)
            return true;
        return Report();
    }
    bool Finish()
    {
        m_done = m_total;
        return Report();
    }
    bool Item(const std::string &path)
    {
        std::string shown = path;
        for (char &c : shown)
            if (c == '/')
                c = '\\';
        return m_report(7, shown.c_str());
    }

private:
    using Clock = std::chrono::steady_clock;
    static constexpr uint64_t kBytesPerReport = 256u << 10;
    static constexpr unsigned kTicksPerClockRead = 16;
    static constexpr std::chrono::milliseconds kInterval{50};

    bool Report()
    {
        m_lastReported = m_done;
        m_lastTime = Clock::now();
        uint16_t v = static_cast<uint16_t>((m_done < m_total ? m_done : m_total) * 32767 / m_total);
        return m_report(5, &v);
    }

    const StepReporter &m_report;
    uint64_t m_total;
    uint64_t m_done = 0;
    uint64_t m_lastReported = 0;
    unsigned m_ticks = 0;
    Clock::time_point m_lastTime = Clock::now();
};
