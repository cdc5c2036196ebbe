/*
 * Checks how long lines are cut into blocks, comparing TextBlocks with the TextBuffer it is built
 * on. One test walks each sample text forward, then backward, then looks blocks up by position,
 * and expects the same blocks each time. Another edits the buffer, reports the edit through
 * textChanged and compares the line ends with the buffer's own. The last asks for block numbers
 * beyond the end of a line.
 */
#include "text/textblocks.h"

#include <QTest>
#include <QTextBoundaryFinder>

#include <vector>

using namespace text;

namespace
{

constexpr qsizetype K = TextBlocks::kBlockLength;

// Every block from the first to the last, by walking forward.
std::vector<TextBlock> walk(const TextBlocks &blocks, const TextBuffer &text)
{
    // The list starts with the block at 0, which even an empty text must have, so back() is valid
    // from the first round on.
    std::vector<TextBlock> all{blocks.blockAt(0)};
    while (const auto next = blocks.next(all.back())) {
        all.push_back(*next);
        // In a correct walk a block takes up at least one character or ends its line, so there
        // cannot be more blocks than this.
        if (all.size() > size_t(text.length()) + 2)
            break; // a walk that never ends is caught below
    }
    return all;
}

} // namespace

class TextBlocksTest : public QObject
{
    Q_OBJECT
private slots:
    void blocksCoverTheTextAndAreFoundFromAnyPosition_data()
    {
        QTest::addColumn<QString>("text");
        const QString words = QStringLiteral("lorem ipsum dolor sit amet ");
        QTest::newRow("empty") << QString();
        QTest::newRow("short lines") << QStringLiteral("ab\r\n\r\ncd");
        QTest::newRow("one long line without blanks") << QString(3 * K + 17, u'x');
        QTest::newRow("one long line of words") << words.repeated(3 * K / words.size() + 5);
        QTest::newRow("a line exactly two blocks long")
            << QString(2 * K, u'x') + QStringLiteral("\r\nnext");
        // Each repeat is three units, a letter and a surrogate pair, so a cut at an offset of 3n +
        // 2 would split the pair.
        QTest::newRow("emoji across every cut") << QString::fromUtf16(u"a😀").repeated(2 * K);
        // A cut never parts a character as the user sees it.
        QTest::newRow("a letter and its mark at a cut")
            << QString(K - 2, u'x') + QString::fromUtf16(u"ab\u0301cd") + QString(K, u'y');
        QTest::newRow("letters with two marks across every cut")
            << QString::fromUtf16(u"e\u0301\u0323").repeated(K);
        // Each joined emoji is eight units long. The single letter in front shifts them all by
        // one, so a cut at a multiple of eight falls inside one of them.
        QTest::newRow("joined emoji across every cut")
            << u'a' + QString::fromUtf16(u"👨\u200d👩\u200d👧").repeated(K / 4);
        // The blank is a tempting place to cut, but its mark comes right after it, and a cut
        // between the two would part them.
        QTest::newRow("a blank that carries a mark before a cut")
            << QString(K - 10, u'x') + QString::fromUtf16(u" \u0301") + QString(K, u'z');
        QTest::newRow("long lines between short ones")
            << QStringLiteral("top\r\n") + words.repeated(K / 10) + QStringLiteral("\r\nmid\r\n") +
                   QString(K + 1, u'y') + QStringLiteral("\r\n");
    }
    void blocksCoverTheTextAndAreFoundFromAnyPosition()
    {
        QFETCH(QString, text);
        const TextBuffer buffer(text);
        const TextBlocks blocks(buffer);
        const std::vector<TextBlock> all = walk(blocks, buffer);
        QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, text);

        // Forward: each block follows the one before, within its line.
        qsizetype expectedStart = 0;
        qsizetype number = 0;
        for (size_t i = 0; i < all.size(); ++i) {
            const TextBlock &b = all[i];
            QCOMPARE(b.start, expectedStart);
            QVERIFY(b.end >= b.start && b.end - b.start <= K + 256); // a cut moves back to a blank
            // Only the last block of a line may be empty, as on an empty line; an empty block
            // elsewhere would stop the walk from advancing.
            QVERIFY(b.lastInLine || b.end > b.start);
            QCOMPARE(b.lineStart, buffer.lineStart(b.line));
            QCOMPARE(blocks.numberOf(b), number);
            QCOMPARE(blocks.blockOfLine(b.line, number), b);
            if (b.start > b.lineStart) {
                clusters.setPosition(int(b.start));
                QVERIFY2(clusters.isAtBoundary(), qPrintable(QString::number(b.start)));
            }
            // A line end is two characters that belong to no block. In "ab\r\n\r\ncd" the blocks
            // are 0 to 2, 4 to 4 and 6 to 8, and the number starts again at 0 on each line.
            expectedStart = b.lastInLine ? b.end + 2 : b.end;
            number = b.lastInLine ? 0 : number + 1;
        }
        QCOMPARE(all.back().end, buffer.length());
        QCOMPARE(all.back(), blocks.last());
        QCOMPARE(qsizetype(all.back().line), buffer.lineCount() - 1);

        // Backward: the same blocks in reverse.
        for (size_t i = all.size() - 1; i > 0; --i)
            QCOMPARE(blocks.previous(all[i]), std::optional(all[i - 1]));
        QCOMPARE(blocks.previous(all.front()), std::nullopt);

        // From any position: the block that holds it.
        for (const TextBlock &b : all) {
            // For an empty block at 4 this gives 4, 4 and 3; the 3 lies before the block and is
            // passed over below.
            QList<qsizetype> inside = {b.start, (b.start + b.end) / 2, b.end - 1};
            if (b.lastInLine)
                inside.append(b.end); // the line's end belongs to its last block
            for (const qsizetype pos : inside) {
                if (pos < b.start || (pos == b.end && !b.lastInLine))
                    continue;
                if (pos > b.start && pos < buffer.length() && buffer.at(pos) == u'\n')
                    continue; // not a position of the text
                QCOMPARE(blocks.blockAt(pos), b);
            }
        }
    }

    // The kept line end follows every kind of edit.
    void theKeptLineEndFollowsEdits_data()
    {
        QTest::addColumn<int>("pos");
        QTest::addColumn<int>("removed");
        QTest::addColumn<QString>("inserted");
        QTest::newRow("typing inside the line") << 10 << 0 << "abc";
        QTest::newRow("deleting inside the line") << 10 << 5 << "";
        QTest::newRow("a line break inside the line") << 10 << 0 << "\r\n";
        QTest::newRow("a line break above it") << 2 << 0 << "\r\n";
        QTest::newRow("an edit below it") << int(K + 20) << 0 << "xyz";
        QTest::newRow("joining it with the line above") << 3 << 2 << "";
    }
    void theKeptLineEndFollowsEdits()
    {
        QFETCH(int, pos);
        QFETCH(int, removed);
        QFETCH(QString, inserted);
        TextBuffer buffer(QStringLiteral("top\r\n") + QString(K + 10, u'x') +
                          QStringLiteral("\r\nbelow"));
        TextBlocks blocks(buffer);
        // Asking before the edit makes the blocks keep a line end, which the edit can then put out
        // of date.
        QCOMPARE(blocks.lineEnd(1), buffer.lineEnd(1));
        buffer.remove(pos, removed);
        buffer.insert(pos, inserted);
        // The buffer is edited first and the blocks are told afterwards. The last argument says
        // whether line breaks changed; pos == 3 stands for the one row that removes a break, so
        // another such row needs its own condition here.
        blocks.textChanged(pos, removed, inserted.size(), inserted.contains(u'\r') || pos == 3);
        for (qsizetype line = 0; line < buffer.lineCount(); ++line)
            QCOMPARE(blocks.lineEnd(line), buffer.lineEnd(line));
    }

    void aBlockOfLineBeyondItsLastIsTheLast()
    {
        const TextBuffer buffer(QString(K + 10, u'x') + QStringLiteral("\r\nshort"));
        const TextBlocks blocks(buffer);
        QCOMPARE(blocks.blockOfLine(0, 7), blocks.blockAt(K + 10));
        QCOMPARE(blocks.blockOfLine(1, 3), blocks.blockAt(K + 12));
    }
};

QTEST_GUILESS_MAIN(TextBlocksTest)
#include "tst_textblocks.moc"
