/*
 * Checks how a journal entry is laid out and how text is searched, by comparing exact strings and
 * offsets. The entry tests call composeEntry, entryHeader and caretAfterHeader, while the search
 * tests go through TextBuffer::find and, one level lower, the byte scan of FirstBytes. Positions
 * given to and returned by find count UTF-16 code units, as QString does, whereas FirstBytes works
 * on offsets into raw bytes.
 */
#include "journal/entry.h"
#include "text/firstbytes.h"
#include "text/textbuffer.h"
#include "text/wordrule.h"

#include <QLocale>
#include <QRandomGenerator>
#include <QTest>

using namespace text;
using namespace journal;

// Qt Test runs each private slot as a test, but a slot ending in _data fills the table for the
// slot it is named after, which then runs once per row.
class EntrySearchTest : public QObject
{
    Q_OBJECT
private slots:
    void anEntryIsTwentyThreeCrLfLines()
    {
        const QString entry = composeEntry(QDate(2010, 5, 9), QStringLiteral("hello"));
        QString expected = QStringLiteral("v 2010-05-09 v\r\n\r\n\r\n\r\nhello\r\n");
        // The literal above already holds five line ends (header, three empty lines, note), so 18
        // more make 23.
        expected += QStringLiteral("\r\n").repeated(18);
        QCOMPARE(entry, expected);
        QCOMPARE(entry.count(QStringLiteral("\r\n")), 23);
        // The header has 14 characters and its CR LF two more, so offset 16 is the start of the
        // second line.
        QCOMPARE(caretAfterHeader(QDate(2010, 5, 9)), qsizetype(16));
    }

    void theNoteKeepsItsBlanks()
    {
        QVERIFY(composeEntry(QDate(2010, 5, 9), QStringLiteral("  a b  "))
                    .contains(QStringLiteral("\r\n  a b  \r\n")));
        // A note made of blanks alone is neither trimmed nor taken for an empty one.
        QVERIFY(composeEntry(QDate(2010, 5, 9), QStringLiteral("   "))
                    .contains(QStringLiteral("\r\n\r\n   \r\n\r\n")));
    }

    void theDatePatternIgnoresTheLocale()
    {
        // A default-constructed QLocale copies the current default, so it has to be taken before
        // the first setDefault.
        const QLocale previous;
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        QCOMPARE(entryHeader(QDate(987, 1, 2)), QStringLiteral("v 0987-01-02 v"));
        QLocale::setDefault(QLocale(QLocale::Arabic, QLocale::Egypt));
        QCOMPARE(entryHeader(QDate(2026, 12, 15)), QStringLiteral("v 2026-12-15 v"));
        QLocale::setDefault(previous);
    }

    // A match is found wherever it lies among the text's pieces: across the
    // cut between two loaded pieces, and across text typed into the middle.
    void findSeesMatchesAcrossPieces()
    {
        // In UTF-8 é takes two bytes, so the run fills kPieceBytes - 4 bytes and a cut at
        // kPieceBytes splits the word into "need" and "le".
        QString text = QString::fromUtf16(u"é").repeated(TextBuffer::kPieceBytes / 2 - 2) +
                       QStringLiteral("needle") + QString(TextBuffer::kPieceBytes, u'x');
        TextBuffer buffer(text);
        QCOMPARE(buffer.find(u"NEEDLE", 0, buffer.length(), Qt::CaseInsensitive),
                 text.indexOf(u"needle"));
        // The two inserts give "needlxe" at 100, with the x at 105; removing it leaves "needle"
        // put together from separate edits, ahead of the original one.
        buffer.insert(100, u"ne");
        buffer.insert(102, u"edlxe");
        buffer.remove(105, 1);
        QCOMPARE(buffer.find(u"needle", 0, buffer.length(), Qt::CaseSensitive), qsizetype(100));
    }

    // The scan for the first bytes, sixteen at a time, agrees with its twin
    // that looks at one byte at a time.
    void theFirstBytesScanAgreesWithItsTwin()
    {
        // The fixed seed makes a failure repeatable.
        QRandomGenerator rng(4);
        const QByteArray alphabet("aAsSkKe\xc3\xa9\xc5\xbf\xe2\x84\xaa z");
        for (const QChar first :
             {QChar(u'a'), QChar(u's'), QChar(u'k'), QChar(0xE9), QChar(u'z')}) {
            for (const auto cs : {Qt::CaseSensitive, Qt::CaseInsensitive}) {
                const FirstBytes bytes(first, cs);
                QByteArray text;
                // Bytes are drawn singly, so multi-byte characters mostly arrive broken, with lead
                // and continuation bytes on their own.
                for (int i = 0; i < 3000; ++i)
                    text += rng.bounded(8) ? 'z' : alphabet[rng.bounded(int(alphabet.size()))];
                // Uneven steps of 1 to 40 start the scan at varying offsets within a block of
                // sixteen, and from may equal the size, where nothing is left to read.
                for (qsizetype from = 0; from <= text.size(); from += 1 + rng.bounded(40))
                    QCOMPARE(bytes.next(text.constData(), text.size(), from),
                             bytes.nextBytewise(text.constData(), text.size(), from));
            }
        }
        QCOMPARE(FirstBytes(QChar(u's'), Qt::CaseInsensitive).count(), 3); // s, S, U+017F
        QCOMPARE(FirstBytes(QChar(u'k'), Qt::CaseInsensitive).count(), 3); // k, K, U+212A
    }

    void findText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("what");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("end");
        QTest::addColumn<int>("options"); // 1: match case, 2: whole word
        QTest::addColumn<int>("found");
        // Longer than any text in the table, so find has to accept an end beyond the text.
        const int all = 1000;
        QTest::newRow("case ignored") << "Apple apple"
                                      << "APPLE" << 0 << all << 0 << 0;
        QTest::newRow("from one past a hit") << "Apple apple"
                                             << "APPLE" << 1 << all << 0 << 6;
        QTest::newRow("nothing further") << "Apple apple"
                                         << "APPLE" << 7 << all << 0 << -1;
        QTest::newRow("hit exactly at start") << "xxab"
                                              << "ab" << 2 << all << 0 << 2;
        QTest::newRow("overlapping") << "aaaa"
                                     << "aa" << 1 << all << 0 << 1;
        QTest::newRow("case ignored beyond ASCII") << "Straße ÉTÉ"
                                                   << "été" << 0 << all << 0 << 7;
        QTest::newRow("Cyrillic") << "Привет мир"
                                  << "МИР" << 0 << all << 0 << 7;
        QTest::newRow("empty text") << ""
                                    << "a" << 0 << all << 0 << -1;
        QTest::newRow("start past the end") << "abc"
                                            << "a" << 10 << all << 0 << -1;
        QTest::newRow("match case") << "Apple apple"
                                    << "apple" << 0 << all << 1 << 6;
        // The hit at 4 inside "pineapple" is passed over because a letter precedes it.
        QTest::newRow("whole word") << "pineapple apple"
                                    << "apple" << 0 << all << 2 << 10;
        QTest::newRow("whole word at ends") << "apple"
                                            << "apple" << 0 << all << 2 << 0;
        // The match would cover 2 to 5, but the search ends at 4.
        QTest::newRow("match must end within length") << "xxabc"
                                                      << "abc" << 0 << 4 << 0 << -1;
        QTest::newRow("CR LF counts as two") << "a\r\nb"
                                             << "b" << 0 << all << 0 << 3;
        QTest::newRow("long s folds like s")
            << QString::fromUtf16(u"a\u017Fun") << "SUN" << 0 << all << 0 << 1;
        QTest::newRow("Kelvin sign folds like k")
            << "ok" << QString::fromUtf16(u"\u212A") << 0 << all << 0 << 1;
        // Each emoji takes two units, so the text has é at 2 and É at 5; starting at 3 skips the
        // first.
        QTest::newRow("after a character of two code units")
            << QString::fromUtf16(u"😀é😀É") << QString::fromUtf16(u"é") << 3 << all << 0 << 5;
    }
    void findText()
    {
        QFETCH(QString, text);
        QFETCH(QString, what);
        QFETCH(int, start);
        QFETCH(int, end);
        QFETCH(int, options);
        QFETCH(int, found);
        const auto cs = (options & 1) ? Qt::CaseSensitive : Qt::CaseInsensitive;
        QCOMPARE(TextBuffer(text).find(what, start, end, cs, options & 2), qsizetype(found));
    }
};

QTEST_GUILESS_MAIN(EntrySearchTest)
#include "tst_entrysearch.moc"
