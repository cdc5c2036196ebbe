#include "app/appicon.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>

// Drawn in code, so the icon is built into the program without an image file.
QIcon appIcon()
{
    QImage image(128, 128, QImage::Format_RGB888);
    image.fill(QColor(0xE8, 0xF1, 0xF8));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    // The journal's page with its ruled lines.
    p.setPen(QPen(QColor(0x3A, 0x4A, 0x5C), 3));
    p.setBrush(QColor(0xFF, 0xFB, 0xEE));
    p.drawRoundedRect(QRectF(22, 12, 84, 104), 6, 6);
    p.setPen(QPen(QColor(0x9C, 0xB8, 0xD6), 2));
    for (int y = 34; y <= 100; y += 11)
        p.drawLine(34, y, 94, y);

    // The spiral binding.
    p.setPen(QPen(QColor(0x3A, 0x4A, 0x5C), 3));
    p.setBrush(Qt::NoBrush);
    for (int y = 22; y <= 106; y += 14)
        p.drawArc(QRectF(14, y, 14, 8), 0, 360 * 16);

    // The bloom: five petals around a golden centre.
    const QPointF centre(88, 92);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xE0, 0x4F, 0x7A));
    for (int i = 0; i < 5; ++i) {
        p.save();
        p.translate(centre);
        p.rotate(i * 72.0);
        p.drawEllipse(QRectF(-7, -22, 14, 18));
        p.restore();
    }
    p.setBrush(QColor(0xF4, 0xC4, 0x30));
    p.drawEllipse(centre, 7, 7);
    p.end();
    return QIcon(QPixmap::fromImage(image));
}
