// Handles a file tree keeps open under the paths they stand for (its held
// directories, the staged files it keeps from their making to their flush),
// each closed by `Close` when let go of, and every one left when the keeping
// ends.
#pragma once

#include <cstddef>
#include <map>
#include <string>

template <typename Handle, void (*Close)(const Handle &)>
class HeldHandles {
public:
    HeldHandles() = default;
    ~HeldHandles() { CloseAll(); }
    HeldHandles(const HeldHandles &) = delete;
    HeldHandles &operator=(const HeldHandles &) = delete;

    size_t Size() const { return m_held.size(); }
    bool Holds(const std::string &path) const { return m_held.count(path) != 0; }

    // The handle held for `path`, null when there is none.
    Handle *Find(const std::string &path)
    {
        auto it = m_held.find(path);
        return it == m_held.end() ? nullptr : &it->second;
    }

    // Takes `h` over for `path`, for which nothing is held yet. The handle
    // held stays where it is until let go of.
    Handle &Hold(const std::string &path, const Handle &h) { return m_held[path] = h; }

    // Hands the handle held for `path` back to the caller, who closes it;
    // false when there is none.
    bool Take(const std::string &path, Handle &h)
    {
        auto it = m_held.find(path);
        if (it == m_held.end())
            return false;
        h = it->second;
        m_held.erase(it);
        return true;
    }

    // Closes the handle held for `path`, if any.
    void Release(const std::string &path)
    {
        Handle h{};
        if (Take(path, h))
            Close(h);
    }

    // Closes the handles held for the directory `dir` and every path in it.
    void ReleaseTree(const std::string &dir) { ReleaseWithin(dir, true); }
    // The same for the paths in `dir` only.
    void ReleaseBelow(const std::string &dir) { ReleaseWithin(dir, false); }

    void CloseAll()
    {
        for (auto &held : m_held)
            Close(held.second);
        m_held.clear();
    }

private:
    void ReleaseWithin(const std::string &dir, bool itself)
    {
        const std::string below = dir + "/";
        for (auto it = m_held.begin(); it != m_held.end();) {
            if ((itself && it->first == dir) || it->first.compare(0, below.size(), below) == 0) {
                Close(it->second);
                it = m_held.erase(it);
            } else {
                ++it;
            }
        }
    }

    std::map<std::string, Handle> m_held;
};
