#pragma once

// The program's own pictures, drawn as vector art at whatever size is asked for: the program icon, the logo
// of the about box and the pictures of the join tool's buttons.

#include <QIcon>
#include <QPixmap>
#include <QSize>

// The program icon: a music note over a strip of film on a blue tile. Every window takes it.
QIcon ProgramIcon();

// The logo: the program icon with sound waves beside it, drawn to fill size.
QPixmap LogoPicture(const QSize& size);

// The pictures of the join tool's buttons.
enum class TToolPicture {
    Add,    // an arrow into a list, with a plus
    Remove, // an arrow out of a list, with a minus
    Up,     // an up arrow
    Down,   // a down arrow
    Join,   // a pointing hand
    Close,  // a door
};

// The picture for a button, in colour for the normal state and greyed for the disabled one, at the usual
// button sizes from 16 pixels up.
QIcon ToolPicture(TToolPicture kind);

// The picture greyed, as a button shows it while disabled: light grey tones, the shape unchanged.
QImage Greyed(const QImage& picture);
