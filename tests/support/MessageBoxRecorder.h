// Answers the program's message boxes as a person would and records what they
// showed. Under Windows it watches for real boxes of this process from a
// second thread, reads their caption and text, and clicks a button.
#pragma once

#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

struct SeenBox {
    std::string caption;
    std::string text;
};

inline bool operator==(const SeenBox &a, const SeenBox &b) { return a.caption == b.caption && a.text == b.text; }

inline std::ostream &operator<<(std::ostream &os, const SeenBox &b) { return os << b.caption << ": " << b.text; }

// Answers other than a button id.
enum { kAnswerEscape = -1, kAnswerCloseBox = -2 };

class MessageBoxRecorder {
public:
    // `answers`: the button ids to press, one per box; IDOK (1) after them.
    // `beforeAnswer` runs for each box, with its index, before it is answered.
    explicit MessageBoxRecorder(std::vector<int> answers = {},
                                std::function<void(size_t index)> beforeAnswer = nullptr);
    ~MessageBoxRecorder();
    MessageBoxRecorder(const MessageBoxRecorder &) = delete;
    MessageBoxRecorder &operator=(const MessageBoxRecorder &) = delete;

    std::vector<SeenBox> Boxes() const;

    // For the recorder's own machinery: records one box, gives its answer.
    int Record(const SeenBox &box);

private:
    struct Impl;
    Impl *m_impl;
    std::vector<int> m_answers;
    std::function<void(size_t)> m_beforeAnswer;
    mutable std::mutex m_mutex;
    std::vector<SeenBox> m_boxes;
};
