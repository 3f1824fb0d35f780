// Without a Windows message queue, user-interface events of the native build
// are plain callbacks in a per-thread queue.
#pragma once

#include <functional>

void PostNativeMessage(std::function<void()> handler);
int PendingNativeMessages();
void ClearNativeMessages();
