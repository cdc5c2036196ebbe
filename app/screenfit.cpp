#include "app/screenfit.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

QPoint fitOnScreen(const QRect &frame, const QRect &available)
{
    // The far edges first, then the near ones, which win when the window is
    // larger than the area.
    const int x =
        std::max(std::min(frame.left(), available.right() + 1 - frame.width()), available.left());
    const int y =
        std::max(std::min(frame.top(), available.bottom() + 1 - frame.height()), available.top());
    return {x, y};
}

namespace
{

void fit(QWidget *window)
{
    const QScreen *screen = window->screen();
    if (!screen)
        return;
    const QRect frame = window->frameGeometry();
    const QPoint place = fitOnScreen(frame, screen->availableGeometry());
    if (place != frame.topLeft())
        window->move(place); // a window's position is that of its frame
}

// Fits the window again when it is shown and when it is first activated, by
// which time the window manager has put its frame around it; then leaves
// the window where the user moves it.
class RefitOnShow final : public QObject
{
public:
    explicit RefitOnShow(QWidget *window) : QObject(window) { window->installEventFilter(this); }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *window = static_cast<QWidget *>(watched);
        if (event->type() == QEvent::Show) {
            fit(window);
        } else if (event->type() == QEvent::WindowActivate) {
            fit(window);
            deleteLater();
        }
        return false;
    }
};

} // namespace

void placeOnScreen(QWidget *window, QPoint designPosition)
{
    window->move(designPosition);
    fit(window);
    new RefitOnShow(window);
}
