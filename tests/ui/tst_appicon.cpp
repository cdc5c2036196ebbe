#include "app/appicon.h"

#include <QImage>
#include <QPainter>
#include <QTest>

namespace
{

// The share of the icon's square that stands out from a panel of the given
// colour: pixels whose lightness, drawn over the panel, differs from it by a
// quarter of the scale or more.
double shareStandingOut(const QImage &icon, const QColor &panel)
{
    QImage onPanel(icon.size(), QImage::Format_RGB32);
    onPanel.fill(panel);
    QPainter(&onPanel).drawImage(0, 0, icon);
    int standing = 0;
    for (int y = 0; y < onPanel.height(); ++y)
        for (int x = 0; x < onPanel.width(); ++x)
            if (qAbs(QColor(onPanel.pixel(x, y)).lightnessF() - panel.lightnessF()) >= 0.25)
                ++standing;
    return double(standing) / (icon.width() * icon.height());
}

} // namespace

class AppIconTest : public QObject
{
    Q_OBJECT
private slots:
    // Every size has a transparent background, so no pale tile shows around
    // it, and a good part of it stands out on light and on dark panels.
    void theIconReadsOnLightAndDarkPanels_data()
    {
        QTest::addColumn<int>("size");
        for (const int size : kAppIconSizes)
            QTest::addRow("%d", size) << size;
    }
    void theIconReadsOnLightAndDarkPanels()
    {
        QFETCH(int, size);
        const QImage icon = appIconImage(size);
        QCOMPARE(icon.size(), QSize(size, size));
        QVERIFY(icon.hasAlphaChannel());
        const int last = size - 1;
        for (const QPoint corner :
             {QPoint(0, 0), QPoint(last, 0), QPoint(0, last), QPoint(last, last)})
            QCOMPARE(qAlpha(icon.pixel(corner)), 0);
        for (const QColor &panel : {QColor(0xF6, 0xF5, 0xF4), QColor(Qt::white),
                                    QColor(0x30, 0x30, 0x30), QColor(Qt::black)}) {
            const double share = shareStandingOut(icon, panel);
            QVERIFY2(share >= 0.1,
                     qPrintable(
                         QStringLiteral("%1 of it stands out on %2").arg(share).arg(panel.name())));
        }
    }
};

QTEST_MAIN(AppIconTest)
#include "tst_appicon.moc"
