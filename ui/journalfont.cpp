#include "ui/journalfont.h"

#include <array>

namespace ui
{

using namespace settings;

namespace
{

// Windows' system colour numbers, 0..26, and the palette role that does the
// same job. The window-text colour (8) is the text colour of edit areas, which
// is QPalette::Text.
constexpr std::array<QPalette::ColorRole, 27> kSystemColorRoles = {
    QPalette::Button,          // 0 scroll bar
    QPalette::Window,          // 1 desktop
    QPalette::Highlight,       // 2 active caption
    QPalette::Mid,             // 3 inactive caption
    QPalette::Window,          // 4 menu
    QPalette::Base,            // 5 window
    QPalette::Shadow,          // 6 window frame
    QPalette::WindowText,      // 7 menu text
    QPalette::Text,            // 8 window text
    QPalette::HighlightedText, // 9 caption text
    QPalette::Button,          // 10 active border
    QPalette::Button,          // 11 inactive border
    QPalette::Dark,            // 12 application workspace
    QPalette::Highlight,       // 13 highlight
    QPalette::HighlightedText, // 14 highlighted text
    QPalette::Button,          // 15 button face
    QPalette::Dark,            // 16 button shadow
    QPalette::PlaceholderText, // 17 grey text
    QPalette::ButtonText,      // 18 button text
    QPalette::WindowText,      // 19 inactive caption text
    QPalette::Light,           // 20 button highlight
    QPalette::Shadow,          // 21 3D dark shadow
    QPalette::Midlight,        // 22 3D light
    QPalette::ToolTipText,     // 23 tooltip text
    QPalette::ToolTipBase,     // 24 tooltip background
    QPalette::Text,            // 25 (unused)
    QPalette::Link,            // 26 hot-tracked item
};

} // namespace

QFont designFont(int pointSize)
{
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPointSize(pointSize);
    return font;
}

JournalFont designJournalFont()
{
    return {designFont(), kWindowTextColor};
}

QColor resolveColor(StoredColor color, const QPalette &palette)
{
    if (isSystemColor(color)) {
        const int number = systemColorNumber(color);
        const auto role =
            number < int(kSystemColorRoles.size()) ? kSystemColorRoles[number] : QPalette::Text;
        return palette.color(QPalette::Active, role);
    }
    return QColor(redOf(color), greenOf(color), blueOf(color));
}

} // namespace ui
