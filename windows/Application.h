#pragma once

// What the program sets up once its QApplication exists, before the first window: the standard dialogs'
// Chinese texts and the program's icon, which every window takes; and the box of a start that cannot run.

#include <QString>

namespace os {
class InstanceLock;
}

// Call once, after the QApplication is created.
void PrepareApplication();

// The message of a start refused because the instance lock cannot be used: the file or folder in the way and
// why.
QString LockRefusalMessage(const os::InstanceLock& lock);

// Shows that message in the standard error box, and writes it to standard error for a start from a terminal.
void ShowLockRefusal(const os::InstanceLock& lock);
