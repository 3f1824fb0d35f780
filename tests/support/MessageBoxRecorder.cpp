#include "MessageBoxRecorder.h"

std::vector<SeenBox> MessageBoxRecorder::Boxes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_boxes;
}

int MessageBoxRecorder::Record(const SeenBox &box)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    size_t index = m_boxes.size();
    m_boxes.push_back(box);
    return index < m_answers.size() ? m_answers[index] : 1;
}
