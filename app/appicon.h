#pragma once

#include <QIcon>
#include <QImage>

class QPainter;

// The program's icon: an open journal with a small flower, drawn in code so
// the program needs no image file and every size is drawn for its size.

// The sizes the icon is drawn at, in pixels.
inline constexpr int kAppIconSizes[] = {16, 32, 48, 64, 128, 256};

// Paints the icon onto a square of `size` pixels. Below 48 pixels it is drawn
// on a 16-pixel grid without smoothing, so it stays crisp.
void paintAppIcon(QPainter &painter, int size);

// The icon at one size, on a transparent background.
QImage appIconImage(int size);

// The icon at every size, for the window and the task bar.
QIcon appIcon();
