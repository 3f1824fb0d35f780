// Natively nothing keeps another process from making a file shorter while it
// is mapped, and touching a page past its new end raises SIGBUS. Every copy
// out of a view is guarded: a SIGBUS during one ends that copy, with its
// result, instead of the process. The handler is the process's own from the
// first mapping on; a SIGBUS outside a guarded copy goes where it went before.
#include "FileViews_posix.h"

#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "patch_result.h"

namespace {

thread_local sigjmp_buf *t_landing = nullptr;
struct sigaction g_previous;

void OnBusError(int sig, siginfo_t *info, void *context)
{
    if (sigjmp_buf *landing = t_landing) {
        t_landing = nullptr;
        siglongjmp(*landing, 1);
    }
    if (g_previous.sa_flags & SA_SIGINFO) {
        if (g_previous.sa_sigaction != nullptr) {
            g_previous.sa_sigaction(sig, info, context);
            return;
        }
    } else if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN) {
        g_previous.sa_handler(sig);
        return;
    }
    // Ignored or not: a bus error ends the process, as the system would.
    signal(SIGBUS, SIG_DFL);
    raise(SIGBUS);
}

bool GuardInstalled()
{
    static std::once_flag once;
    static bool installed = false;
    std::call_once(once, [] {
        struct sigaction action;
        memset(&action, 0, sizeof action);
        action.sa_sigaction = OnBusError;
        // SA_NODEFER: the jump out of the handler leaves SIGBUS unblocked
        // without saving the signal mask on every copy.
        action.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        installed = sigaction(SIGBUS, &action, &g_previous) == 0;
    });
    return installed;
}

// memcpy, or false when a page of `from` could not be read.
bool GuardedCopy(void *to, const void *from, size_t size)
{
    sigjmp_buf landing;
    if (sigsetjmp(landing, 0) != 0)
        return false;
    t_landing = &landing;
    // The copy stays between the guard's two stores.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    memcpy(to, from, size);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    t_landing = nullptr;
    return true;
}

class PosixViews : public FileViews {
public:
    PosixViews(int fd, const uint8_t *base, uint64_t size) : m_fd(fd), m_base(base), m_size(size) {}
    ~PosixViews() override { munmap(const_cast<uint8_t *>(m_base), static_cast<size_t>(m_size)); }

    int CopyAt(uint64_t offset, void *buffer, size_t size) override
    {
        if (offset > m_size || size > m_size - offset)
            return kPatchIoError;
        if (GuardedCopy(buffer, m_base + offset, size))
            return kPatchOk;
        struct stat st;
        if (fstat(m_fd, &st) == 0 && static_cast<uint64_t>(st.st_size) < m_size)
            return kPatchDoesNotApply;
        return kPatchIoError;
    }

private:
    int m_fd;
    const uint8_t *m_base;
    uint64_t m_size;
};

}  // namespace

std::unique_ptr<FileViews> MapFileViews(int fd, uint64_t size)
{
    if (size == 0 || size > SIZE_MAX / 2 || !GuardInstalled())
        return nullptr;
    void *base = mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_SHARED, fd, 0);
    if (base == MAP_FAILED)
        return nullptr;
    return std::unique_ptr<FileViews>(new PosixViews(fd, static_cast<const uint8_t *>(base), size));
}
