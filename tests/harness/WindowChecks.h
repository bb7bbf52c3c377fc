#pragma once

// Checks of what a window shows, without comparing pictures: texts that do not fit their control, and the
// colour a control really draws (after palettes and style sheets have had their say).

#include <QColor>
#include <QStringList>

#include <string>

class QWidget;

namespace testsupport {

// The texts of the window's visible labels, panels and buttons that need more room than their control has,
// one line each, "<name> \"<text>\": needs WxH, has WxH". Empty when every text shows whole.
std::string ClippedTexts(QWidget* window);

// Whether the widget, drawn as it is, has a pixel within tolerance (per channel) of colour.
bool ShowsColour(QWidget* widget, const QColor& colour, int tolerance = 48);

} // namespace testsupport
