#pragma once

// The saved state of a window: its controls' values and its bounds, one INI section per window (named after
// the window), kept between runs.
//
// The routines walk the components the window owns, in design order. Handled kinds, tested in this order:
// TSpinEdit (its text), TRadioGroup (ItemIndex), TRzButtonEdit (its text), TSpeedButton (its Hint), TTrackBar
// (Position) and TPopupMenu (one Boolean per named item, key "<menu>_<item>"). A component whose Tag equals
// the skip tag is left out; a window owned by this one gets its own section whatever its Tag.
//
// The state file never stands in the way: a file that cannot be read restores nothing (the bounds are still
// clamped when asked), a file that cannot be written keeps its previous contents whole, and neither routine
// raises for either.

#include <QRect>
#include <QSize>

#include <string>

class TForm;

// Restores the window and its owned components from the file (empty path: DefaultFormStatePath()). With
// restoreBounds the stored "left", "top", "width" and "height" come back, clamped to the work area of the
// primary screen; else with fillWorkArea the window covers the work area; else its bounds stay as they are.
void LoadFormState(TForm* form, const std::string& path, bool restoreBounds, bool fillWorkArea, int skipTag);

// The same on a work area of the given size.
void LoadFormState(TForm* form, const std::string& path, bool restoreBounds, bool fillWorkArea, int skipTag,
                   const QSize& workArea);

// Writes the window's bounds and its owned components to the file (empty path: DefaultFormStatePath()).
void SaveFormState(TForm* form, const std::string& path, int skipTag);

// The bounds (left, top, width, height of the window's client area) brought onto a work area: the size first limited
// to the work area, then raised to at least 100 by 80; then a left or top edge before 0 moved to 0, and one
// at or beyond the work area's far edge moved back so that the window ends there. The work area's own origin
// is not considered: positions are clamped from 0.
QRect ClampFormBounds(const QRect& bounds, const QSize& workArea);

// The form-state file: the state folder chosen at start, the exe's title and ".ini".
std::string DefaultFormStatePath();
