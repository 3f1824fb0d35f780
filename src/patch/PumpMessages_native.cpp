/*
 * Keeps a queue of callbacks per thread; a handler runs only when its own posting thread pumps.
 */
#include <deque>

#include "NativeMessageQueue.h"
#include "PatchCallback.h"

namespace {
thread_local std::deque<std::function<void()>> t_queue;
}

void PostNativeMessage(std::function<void()> handler) { t_queue.push_back(std::move(handler)); }

int PendingNativeMessages() { return static_cast<int>(t_queue.size()); }

void ClearNativeMessages() { t_queue.clear(); }

void PumpMessages()
{
    for (int count = 10; count > 0 && !t_queue.empty(); --count) {
        // Taken off the queue before it runs, so the handler may itself post, pump or clear.
        std::function<void()> handler = std::move(t_queue.front());
        t_queue.pop_front();
        handler();
    }
}
