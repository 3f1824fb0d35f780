/*
 * Finds old files that resemble a new one, by name and by content. Fingerprint reduces a file to a
 * sorted set of window hashes; BaseFinder's constructor puts those of the old files, and two forms
 * of their paths, into sorted tables. Candidates looks the new file up there by binary search and
 * joins the results in order of preference. Both sides' hashes must come from the same
 * Fingerprint, or none would meet.
 */
#include "BaseMatch.h"

#include <algorithm>
#include <unordered_map>

namespace {

constexpr size_t kWindow = 16;
// A window hash shared by more old files than this says nothing of which.
constexpr size_t kCommonWindow = 16;

// Without a slash rfind gives npos, and npos + 1 wraps to 0: the whole path.
std::string FileName(const std::string &path) { return path.substr(path.rfind('/') + 1); }

std::vector<std::pair<std::string, size_t>> SortedKeys(const std::vector<std::string> &paths,
                                                       std::string (*key)(const std::string &))
{
    std::vector<std::pair<std::string, size_t>> keys;
    keys.reserve(paths.size());
    for (size_t i = 0; i < paths.size(); ++i)
        keys.emplace_back(key(paths[i]), i);
    std::sort(keys.begin(), keys.end());
    return keys;
}

void Matching(const std::vector<std::pair<std::string, size_t>> &keys, const std::string &key, std::vector<size_t> &out)
{
    // Index 0 sorts before any other of the same key, so this lands on the first match.
    auto it = std::lower_bound(keys.begin(), keys.end(), std::make_pair(key, size_t{0}));
    for (; it != keys.end() && it->first == key; ++it)
        out.push_back(it->second);
}

}  // namespace

std::vector<uint64_t> Fingerprint(const uint8_t *data, size_t size)
{
    std::vector<uint64_t> out;
    if (size < kWindow)
        return out;
    constexpr uint64_t kMul = 0x100000001b3ull;
    uint64_t top = 1;  // kMul^(kWindow-1)
    for (size_t i = 1; i < kWindow; ++i)
        top *= kMul;
    uint64_t h = 0;
    // The 1 added makes zero bytes count: a window of zeros would otherwise hash to 0 and always
    // be chosen below.
    for (size_t i = 0; i < kWindow; ++i)
        h = h * kMul + data[i] + 1;
    out.reserve(size / 24);
    for (size_t at = kWindow;; ++at) {
        const uint64_t mixed = (h ^ (h >> 29)) * 0x9e3779b97f4a7c15ull;
        // Five top bits of zero keep about one window in 32, by its bytes alone and not its
        // position.
        if ((mixed >> 59) == 0)
            out.push_back(mixed);
        // Checked after the window is hashed and before the roll: the last window counts, and
        // data[size] is not read.
        if (at == size)
            break;
        // Takes out the leaving byte's term, weighted by `top`, and adds the new byte. Wrapping
        // arithmetic gives just what hashing the window afresh would.
        h = (h - (data[at - kWindow] + 1ull) * top) * kMul + data[at] + 1;
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::string FoldDigits(const std::string &path)
{
    std::string out;
    out.reserve(path.size());
    for (size_t i = 0; i < path.size(); ++i) {
        const bool digit = path[i] >= '0' && path[i] <= '9';
        if (!digit)
            out += path[i];
        else if (i == 0 || !(path[i - 1] >= '0' && path[i - 1] <= '9'))
            out += '#';
    }
    return out;
}

BaseFinder::BaseFinder(const std::vector<std::string> &oldPaths, std::vector<std::vector<uint64_t>> fingerprints)
    : m_folded(SortedKeys(oldPaths, FoldDigits)), m_names(SortedKeys(oldPaths, FileName))
{
    size_t total = 0;
    for (const auto &f : fingerprints)
        total += f.size();
    m_windows.reserve(total);
    for (size_t i = 0; i < fingerprints.size(); ++i) {
        for (uint64_t w : fingerprints[i])
            m_windows.emplace_back(w, static_cast<uint32_t>(i));
        // Swapping frees the list at once, where clear() would keep its memory while m_windows
        // grows.
        std::vector<uint64_t>().swap(fingerprints[i]);
    }
    std::sort(m_windows.begin(), m_windows.end());
}

std::vector<size_t> BaseFinder::Candidates(const std::string &newPath, const std::vector<uint64_t> &fingerprint,
                                           size_t exclude, size_t most, bool byName) const
{
    std::unordered_map<size_t, size_t> shared;
    for (uint64_t w : fingerprint) {
        auto from = std::lower_bound(m_windows.begin(), m_windows.end(), std::make_pair(w, uint32_t{0}));
        auto to = from;
        while (to != m_windows.end() && to->first == w)
            ++to;
        // A hash held by 16 old files still counts, one held by 17 does not.
        if (static_cast<size_t>(to - from) > kCommonWindow)
            continue;
        for (auto it = from; it != to; ++it)
            ++shared[it->second];
    }
    auto score = [&shared](size_t old) {
        auto it = shared.find(old);
        return it == shared.end() ? size_t{0} : it->second;
    };
    auto byScore = [&score](std::vector<size_t> &list) {
        // Stable, so files of equal score stay in index order.
        std::stable_sort(list.begin(), list.end(), [&score](size_t a, size_t b) { return score(a) > score(b); });
    };
    std::vector<size_t> order;
    if (byName) {
        std::vector<size_t> folded, named;
        Matching(m_folded, FoldDigits(newPath), folded);
        Matching(m_names, FileName(newPath), named);
        byScore(folded);
        byScore(named);
        order = folded;
        order.insert(order.end(), named.begin(), named.end());
    }
    // The tenth is of the whole fingerprint, common windows included: of 45 hashes, 5 shared are
    // enough (50 >= 45) and 4 are not (40).
    std::vector<size_t> similar;
    for (const auto &s : shared)
        if (s.second * 10 >= fingerprint.size())
            similar.push_back(s.first);
    // The map's order is arbitrary; sorting by index first makes ties come out the same on each
    // run.
    std::sort(similar.begin(), similar.end());
    byScore(similar);
    order.insert(order.end(), similar.begin(), similar.end());
    std::vector<size_t> out;
    for (size_t old : order) {
        if (out.size() == most)
            break;
        // A file can be in several lists; its first, best place stands.
        if (old != exclude && std::find(out.begin(), out.end(), old) == out.end())
            out.push_back(old);
    }
    return out;
}
