#pragma once

// File dialogs are configured the VCL way, with a filter text of "description|pattern|description|pattern"
// whose patterns hold masks joined by ";". Qt's dialogs take name filters instead: "description (mask mask)",
// joined by ";;".

#include <QString>
#include <QStringList>

// One mask in a form that matches whatever the case of the names ("*.mp4" -> "*.[mM][pP]4"), so that a
// dialog on a case-sensitive file system still lists "CLIP.MP4".
QString CaseInsensitiveMask(const QString& mask);

// The Qt name filters of a VCL filter text, one per entry and in order. An entry without a pattern takes its
// description as the pattern; an empty filter gives no entries.
QStringList QtNameFilterList(const QString& vclFilter);

// The same joined by ";;", as QFileDialog::setNameFilter takes them.
QString QtNameFilters(const QString& vclFilter);
