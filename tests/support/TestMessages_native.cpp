/*
 * Hands the test message calls straight to the native build's message queue.
 */
#include "NativeMessageQueue.h"
#include "TestMessages.h"

void PostTestMessage(std::function<void()> handler) { PostNativeMessage(std::move(handler)); }

int PendingTestMessages() { return PendingNativeMessages(); }

void DiscardTestMessages() { ClearNativeMessages(); }
