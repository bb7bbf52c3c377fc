#pragma once

// What the program sets up once its QApplication exists, before the first window: the standard dialogs'
// Chinese texts and the program's icon, which every window takes; and the box of a start that cannot run.

namespace os {
class InstanceLock;
}

// Call once, after the QApplication is created.
void PrepareApplication();

// Says in the standard error box that the start is refused because the instance lock cannot be used, with the
// file or folder in the way and why; writes the same to standard error, for a start from a terminal.
void ShowLockRefusal(const os::InstanceLock& lock);
