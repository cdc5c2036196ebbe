#pragma once

#include <QEvent>

namespace ui
{

// The notes editor's report of mouse activity over a link, sent to the window
// before the editor handles the mouse event itself. It carries what happened
// (press, release, double click or move, and with which button) and the link's
// character range, counted the way the editor counts positions.
class LinkEvent final : public QEvent
{
public:
    LinkEvent(QEvent::Type mouseMessage, Qt::MouseButton button, qsizetype cpMin, qsizetype cpMax)
        : QEvent(eventType()), mouseMessage(mouseMessage), button(button), cpMin(cpMin),
          cpMax(cpMax)
    {
    }

    static QEvent::Type eventType()
    {
        static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }

    bool isLeftButtonPress() const
    {
        return mouseMessage == QEvent::MouseButtonPress && button == Qt::LeftButton;
    }

    QEvent::Type mouseMessage;
    Qt::MouseButton button;
    qsizetype cpMin;
    qsizetype cpMax;
};

} // namespace ui
