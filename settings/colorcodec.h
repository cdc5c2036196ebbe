#pragma once

#include <QtGlobal>

// The stored colour encoding: an RGB colour is 0x00BBGGRR (red in the lowest
// byte); a system colour has 0xFF in the highest byte and the system colour's
// number in the lowest. Values are written as signed decimals.
namespace settings
{

using StoredColor = qint32;

// The window-text system colour (number 8): the journal's default colour.
inline constexpr StoredColor kWindowTextColor = static_cast<StoredColor>(0xFF000008u);

constexpr StoredColor storedRgb(int red, int green, int blue)
{
    return static_cast<StoredColor>((quint32(blue & 0xFF) << 16) | (quint32(green & 0xFF) << 8) |
                                    quint32(red & 0xFF));
}

constexpr bool isSystemColor(StoredColor c)
{
    return (quint32(c) >> 24) == 0xFF;
}

constexpr int systemColorNumber(StoredColor c)
{
    return int(quint32(c) & 0xFF);
}

constexpr int redOf(StoredColor c)
{
    return int(quint32(c) & 0xFF);
}
constexpr int greenOf(StoredColor c)
{
    return int((quint32(c) >> 8) & 0xFF);
}
constexpr int blueOf(StoredColor c)
{
    return int((quint32(c) >> 16) & 0xFF);
}

} // namespace settings
