// Writes the program's icon for installing: a PNG at every size, each drawn
// for its size, and a scalable SVG of the full drawing, in the folder layout
// of the freedesktop icon theme (hicolor).
//
//   jotterbloom_iconwriter OUTPUT_DIR ICON_NAME
#include "app/appicon.h"

#include <QDir>
#include <QPainter>
#include <QSvgGenerator>

#include <cstdio>

int main(int argc, char *argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR ICON_NAME\n", argv[0]);
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    const QString name = QString::fromLocal8Bit(argv[2]);
    for (const int size : kAppIconSizes) {
        const QString dir = QStringLiteral("%1x%1/apps").arg(size);
        if (!out.mkpath(dir) ||
            !appIconImage(size).save(out.filePath(dir + u'/' + name + QStringLiteral(".png"))))
            return 1;
    }
    if (!out.mkpath(QStringLiteral("scalable/apps")))
        return 1;
    QSvgGenerator svg;
    svg.setFileName(out.filePath(QStringLiteral("scalable/apps/") + name + QStringLiteral(".svg")));
    svg.setSize(QSize(128, 128));
    svg.setViewBox(QRect(0, 0, 128, 128));
    svg.setTitle(QStringLiteral("JotterBloom"));
    QPainter painter(&svg);
    paintAppIcon(painter, 128);
    return painter.end() ? 0 : 1;
}
