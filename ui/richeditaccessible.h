#pragma once

// Makes the notes editor's text readable by screen readers: registers, once,
// an accessibility factory that gives every notes editor a text interface.
namespace ui
{

void installRichEditAccessibility();

} // namespace ui
