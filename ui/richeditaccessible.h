#pragma once

#include "text/journaldocument.h"

#include <QAccessible>

#include <memory>

namespace ui
{

// Makes the notes editor's text readable by screen readers: registers, once,
// an accessibility factory that gives every notes editor a text interface.
void installRichEditAccessibility();

// The event that tells screen readers of a change of the editor's text, with
// its place and its own text (never the whole journal); nothing for a change
// that changed nothing. Qt's screen reader bridge reads a text event as the
// class its type names, so each type is made as that class: a bare
// QAccessibleEvent of a text type makes the bridge read past it.
std::unique_ptr<QAccessibleTextCursorEvent> textChangeEvent(QObject *editor,
                                                            const text::TextEdit &edit);

} // namespace ui
