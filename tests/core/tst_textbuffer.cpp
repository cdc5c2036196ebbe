/*
 * Makes the same edits on a TextBuffer and on a plain QString and fails where the two disagree on
 * text, length or line positions. The model finds its line starts by scanning the whole string, so
 * it works without the buffer's line index. Random edit positions pass through snap first, since
 * checkAgainst counts on breaks being whole CR LF pairs. The snapshot tests compare with text kept
 * apart from the buffer, the find tests with fixed offsets.
 */
#include "text/textbuffer.h"
#include "textio/textcodec.h"

#include <QRandomGenerator>
#include <QTest>

#include <thread>

using text::TextBuffer;
using text::TextSnapshot;

namespace
{

// What the buffer must agree with: the text as one string.
struct Model {
    QString text;

    // Without a line feed the list is just 0, so an empty text has one line. For "a\r\nb\r\n" it
    // is 0, 3, 6: the last start equals the text's size and stands for the empty line after the
    // final break.
    QList<qsizetype> lineStarts() const
    {
        QList<qsizetype> starts{0};
        for (qsizetype i = text.indexOf(u'\n'); i >= 0; i = text.indexOf(u'\n', i + 1))
            starts << i + 1;
        return starts;
    }
};

// Positions where an edit may go: never between CR and LF.
qsizetype snap(const QString &text, qsizetype pos)
{
    // In "a\r\nb" position 2 is the LF and becomes 1, in front of the CR. One step back is enough
    // only while an LF has its CR before it. The size test comes before text[pos], since pos may
    // equal the size.
    return (pos > 0 && pos < text.size() && text[pos] == u'\n') ? pos - 1 : pos;
}

} // namespace

class TextBufferTest : public QObject
{
    Q_OBJECT

    static void checkAgainst(const TextBuffer &buf, const Model &model)
    {
        QCOMPARE(buf.toString(), model.text);
        QCOMPARE(buf.length(), model.text.size());
        const QList<qsizetype> starts = model.lineStarts();
        QCOMPARE(buf.lineCount(), starts.size());
        for (qsizetype line = 0; line < starts.size(); ++line) {
            QCOMPARE(buf.lineStart(line), starts[line]);
            const qsizetype end =
                line + 1 < starts.size() ? starts[line + 1] - 2 : model.text.size();
            QCOMPARE(buf.lineEnd(line), end);
            QCOMPARE(buf.lineOf(starts[line]), line);
            QCOMPARE(buf.lineOf(end), line); // the CR belongs to its line
        }
    }

private slots:
    void loadingNormalizesLineBreaks()
    {
        const TextBuffer buf(u"a\nb\rc\r\n\n");
        QCOMPARE(buf.toString(), QStringLiteral("a\r\nb\r\nc\r\n\r\n"));
        QCOMPARE(buf.lineCount(), 5);
        QCOMPARE(buf.lineText(2), QStringLiteral("c"));
        QCOMPARE(buf.lineText(4), QString());
    }

    void anEmptyBufferHasOneEmptyLine()
    {
        TextBuffer buf;
        QCOMPARE(buf.lineCount(), 1);
        QCOMPARE(buf.lineStart(0), 0);
        QCOMPARE(buf.lineEnd(0), 0);
        buf.insert(0, u"x\r\ny");
        QCOMPARE(buf.toString(), QStringLiteral("x\r\ny"));
        QCOMPARE(buf.lineCount(), 2);
    }

    // More text than the room a load leaves: the storage of added text grows,
    // and every piece that lies in it moves with it whole. This once left
    // garbage at the journal's end.
    void insertionsThatOutgrowTheLoadedRoomKeepTheText_data()
    {
        QTest::addColumn<bool>("atTheTop");
        QTest::newRow("entries at the top") << true;
        QTest::newRow("typing at the end") << false;
    }
    void insertionsThatOutgrowTheLoadedRoomKeepTheText()
    {
        QFETCH(bool, atTheTop);
        Model model{QStringLiteral("old\r\njournal\r\n")};
        TextBuffer buf(model.text);
        // Over 2000 units a round, so more than 400,000 go into a buffer loaded with 14.
        for (int i = 0; i < 200; ++i) {
            const QString piece = QStringLiteral("note %1\r\n").arg(i) + QString(2000, u'n');
            // The end is read before the model grows, so both sides get the same position. Either
            // way 200 breaks join the 2 loaded ones, which makes 203 lines.
            const qsizetype pos = atTheTop ? 0 : model.text.size();
            buf.insert(pos, piece);
            model.text.insert(pos, piece);
        }
        checkAgainst(buf, model);
    }

    void randomEditsAgreeWithAPlainString()
    {
        // Many lines, so the line index matters; edits all over, so pieces are cut and joined
        // everywhere.
        QRandomGenerator rng(7);
        QString start;
        for (int i = 0; i < 2000; ++i)
            start +=
                QStringLiteral("line %1 %2\r\n").arg(i).arg(QString(int(rng.bounded(30)), u'x'));
        Model model{start};
        TextBuffer buf(start);
        checkAgainst(buf, model);
        const QStringList pieces = {"a",   "\r\n", "xy\r\nz", QString("\r\n").repeated(300),
                                    "é€𝄞", "\n\n"};
        for (int step = 0; step < 400; ++step) {
            // The + 1 lets the end of the text be drawn too, since bounded leaves out its upper
            // limit.
            const qsizetype pos = snap(model.text, rng.bounded(int(model.text.size() + 1)));
            if (rng.bounded(3) != 0) {
                const QString piece = pieces[rng.bounded(int(pieces.size()))];
                // The piece "\n\n" becomes two CR LF pairs here; raw, it would put lone LFs in the
                // model, where snap and checkAgainst rely on pairs.
                buf.insert(pos, textio::normalizeLineBreaks(piece));
                model.text.insert(pos, textio::normalizeLineBreaks(piece));
            } else {
                // With end snapped as well, a removal takes a break whole or not at all. If pos is
                // on a CR and 1 is drawn, pos + 1 is the LF, snap leads back to pos and the
                // removal is empty.
                qsizetype end = snap(model.text, qMin(model.text.size(), pos + rng.bounded(200)));
                if (end < pos)
                    end = pos;
                buf.remove(pos, end - pos);
                model.text.remove(pos, end - pos);
            }
            if (step % 50 == 0)
                checkAgainst(buf, model);
        }
        checkAgainst(buf, model);
    }

    // A text of many pieces, not all ASCII, edited anywhere: also between the
    // halves of a surrogate pair, which leaves them as lone surrogates.
    void editsAnywhereInALargeTextAgreeWithAPlainString()
    {
        // The fixed seed draws the same edits on the next run, so a failure can be repeated.
        QRandomGenerator rng(21);
        QString start;
        while (start.size() < 400000)
            start += QString::fromUtf16(u"entry é😀 € words\r\n") +
                     QString(int(rng.bounded(200)), u'x') + QStringLiteral("\r\n");
        Model model{start};
        TextBuffer buf(start);
        // Breaks in these pieces are CR LF already, so they go in without normalizing. The last
        // piece is 70,000 non-ASCII units in one insertion.
        const QStringList pieces = {"a",
                                    "\r\n",
                                    QString::fromUtf16(u"😀"),
                                    QString(QChar(0xDC00)),
                                    QString::fromUtf16(u"é€𝄞\r\n"),
                                    QString::fromUtf16(u"ü").repeated(70000)};
        for (int step = 0; step < 300; ++step) {
            const qsizetype pos = snap(model.text, rng.bounded(int(model.text.size() + 1)));
            if (rng.bounded(3) != 0) {
                const QString piece = pieces[rng.bounded(int(pieces.size()))];
                buf.insert(pos, piece);
                model.text.insert(pos, piece);
            } else {
                // About half of the removals draw a length below 100, the others one below
                // 200,000. qMin stops them at the text's end and qMax rules out a negative length.
                const qsizetype end = qMax(
                    pos, snap(model.text, qMin(model.text.size(),
                                               pos + rng.bounded(rng.bounded(2) ? 100 : 200000))));
                buf.remove(pos, end - pos);
                model.text.remove(pos, end - pos);
            }
            QCOMPARE(buf.length(), model.text.size());
            // The probe is not snapped: it may fall between CR and LF or inside a surrogate pair.
            // It may also equal the size, where there is no character for at to return.
            const qsizetype probe = rng.bounded(int(model.text.size() + 1));
            QCOMPARE(buf.mid(probe, 50), model.text.mid(probe, 50));
            if (probe < model.text.size())
                QCOMPARE(buf.at(probe), model.text.at(probe));
            QCOMPARE(buf.lineOf(probe), model.text.left(probe).count(u'\n'));
            if (step % 100 == 0)
                checkAgainst(buf, model);
        }
        checkAgainst(buf, model);
    }

    // A snapshot keeps the text it was taken of, whatever happens to the
    // buffer afterwards: edits, growth of the added text, a new text.
    void aSnapshotKeepsTheTextItWasTakenOf()
    {
        const QString start = QString::fromUtf16(u"é😀 line\r\n").repeated(20000);
        TextBuffer buf(start);
        buf.insert(5, u"typed");
        QString model = start;
        model.insert(5, u"typed");
        // A line has 10 units, the emoji taking two, so the snapshot starts right behind the first
        // emoji and stops right behind the last.
        const qsizetype from = 3;
        const qsizetype to = model.size() - 7;
        const TextSnapshot snapshot = buf.snapshot(from, to);
        // The removal hits text the snapshot covers, the insertion adds 1,048,576 units, and the
        // assignment replaces the buffer's whole content.
        buf.remove(0, 100);
        buf.insert(10, QString(1 << 20, u'x'));
        buf = TextBuffer(u"another text");
        QString taken;
        // The views are copied within the callback, so nothing relies on them after it returns.
        snapshot.forEachPiece([&taken](QStringView piece) { taken += piece; });
        QCOMPARE(snapshot.length(), to - from);
        QCOMPARE(taken, model.mid(from, to - from));
    }

    // A snapshot for another thread is read there whole while this thread
    // goes on typing and the added buffer grows (and moves) under it.
    void aSnapshotForAThreadIsReadWhileTheTextGrows()
    {
        TextBuffer buf(QStringLiteral("loaded line\r\n").repeated(10000));
        buf.insert(7, u"typed");
        // Taken before the thread starts, as buf changes while it runs.
        const QString taken = buf.toString();
        const TextSnapshot snapshot = buf.snapshotForThread();
        QString read;
        std::thread reader([&] {
            for (int i = 0; i < 20; ++i) {
                read.clear();
                snapshot.forEachPiece([&read](QStringView piece) { read += piece; });
            }
        });
        for (int i = 0; i < 20; ++i)
            buf.insert(0, QString(1 << 18, u'x'));
        // The thread writes to read until it ends, so the comparison must wait for join.
        reader.join();
        QCOMPARE(read, taken);
    }

    void findSeesMatchesOnEitherSideAndAcrossACut_data()
    {
        QTest::addColumn<int>("cutAt"); // where an edit cuts the loaded piece in two
        QTest::addColumn<QString>("what");
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("found");
        // Text: "0123456789abcdefABCDEF", cut into two pieces by an edit undone.
        QTest::newRow("before the cut") << 10 << "345" << 0 << 3;
        QTest::newRow("after the cut") << 4 << "cde" << 0 << 12;
        QTest::newRow("across the cut") << 10 << "89ab" << 0 << 8;
        QTest::newRow("across, case ignored") << 11 << "9ABC" << 0 << 9;
        // The match at 10 starts before 11, so the next is ABC at 16, which counts because case is
        // ignored.
        QTest::newRow("second occurrence after the first") << 12 << "abc" << 11 << 16;
        QTest::newRow("from past the only one") << 12 << "89a" << 9 << -1;
        // The first hit is the lower-case ef at 14, not EF at 20.
        QTest::newRow("cut at the end") << 22 << "EF" << 0 << 14;
    }
    void findSeesMatchesOnEitherSideAndAcrossACut()
    {
        QFETCH(int, cutAt);
        QFETCH(QString, what);
        QFETCH(int, from);
        QFETCH(int, found);
        TextBuffer buf(u"0123456789abcdefABCDEF");
        buf.insert(cutAt, u"#");
        buf.remove(cutAt, 1);
        QCOMPARE(buf.find(what, from, buf.length(), Qt::CaseInsensitive), qsizetype(found));
    }

    void findKeepsWithinItsRangeAndWholeWords()
    {
        TextBuffer buf(u"pineapple apple\r\nApple");
        buf.insert(7, u"");
        // The apple at 4 is the tail of pineapple and no whole word. The one at 10 ends exactly at
        // the range's end, 15, which is exclusive.
        QCOMPARE(buf.find(u"apple", 0, 15, Qt::CaseSensitive, true), qsizetype(10));
        QCOMPARE(buf.find(u"apple", 0, 14, Qt::CaseSensitive), qsizetype(4));
        // The range may reach past the text, which is 22 units long.
        QCOMPARE(buf.find(u"Apple", 0, 100, Qt::CaseSensitive), qsizetype(17));
        // One match starts at 10, before the range; the other, at 17, ends at 22, one unit past
        // it.
        QCOMPARE(buf.find(u"apple", 11, 21, Qt::CaseInsensitive), qsizetype(-1));
    }
};

QTEST_GUILESS_MAIN(TextBufferTest)
#include "tst_textbuffer.moc"
