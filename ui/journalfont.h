#pragma once

#include "settings/colorcodec.h"

#include <QColor>
#include <QFont>
#include <QPalette>

namespace ui
{

using settings::StoredColor;

// The journal's font with its colour. The colour stays in the stored encoding,
// so a system colour remains symbolic ("window text") rather than the RGB it
// happens to have today.
struct JournalFont {
    QFont font;
    StoredColor color = settings::kWindowTextColor;
};

// The window's design font, "MS Sans Serif" at a point size, no style: 8
// point for the window, the journal and the font dialog, 9 for the input line.
QFont designFont(int pointSize = 8);

// The design font of the journal and of the font dialog: the design font in
// the window-text colour.
JournalFont designJournalFont();

// The screen colour of a stored colour: RGB as it is, a system colour as the
// matching colour of the palette.
QColor resolveColor(StoredColor color, const QPalette &palette);

} // namespace ui
