// A file system that passes every call to the real one until a chosen
// operation, and there stops the process's work dead, as a power cut would:
// it throws, so no clean-up of the engine runs.
#pragma once

#include <memory>
#include <stdexcept>

#include "FileSystem.h"

struct PowerCut : std::runtime_error {
    PowerCut() : std::runtime_error("power cut") {}
};

class FaultFileSystem : public FileSystem {
public:
    // Cut at the `cutAt`-th changing operation (0-based); -1 never.
    FaultFileSystem(FileSystem &real, long cutAt) : m_real(real), m_cutAt(cutAt) {}
    long Operations() const { return m_ops; }

    int OpenRead(const std::string &path, std::unique_ptr<InputFile> &file) override
    {
        return m_real.OpenRead(path, file);
    }
    int Create(const std::string &path, std::unique_ptr<OutputFile> &file) override;
    int Rename(const std::string &from, const std::string &to) override
    {
        Step();
        return m_real.Rename(from, to);
    }
    int Remove(const std::string &path) override
    {
        Step();
        return m_real.Remove(path);
    }
    int RemoveDir(const std::string &path) override
    {
        Step();
        return m_real.RemoveDir(path);
    }
    int MakeDirectory(const std::string &path) override
    {
        Step();
        return m_real.MakeDirectory(path);
    }
    FileInfo Stat(const std::string &path) override { return m_real.Stat(path); }

    void Step()
    {
        if (m_ops++ == m_cutAt)
            throw PowerCut();
    }

private:
    FileSystem &m_real;
    long m_cutAt;
    long m_ops = 0;
};

class FaultOutput : public OutputFile {
public:
    FaultOutput(std::unique_ptr<OutputFile> real, FaultFileSystem &fs) : m_real(std::move(real)), m_fs(fs) {}
    int Write(const void *data, size_t size) override
    {
        m_fs.Step();
        return m_real->Write(data, size);
    }
    int Commit() override
    {
        m_fs.Step();
        return m_real->Commit();
    }

private:
    std::unique_ptr<OutputFile> m_real;
    FaultFileSystem &m_fs;
};

inline int FaultFileSystem::Create(const std::string &path, std::unique_ptr<OutputFile> &file)
{
    Step();
    std::unique_ptr<OutputFile> real;
    int r = m_real.Create(path, real);
    if (r == 0)
        file.reset(new FaultOutput(std::move(real), *this));
    return r;
}
