#pragma once

#include "text/journaldocument.h"

#include <QAccessible>

#include <memory>

namespace ui
{

// Makes the notes editor's text readable by screen readers: registers, once,
// an accessibility factory that gives every notes editor a text interface.
void installRichEditAccessibility();

// Screen readers are offered the text with one "\n" for each line break, as
// they expect it, while the editor counts a line break as two (CR LF):
// these turn the editor's positions into the offsets screen readers see, and
// back. Each costs a few lookups of lines, whatever the journal's length.
int accessibleOffset(const text::TextBuffer &text, qsizetype pos);
qsizetype positionOfAccessible(const text::TextBuffer &text, int offset);

// The event that tells screen readers of a change of the editor's text, with
// its place and its own text (never the whole journal); nothing for a change
// that changed nothing. Qt's screen reader bridge reads a text event as the
// class its type names, so each type is made as that class: a bare
// QAccessibleEvent of a text type makes the bridge read past it.
// `text` is the text after the change.
std::unique_ptr<QAccessibleTextCursorEvent>
textChangeEvent(QObject *editor, const text::TextBuffer &text, const text::TextEdit &edit);

} // namespace ui
