#include "app/appicon.h"

#include <QPainter>

namespace
{

// No background: the icon sits on light and dark panels alike. The pale page
// carries it on dark ones, its dark outline, binding and flower on light ones.
const QColor kPage(0xFF, 0xFB, 0xEE);
const QColor kInk(0x3A, 0x4A, 0x5C);
const QColor kRule(0x9C, 0xB8, 0xD6);
const QColor kPetal(0xE0, 0x4F, 0x7A);
const QColor kHeart(0xF4, 0xC4, 0x30);

// The full drawing, on a 128-unit square.
void paintDetailed(QPainter &p)
{
    p.setRenderHint(QPainter::Antialiasing);

    // The journal's page with its ruled lines.
    p.setPen(QPen(kInk, 3));
    p.setBrush(kPage);
    p.drawRoundedRect(QRectF(22, 12, 84, 104), 6, 6);
    p.setPen(QPen(kRule, 2));
    for (int y = 34; y <= 100; y += 11)
        p.drawLine(34, y, 94, y);

    // The spiral binding.
    p.setPen(QPen(kInk, 3));
    p.setBrush(Qt::NoBrush);
    for (int y = 22; y <= 106; y += 14)
        p.drawArc(QRectF(14, y, 14, 8), 0, 360 * 16);

    // The bloom: five petals around a golden centre.
    const QPointF centre(88, 92);
    p.setPen(Qt::NoPen);
    p.setBrush(kPetal);
    for (int i = 0; i < 5; ++i) {
        p.save();
        p.translate(centre);
        p.rotate(i * 72.0);
        p.drawEllipse(QRectF(-7, -22, 14, 18));
        p.restore();
    }
    p.setBrush(kHeart);
    p.drawEllipse(centre, 7, 7);
}

// The same picture on a 16-unit grid, each shape on whole pixels: a page,
// three rules, the binding's rings as dots and a four-petal flower.
void paintSmall(QPainter &p)
{
    p.setRenderHint(QPainter::Antialiasing, false);
    const auto cell = [&p](int x, int y, int w, int h, const QColor &c) {
        p.fillRect(x, y, w, h, c);
    };
    cell(3, 1, 10, 14, kInk);
    cell(4, 2, 8, 12, kPage);
    for (int y : {4, 7, 10})
        cell(6, y, 5, 1, kRule);
    for (int y : {3, 6, 9, 12})
        cell(2, y, 2, 1, kInk);
    cell(11, 11, 1, 1, kPetal);
    cell(10, 12, 1, 1, kPetal);
    cell(12, 12, 1, 1, kPetal);
    cell(11, 13, 1, 1, kPetal);
    cell(11, 12, 1, 1, kHeart);
}

} // namespace

void paintAppIcon(QPainter &painter, int size)
{
    painter.save();
    if (size < 48) {
        painter.scale(size / 16, size / 16);
        paintSmall(painter);
    } else {
        painter.scale(size / 128.0, size / 128.0);
        paintDetailed(painter);
    }
    painter.restore();
}

QImage appIconImage(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paintAppIcon(painter, size);
    return image;
}

QIcon appIcon()
{
    QIcon icon;
    for (const int size : kAppIconSizes)
        icon.addPixmap(QPixmap::fromImage(appIconImage(size)));
    return icon;
}
