/*
 * Converts VCL filter texts into Qt name filters: each description and pattern pair becomes one
 * "description (masks)" entry, with every mask made to match either letter case by bracketing both
 * cases of each letter.
 */
#include "platform/vcl/FileFilter.h"

QString CaseInsensitiveMask(const QString& mask) {
    QString result;
    for (const QChar c : mask) {
        const QChar lower = c.toLower();
        const QChar upper = c.toUpper();
        // Characters without case, such as "*", "." or digits, are copied: "a.B" becomes
        // "[aA].[bB]".
        if (lower == upper) {
            result += c;
        } else {
            result += u'[';
            result += lower;
            result += upper;
            result += u']';
        }
    }
    return result;
}

QStringList QtNameFilterList(const QString& vclFilter) {
    QStringList filters;
    if (vclFilter.isEmpty())
        return filters;
    const QStringList parts = vclFilter.split(u'|');
    // Parts are read in pairs; an odd last part has no pattern, so "All|*|Text" gives "All (*)"
    // and "Text ([tT][eE][xX][tT])".
    for (qsizetype i = 0; i < parts.size(); i += 2) {
        const QString description = parts[i];
        const QString pattern = i + 1 < parts.size() ? parts[i + 1] : description;
        QStringList masks;
        for (const QString& mask : pattern.split(u';', Qt::SkipEmptyParts)) {
            const QString trimmed = mask.trimmed();
            if (!trimmed.isEmpty())
                masks << CaseInsensitiveMask(trimmed);
        }
        // A pattern with no masks left after trimming matches every name.
        if (masks.isEmpty())
            masks << QStringLiteral("*");
        // The dialog hides the part in brackets, so the user sees the description exactly as given.
        filters << description + QStringLiteral(" (") + masks.join(u' ') + u')';
    }
    return filters;
}

QString QtNameFilters(const QString& vclFilter) {
    return QtNameFilterList(vclFilter).join(QStringLiteral(";;"));
}
