// The handles a file tree keeps by path: which ones a letting go closes, and
// that every handle is closed exactly once, whichever way it goes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "HeldHandles.h"

namespace {

// Closed handles in the order of closing. It is global because Record, a plain function given as a
// template argument, has no other place to write to.
std::vector<int> g_closed;

void Record(const int &h) { g_closed.push_back(h); }

using Held = HeldHandles<int, Record>;

// Handle i is held for kPaths[i].
const char *const kPaths[] = {"a", "a/b", "a/b/c", "a/bc", "ab", "b/a"};

// The handle's value is its index in kPaths, so a number in g_closed names the path it was held
// for.
void HoldAll(Held &held)
{
    for (int i = 0; i < static_cast<int>(sizeof kPaths / sizeof kPaths[0]); ++i)
        held.Hold(kPaths[i], i);
}

}  // namespace

TEST(HeldHandles, LettingGoClosesWhatIsUnderThePathOnly)
{
    // The path "a/bc" begins with the text "a/b" but is not under it, so letting go of the tree
    // "a/b" must close 1 and 2 and leave 3. In the same way "ab" (4) must outlive "a".
    const struct {
        const char *what;
        std::function<void(Held &)> let;
        std::vector<int> closed;
    } cases[] = {
        {"one path", [](Held &h) { h.Release("a/b"); }, {1}},
        {"a path held for nothing", [](Held &h) { h.Release("a/x"); }, {}},
        {"a folder and what is in it", [](Held &h) { h.ReleaseTree("a/b"); }, {1, 2}},
        {"what is in a folder", [](Held &h) { h.ReleaseBelow("a/b"); }, {2}},
        {"a folder at the top", [](Held &h) { h.ReleaseTree("a"); }, {0, 1, 2, 3}},
        {"what is in a folder at the top", [](Held &h) { h.ReleaseBelow("a"); }, {1, 2, 3}},
    };
    for (const auto &c : cases) {
        g_closed.clear();
        {
            Held held;
            HoldAll(held);
            c.let(held);
            // Comparing vectors also checks the order of closing, here that of the sorted paths.
            EXPECT_EQ(c.closed, g_closed) << c.what;
            for (int i : c.closed)
                EXPECT_FALSE(held.Holds(kPaths[i])) << c.what << ": " << kPaths[i];
            EXPECT_EQ(6u - c.closed.size(), held.Size()) << c.what;
            // Cleared before the scope ends, so that what follows sees only the closings made by
            // the destructor: after ReleaseTree("a/b") these are the four handles 0, 3, 4 and 5.
            g_closed.clear();
        }
        // The rest, once each, when the keeping ends.
        EXPECT_EQ(6u - c.closed.size(), g_closed.size()) << c.what;
        for (int i : c.closed)
            for (int closed : g_closed)
                EXPECT_NE(i, closed) << c.what << ": closed twice";
    }
}

TEST(HeldHandles, ATakenHandleIsTheCallersToClose)
{
    g_closed.clear();
    {
        Held held;
        HoldAll(held);
        int h = -1;
        ASSERT_TRUE(held.Take("a/bc", h));
        EXPECT_EQ(3, h);
        EXPECT_FALSE(held.Take("a/bc", h)) << "taken once";
        EXPECT_EQ(nullptr, held.Find("a/bc"));
        ASSERT_NE(nullptr, held.Find("ab"));
        EXPECT_EQ(4, *held.Find("ab"));
        EXPECT_TRUE(g_closed.empty());
    }
    // The destructor closes the rest in path order, without 3, which Take handed over.
    EXPECT_EQ((std::vector<int>{0, 1, 2, 4, 5}), g_closed);
}
