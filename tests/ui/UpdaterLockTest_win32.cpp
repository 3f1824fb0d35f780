// One updater at a time: the named mutex of start-up.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "UpdaterLock.h"

// Checks TakeUpdaterLock with real mutexes inside one process: a taken lock is a handle that the
// caller closes to free the name, and a second attempt meanwhile reports it held.
TEST(UpdaterLock, TheFirstTakesItASecondFindsItHeldUntilTheFirstEnds)
{
    // The process id keeps test runs going on at the same time from meeting each other's names.
    const std::wstring global = L"Global\\VantrellPatch.Test." + std::to_wstring(GetCurrentProcessId());
    const std::wstring local = L"Local\\VantrellPatch.Test." + std::to_wstring(GetCurrentProcessId());
    HANDLE first = nullptr, second = nullptr;
    ASSERT_EQ(kUpdaterLockTaken, TakeUpdaterLock(global.c_str(), local.c_str(), first));
    EXPECT_NE(nullptr, first);
    EXPECT_EQ(kUpdaterLockHeld, TakeUpdaterLock(global.c_str(), local.c_str(), second));
    EXPECT_EQ(nullptr, second) << "the second keeps no handle that would hold it on";
    CloseHandle(first);
    EXPECT_EQ(kUpdaterLockTaken, TakeUpdaterLock(global.c_str(), local.c_str(), second)) << "free once the first ends";
    CloseHandle(second);
}

TEST(UpdaterLock, TheSessionsNameWhenTheComputersCannotBeMade)
{
    // A global name the system refuses to make stands for one this user may
    // not make.
    const std::wstring refused = L"Global\\no\\such\\namespace";
    const std::wstring local = L"Local\\VantrellPatch.Test.L." + std::to_wstring(GetCurrentProcessId());
    HANDLE first = nullptr, second = nullptr;
    ASSERT_EQ(kUpdaterLockTaken, TakeUpdaterLock(refused.c_str(), local.c_str(), first));
    // The global name fails again, so the lock is found held under the local name.
    EXPECT_EQ(kUpdaterLockHeld, TakeUpdaterLock(refused.c_str(), local.c_str(), second));
    CloseHandle(first);
    // With both names refused there is nothing left to fall back on, which must not be reported as
    // held.
    EXPECT_EQ(kUpdaterLockFailed, TakeUpdaterLock(refused.c_str(), refused.c_str(), second));
}
