#include "settings/colorcodec.h"

// The codec is all constexpr; this unit pins the encoding's known values.
namespace settings
{
static_assert(kWindowTextColor == -16777208);
static_assert(storedRgb(255, 0, 0) == 255);
static_assert(storedRgb(0, 0, 255) == 16711680);
static_assert(isSystemColor(kWindowTextColor) && systemColorNumber(kWindowTextColor) == 8);
} // namespace settings
