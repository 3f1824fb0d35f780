// A 32-bit process has no room to map a large file whole: a few windows of
// it are mapped at a time, the least recently used one unmapped for the next.
// A page of a view that cannot be read raises an in-page error instead of
// failing a read: a file on another machine or on removable media (which may
// go away under the view) is not mapped, and a file held as OpenRead holds it
// cannot be written or made shorter by anyone.
#define WIN32_NO_STATUS
#include <windows.h>
#undef WIN32_NO_STATUS
#include <ntstatus.h>
#include <winternl.h>

#include <algorithm>
#include <cstring>

#include "FileViews_win32.h"
#include "patch_result.h"

namespace {

constexpr uint64_t kWindow = 32u << 20;  // a multiple of the allocation granularity
constexpr size_t kViews = 4;
const ULONG kRemovableMedia = 0x1, kRemoteDevice = 0x10;

class Win32Views : public FileViews {
public:
    Win32Views(HANDLE section, uint64_t size, InputFile &file) : m_section(section), m_size(size), m_file(file) {}
    ~Win32Views() override
    {
        for (View &v : m_views)
            Unmap(v);
        CloseHandle(m_section);
    }

    int CopyAt(uint64_t offset, void *buffer, size_t size) override
    {
        if (offset > m_size || size > m_size - offset)
            return kPatchIoError;
        uint8_t *to = static_cast<uint8_t *>(buffer);
        while (size > 0) {
            const uint64_t window = offset / kWindow, from = offset - window * kWindow;
            const size_t take = static_cast<size_t>(std::min<uint64_t>(size, kWindow - from));
            if (const uint8_t *base = ViewOf(window))
                memcpy(to, base + from, take);
            else if (!m_file.ReadAt(offset, to, take))
                return kPatchIoError;
            to += take;
            offset += take;
            size -= take;
        }
        return kPatchOk;
    }

private:
    struct View {
        uint64_t window = ~0ull;
        uint64_t used = 0;
        const uint8_t *base = nullptr;
    };

    static void Unmap(View &v)
    {
        if (v.base != nullptr)
            UnmapViewOfFile(v.base);
        v.base = nullptr;
        v.window = ~0ull;
    }

    // The window mapped, or null when the address space has no room for it
    // even after the other views are unmapped.
    const uint8_t *ViewOf(uint64_t window)
    {
        View *victim = &m_views[0];
        for (View &v : m_views) {
            if (v.window == window) {
                v.used = ++m_clock;
                return v.base;
            }
            if (v.used < victim->used)
                victim = &v;
        }
        Unmap(*victim);
        const uint64_t start = window * kWindow;
        const SIZE_T bytes = static_cast<SIZE_T>(std::min<uint64_t>(kWindow, m_size - start));
        void *base = MapViewOfFile(m_section, FILE_MAP_READ, static_cast<DWORD>(start >> 32),
                                   static_cast<DWORD>(start), bytes);
        if (base == nullptr) {
            for (View &v : m_views)
                Unmap(v);
            base = MapViewOfFile(m_section, FILE_MAP_READ, static_cast<DWORD>(start >> 32), static_cast<DWORD>(start),
                                 bytes);
            if (base == nullptr)
                return nullptr;
        }
        victim->base = static_cast<const uint8_t *>(base);
        victim->window = window;
        victim->used = ++m_clock;
        return victim->base;
    }

    HANDLE m_section;
    uint64_t m_size;
    InputFile &m_file;
    View m_views[kViews];
    uint64_t m_clock = 0;
};

}  // namespace

std::unique_ptr<FileViews> MapFileViews(HANDLE h, uint64_t size, InputFile &file)
{
    FILE_FS_DEVICE_INFORMATION device;
    IO_STATUS_BLOCK io;
    if (size == 0 || NtQueryVolumeInformationFile(h, &io, &device, sizeof device, FileFsDeviceInformation) != 0 ||
        (device.Characteristics & (kRemovableMedia | kRemoteDevice)) != 0)
        return nullptr;
    HANDLE section = CreateFileMappingW(h, nullptr, PAGE_READONLY, static_cast<DWORD>(size >> 32),
                                       static_cast<DWORD>(size), nullptr);
    if (section == nullptr)
        return nullptr;
    return std::unique_ptr<FileViews>(new Win32Views(section, size, file));
}
