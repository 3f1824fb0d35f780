#include "PatchChain.h"

// The releases are those of each step's files in the README's table.
const ChainStep kChainSteps[kChainRows] = {
    {1, "k12lev", 1, 2, nullptr}, {2, "k12all", 1, 2, nullptr}, {3, "k12bas", 1, 2, "base"},
    {4, "k12adv", 1, 2, "Pro"},   {5, "k23bas", 2, 3, "base"},  {6, "k23adv", 2, 3, "Pro"},
    {7, "k34all", 3, 4, nullptr}, {8, "k4x_k4", 3, 4, nullptr}, {9, "k45all", 4, 5, nullptr},
    {10, "k5fix", 4, 5, nullptr}, {11, "k56all", 5, 6, nullptr}, {12, "k56adv", 5, 6, "Pro"},
    {13, "k56bas", 5, 6, "base"}, {14, "k67all", 6, 7, nullptr}, {15, "k67adv", 6, 7, "Pro"},
    {16, "k67bas", 6, 7, "base"}, {17, "k78b", 7, 8, "base"},    {18, "k78a", 7, 8, "Pro"},
    {19, "levtab", 7, 8, nullptr},
};
