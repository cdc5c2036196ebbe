#pragma once

#include "settings/colorcodec.h"

#include <QColor>
#include <QFont>
#include <QPalette>

namespace settings
{

// The journal's font with its colour. The colour stays in the stored encoding,
// so a system colour remains symbolic ("window text") rather than the RGB it
// happens to have today.
struct JournalFont {
    QFont font;
    StoredColor color = kWindowTextColor;
};

// The design font of the journal and of the font dialog: "MS Sans Serif",
// 8 point, no style, in the window-text colour.
JournalFont designJournalFont();

// The screen colour of a stored colour: RGB as it is, a system colour as the
// matching colour of the palette.
QColor resolveColor(StoredColor color, const QPalette &palette);

// The stored form of an RGB colour picked by the user.
StoredColor storedColor(const QColor &color);

} // namespace settings
