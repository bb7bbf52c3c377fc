#pragma once

// What the program sets up once its QApplication exists, before the first window: the standard dialogs'
// Chinese texts and the program's icon, which every window takes.

// Call once, after the QApplication is created.
void PrepareApplication();
