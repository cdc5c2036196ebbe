#include "app/screenfit.h"
#include "support/formfixture.h"

#include <QScreen>

// The window on screens where its design position does not fit. The test
// command runs this on the offscreen platform's own screen, and on a
// 1366 x 768 screen at 1.5 times and a 1280 x 900 screen at 2 times the
// design scaling.
class ScreenFitTest : public QObject
{
    Q_OBJECT
private slots:
    void aFrameIsMovedTheLeastToBeWhollyOnScreen_data()
    {
        QTest::addColumn<QRect>("frame");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QPoint>("place");
        const QRect design(192, 133, 525, 405);
        QTest::newRow("room enough") << design << QRect(0, 0, 1366, 740) << design.topLeft();
        QTest::newRow("just fits") << design << QRect(0, 0, 717, 538) << design.topLeft();
        QTest::newRow("1366x768 at 1.5, a panel below")
            << design << QRect(0, 0, 910, 486) << QPoint(192, 81);
        QTest::newRow("1280x900 at 2") << design << QRect(0, 0, 640, 450) << QPoint(115, 45);
        QTest::newRow("a panel above and one at the left")
            << design << QRect(200, 140, 1000, 700) << QPoint(200, 140);
        QTest::newRow("a second screen at the left")
            << design << QRect(-800, 0, 800, 600) << QPoint(-525, 133);
        QTest::newRow("larger than the screen") << design << QRect(0, 0, 400, 300) << QPoint(0, 0);
    }
    void aFrameIsMovedTheLeastToBeWhollyOnScreen()
    {
        QFETCH(QRect, frame);
        QFETCH(QRect, available);
        QFETCH(QPoint, place);
        QCOMPARE(fitOnScreen(frame, available), place);
    }

    // The whole window, frame included, is on the screen; where the design
    // position leaves room, the window is there.
    void theWindowIsWhollyOnScreen()
    {
        FormFixture fx;
        TForm1 &form = fx.start();
        QVERIFY(showAndActivate(form));
        const QRect available = form.screen()->availableGeometry();
        const QRect frame = form.frameGeometry();
        QVERIFY2(available.contains(frame), qPrintable(QStringLiteral("%1,%2 %3x%4 on %5x%6")
                                                           .arg(frame.x())
                                                           .arg(frame.y())
                                                           .arg(frame.width())
                                                           .arg(frame.height())
                                                           .arg(available.width())
                                                           .arg(available.height())));
        const QRect design(QPoint(192, 133), frame.size());
        const QPoint expected =
            available.contains(design) ? design.topLeft() : fitOnScreen(design, available);
        // At a fractional scaling a position may be rounded to the next pixel.
        QVERIFY2((frame.topLeft() - expected).manhattanLength() <= 2,
                 qPrintable(QStringLiteral("at %1,%2, not %3,%4")
                                .arg(frame.x())
                                .arg(frame.y())
                                .arg(expected.x())
                                .arg(expected.y())));
    }
};

QTEST_MAIN(ScreenFitTest)
#include "tst_screenfit.moc"
