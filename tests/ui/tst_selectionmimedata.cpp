/*
 * Checks a selection whose text is fetched through a callback only on demand, against edits to its
 * source. Each row makes one edit, reports it through textChanged and expects to hear whether the
 * offer still stands. The callback reads the journal by reference, so the edit is visible to it
 * when the text is finally made.
 */
#include "ui/selectionmimedata.h"

#include <QTest>

// The primary selection is offered without its text, which is made when
// another program asks, from the journal as it is then.
class SelectionMimeDataTest : public QObject
{
    Q_OBJECT
private slots:
    void theTextIsMadeOnlyWhenAskedFor_data()
    {
        QTest::addColumn<QString>("inserted"); // at `at` in "one two three"
        QTest::addColumn<int>("at");
        QTest::addColumn<int>("removed");
        QTest::addColumn<bool>("kept");
        QTest::newRow("nothing changes") << "" << 0 << 0 << true;
        // These five characters move the range 4 to 7 on to 9 to 12, and only that moved range
        // still yields "two".
        QTest::newRow("an entry before it") << "new\r\n" << 0 << 0 << true;
        QTest::newRow("a deletion before it") << "" << 0 << 2 << true;
        QTest::newRow("typing right after it") << "x" << 7 << 0 << true;
        QTest::newRow("typing inside it") << "x" << 5 << 0 << false;
        // Takes out offsets 2 to 4, "e t", and so the first letter of the range.
        QTest::newRow("a deletion into it") << "" << 2 << 3 << false;
    }
    void theTextIsMadeOnlyWhenAskedFor()
    {
        QFETCH(QString, inserted);
        QFETCH(int, at);
        QFETCH(int, removed);
        QFETCH(bool, kept);
        QString journal = QStringLiteral("one two three");
        int made = 0;
        ui::SelectionMimeData offered(4, 7, [&](qsizetype from, qsizetype to) {
            ++made;
            return journal.mid(from, to - from);
        });
        const QString gone = journal.mid(at, removed);
        journal.replace(at, removed, inserted);
        QCOMPARE(offered.textChanged({at, gone, inserted}), kept);
        QCOMPARE(made, 0);
        QVERIFY(offered.hasText());
        if (kept)
            QCOMPARE(offered.text(), QStringLiteral("two"));
        QCOMPARE(offered.text(), offered.text());
        // Made once however often it is read, and in the rows where the offer was dropped too.
        QCOMPARE(made, 1);
        QVERIFY(offered.isMade());
        QVERIFY(offered.textChanged({0, QString(), QStringLiteral("later")})); // made: kept
    }
};

QTEST_MAIN(SelectionMimeDataTest)
#include "tst_selectionmimedata.moc"
