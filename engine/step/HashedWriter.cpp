/*
 * Collects small pieces into large buffers, each written to the file on the calling thread and
 * then posted to the lane for hashing. Emit hands over the current buffer and moves on to the
 * next. Finish emits the rest and waits for the lane before it takes the digest.
 */
#include "HashedWriter.h"

HashedWriter::HashedWriter(OutputFile &out, SerialLane &lane, Progress &progress,
                           std::vector<std::vector<uint8_t>> &buffers)
    : m_out(out), m_lane(lane), m_progress(progress), m_free(buffers)
{
    // One buffer does without a parallel lane: Emit then waits until no task is left.
    m_free.resize(lane.Parallel() ? kBuffers : 1);
    for (auto &b : m_free)
        b.clear();
    m_current = &m_free[0];
}

int HashedWriter::Finish(uint64_t &written, Digest &digest)
{
    if (int r = Emit())
        return r;
    if (!m_lane.WaitUntil(0, [this] { return m_progress.Poll(); }))
        return kPatchCancelled;
    // A hash that could not be taken is that failure, not a wrong file.
    if (int r = m_lane.Result())
        return r;
    written = m_written;
    digest = m_hash.Final();
    return kPatchOk;
}

int HashedWriter::Emit()
{
    if (m_current->empty())
        return kPatchOk;
    if (int r = m_out.Write(m_current->data(), m_current->size()))
        return r;
    m_written += m_current->size();
    std::vector<uint8_t> *buf = m_current;
    m_lane.Post([this, buf] {
        m_hash.Update(buf->data(), buf->size());
        buf->clear();
    });
    // The next buffer is one the hash is done with.
    if (!m_lane.WaitUntil(m_free.size() - 1, [this] { return m_progress.Poll(); }))
        return kPatchCancelled;
    // Of three buffers at most two are still being hashed, the latest ones, so the next in the
    // ring is free.
    m_next = (m_next + 1) % m_free.size();
    m_current = &m_free[m_next];
    return kPatchOk;
}
