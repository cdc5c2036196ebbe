#pragma once

#include <QPoint>
#include <QRect>

class QWidget;

// The window's design position is for the design scaling (96 dots per inch);
// at other scalings, or on a small screen, the window would reach past the
// screen's edge there. These move it just enough to be wholly on the screen.

// Where a window whose frame is `frame` goes so that all of it lies inside
// `available`: where it fits, where it is; otherwise moved the least. A
// window larger than the area keeps its top left corner (its title bar and
// system menu) on it.
QPoint fitOnScreen(const QRect &frame, const QRect &available);

// Moves the window to its design position, fitted to its screen's available
// area (without the desktop's panels). The frame the window system draws
// around it is known only once the window is shown, so the fit is made again
// then and when the window is first activated.
void placeOnScreen(QWidget *window, QPoint designPosition);
