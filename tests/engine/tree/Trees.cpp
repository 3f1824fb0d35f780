/*
 * Builds, reads back and compares directory trees on disk, and makes test data to fill them with.
 * A test typically gets a folder from MakeTempDir, fills it with WriteTree, reads it with ReadTree
 * and compares the maps with TreeDiff; RemoveTree clears up. Paths go in and come out as UTF-8
 * with forward slashes, so map keys look alike on each platform. The random data comes from the
 * caller's generator, whose state moves on with each call.
 */
#include "Trees.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>

namespace fs = std::filesystem;

std::string MakeTempDir(const std::string &tag)
{
    static std::atomic<int> serial{0};
    // The random number keeps processes apart, the serial keeps calls within one process apart.
    std::random_device rd;
    fs::path dir = fs::temp_directory_path() /
                   ("vtengine-" + tag + "-" + std::to_string(rd()) + "-" + std::to_string(serial++));
    fs::create_directories(dir);
    return dir.generic_u8string();
}

void RemoveTree(const std::string &dir)
{
    // With an error code, remove_all does not throw; a folder that can't be removed is left
    // without a word.
    std::error_code ec;
    fs::remove_all(fs::u8path(dir), ec);
}

void WriteTree(const std::string &dir, const Tree &tree)
{
    for (const auto &[rel, content] : tree) {
        fs::path p = fs::u8path(dir) / fs::u8path(rel);
        fs::create_directories(p.parent_path());
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before the next one. An existing file is overwritten.
        std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
    }
}

std::vector<std::string> Directories(const std::string &dir)
{
    std::vector<std::string> dirs;
    fs::path base = fs::u8path(dir);
    // is_directory follows links, so a link to a folder has to be ruled out separately.
    for (auto it = fs::recursive_directory_iterator(base); it != fs::recursive_directory_iterator(); ++it)
        if (it->is_directory() && !it->is_symlink())
            dirs.push_back(fs::relative(it->path(), base).generic_u8string());
    std::sort(dirs.begin(), dirs.end());
    return dirs;
}

std::vector<std::string> FoldersOf(const Tree &tree)
{
    std::set<std::string> dirs;
    // Cuts at each slash: "a/b/c.txt" gives "a" and "a/b", and the set drops repeats.
    for (const auto &[rel, content] : tree)
        for (size_t slash = rel.find('/'); slash != std::string::npos; slash = rel.find('/', slash + 1))
            dirs.insert(rel.substr(0, slash));
    return std::vector<std::string>(dirs.begin(), dirs.end());
}

Tree ReadTree(const std::string &dir)
{
    Tree tree;
    fs::path base = fs::u8path(dir);
    for (auto &e : fs::recursive_directory_iterator(base)) {
        // Folders are skipped, so an empty one leaves no trace in the map. The check follows
        // links: a link to a regular file is read as that file.
        if (!e.is_regular_file())
            continue;
        std::ifstream in(e.path(), std::ios::binary);
        tree[fs::relative(e.path(), base).generic_u8string()] =
            std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return tree;
}

std::string Bytes(const std::vector<uint8_t> &v) { return std::string(v.begin(), v.end()); }

std::string ProgramLike(std::mt19937 &rng, size_t size)
{
    std::string s;
    s.reserve(size);
    std::uniform_int_distribution<int> op(0, 15), reg(0, 7);
    uint32_t address = 0x401000;
    // Each record is 6 bytes: two opcode-like ones, then the address with its low byte first. The
    // address grows by 0 to 240 per record.
    while (s.size() < size) {
        s += static_cast<char>(0x80 + op(rng));
        s += static_cast<char>(0xC0 + reg(rng));
        address += static_cast<uint32_t>(op(rng) * 16);
        for (int i = 0; i < 4; ++i)
            s += static_cast<char>(address >> (8 * i));
    }
    // The last record may overshoot: for size 10, two records make 12 bytes and the last 2 are cut
    // off.
    s.resize(size);
    return s;
}

std::string Edited(std::string data, Edit kind, int count, std::mt19937 &rng)
{
    for (int i = 0; i < count && !data.empty(); ++i) {
        // Made anew in each round because edits change the length. Deleting can empty the data,
        // which ends the loop early.
        std::uniform_int_distribution<size_t> at(0, data.size() - 1);
        size_t p = at(rng);
        size_t len = std::min<size_t>(1 + rng() % 64, data.size() - p);
        switch (kind) {
        case Edit::Modify:
            // Adds 1 to 3 to each byte, so every byte in the range really changes, even when it
            // wraps.
            for (size_t k = 0; k < len; ++k)
                data[p + k] = static_cast<char>(data[p + k] + 1 + static_cast<char>(rng() % 3));
            break;
        case Edit::Insert:
            data.insert(p, std::string(len, static_cast<char>(rng())));
            break;
        case Edit::Delete:
            data.erase(p, len);
            break;
        case Edit::Move: {
            std::string block = data.substr(p, len);
            data.erase(p, len);
            // The distribution still covers the old length. With 10 bytes and a block of 4 taken
            // out, it gives 0 to 9, and the remainder by 7 brings that to 0 to 6, the end
            // included.
            data.insert(at(rng) % (data.size() + 1), block);
            break;
        }
        }
    }
    return data;
}

std::string TreeDiff(const Tree &expected, const Tree &actual)
{
    std::string out;
    for (const auto &[rel, content] : expected) {
        auto it = actual.find(rel);
        if (it == actual.end())
            out += " missing:" + rel;
        else if (it->second != content)
            out += " differs:" + rel;
    }
    for (const auto &[rel, content] : actual)
        if (!expected.count(rel))
            out += " extra:" + rel;
    return out;
}
