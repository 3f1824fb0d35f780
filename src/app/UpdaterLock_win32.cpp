#include "UpdaterLock.h"

const wchar_t kUpdaterLockGlobal[] = L"Global\\VantrellPatch.Update";
const wchar_t kUpdaterLockLocal[] = L"Local\\VantrellPatch.Update";

namespace {

// Taken, held by another, or not made at all (with its reason in `error`).
UpdaterLockResult TakeOne(const wchar_t *name, HANDLE &handle, DWORD &error)
{
    handle = CreateMutexW(nullptr, FALSE, name);
    error = GetLastError();
    if (handle != nullptr) {
        if (error != ERROR_ALREADY_EXISTS)
            return kUpdaterLockTaken;
        CloseHandle(handle);
        handle = nullptr;
        return kUpdaterLockHeld;
    }
    // Refused: either it exists and was made for another user, or this
    // user may make no such name. Only the first means another updater.
    if (error == ERROR_ACCESS_DENIED) {
        HANDLE other = OpenMutexW(SYNCHRONIZE, FALSE, name);
        DWORD openError = GetLastError();
        if (other != nullptr) {
            CloseHandle(other);
            return kUpdaterLockHeld;
        }
        if (openError == ERROR_ACCESS_DENIED)
            return kUpdaterLockHeld;
    }
    return kUpdaterLockFailed;
}

}  // namespace

UpdaterLockResult TakeUpdaterLock(const wchar_t *globalName, const wchar_t *localName, HANDLE &handle)
{
    DWORD error = 0;
    UpdaterLockResult r = TakeOne(globalName, handle, error);
    if (r != kUpdaterLockFailed)
        return r;
    return TakeOne(localName, handle, error);
}
