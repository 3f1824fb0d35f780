// Directory trees as maps from relative path to content, for the engine tests.
#pragma once

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

using Tree = std::map<std::string, std::string>;

// A fresh empty directory under the system's temporary directory.
std::string MakeTempDir(const std::string &tag);
void RemoveTree(const std::string &dir);
void WriteTree(const std::string &dir, const Tree &tree);
// Every regular file under `dir`, with its content.
Tree ReadTree(const std::string &dir);
// Every directory under `dir`, relative, sorted.
std::vector<std::string> Directories(const std::string &dir);
// The folders on the way to the files of `tree`, relative, sorted: what
// Directories gives for it when no folder is empty.
std::vector<std::string> FoldersOf(const Tree &tree);
std::string Bytes(const std::vector<uint8_t> &v);

// Data that looks like code: repeated instruction-like records with
// addresses, so that a change shifts many small numbers, as a rebuild does.
std::string ProgramLike(std::mt19937 &rng, size_t size);

enum class Edit { Modify, Insert, Delete, Move };
// Applies `count` edits of `kind` at random places.
std::string Edited(std::string data, Edit kind, int count, std::mt19937 &rng);

// What differs between two trees, by file name only ("" when equal): test
// messages must not print file contents.
std::string TreeDiff(const Tree &expected, const Tree &actual);
