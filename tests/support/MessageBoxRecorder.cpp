/*
 * Keeps the boxes seen under a mutex and picks each answer by the box's position in that list.
 */
#include "MessageBoxRecorder.h"

std::vector<SeenBox> MessageBoxRecorder::Boxes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_boxes;
}

int MessageBoxRecorder::Record(const SeenBox &box)
{
    // The lock ends before the callback runs, so the callback may call Boxes() without deadlock.
    size_t index;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        index = m_boxes.size();
        m_boxes.push_back(box);
    }
    if (m_beforeAnswer)
        m_beforeAnswer(index);
    return index < m_answers.size() ? m_answers[index] : 1;
}
