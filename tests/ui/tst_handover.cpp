#include "app/handover.h"

#include <QTest>

// What the window accepts on the channel `jotterbloom --add` uses: one note,
// whole, and nothing else.
class HandoverTest : public QObject
{
    Q_OBJECT
private slots:
    void onlyAWholeNoteIsTaken_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("bad");
        QTest::addColumn<QString>("note"); // null: nothing yet
        const QByteArray good = handover::message("1f2e", QStringLiteral("café\r\ntwo"));
        QTest::newRow("a whole note") << good << false << QStringLiteral("café two");
        QTest::newRow("part of one") << good.chopped(2) << false << QString();
        QTest::newRow("only part of the header") << QByteArray("ADD 1f") << false << QString();
        QTest::newRow("more than the note") << good + "x" << true << QString();
        QTest::newRow("another command") << QByteArray("DEL 1f 1\nx") << true << QString();
        QTest::newRow("an id that is no id") << QByteArray("ADD ../x 1\nx") << true << QString();
        QTest::newRow("an empty note") << QByteArray("ADD 1f 0\n") << true << QString();
        QTest::newRow("a note too long")
            << QByteArray("ADD 1f ") + QByteArray::number(handover::kMaxNoteBytes + 1) + "\n"
            << true << QString();
        QTest::newRow("a header that never ends") << QByteArray(200, 'A') << true << QString();
    }
    void onlyAWholeNoteIsTaken()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, bad);
        QFETCH(QString, note);
        bool isBad = false;
        const std::optional<handover::Note> parsed = handover::parse(bytes, &isBad);
        QCOMPARE(isBad, bad);
        QCOMPARE(parsed.has_value(), !note.isNull());
        if (parsed) {
            QCOMPARE(parsed->text, note);
            QCOMPARE(parsed->id, QByteArray("1f2e"));
        }
    }
};

QTEST_GUILESS_MAIN(HandoverTest)
#include "tst_handover.moc"
