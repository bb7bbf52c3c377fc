#pragma once

// The library store runs on the main thread during start-up; between its slower steps it lets the window
// process pending events so that it stays responsive.

namespace store {

// Whether the calling thread is the process's main thread.
bool IsMainThread();

// Processes pending events when called on the main thread of a running application; does nothing elsewhere.
void ProcessPendingMessages();

} // namespace store
