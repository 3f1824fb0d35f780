// Posts work into the thread's user-interface queue, to be run by whoever
// dispatches it (the engine callback's pumps, in the tests).
#pragma once

#include <functional>

void PostTestMessage(std::function<void()> handler);
// Messages posted and not yet dispatched.
int PendingTestMessages();
// Drops whatever is still queued.
void DiscardTestMessages();
