#pragma once

namespace ui
{

// Makes the input line's misspelt words known to screen readers: registers,
// once, an accessibility factory that gives every SpellLineEdit a text
// interface whose attributes say "invalid:spelling" over a marked word.
// Qt's own interface for a line edit (Qt 6.4) gives no text attributes at
// all, and its class is private, so this one is ours, on the line edit's
// public functions.
void installSpellLineEditAccessibility();

} // namespace ui
