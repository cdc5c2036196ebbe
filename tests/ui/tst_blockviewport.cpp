#include "text/journaldocument.h"
#include "ui/blockviewport.h"
#include "ui/layoutcache.h"

#include <QFontDatabase>
#include <QTest>

using ui::BlockViewport;
using ui::Caret;

namespace
{

// A journal laid out at a fixed width, with the view over it.
struct Journal {
    explicit Journal(const QString &text, int viewHeight)
    {
        doc.load(text::TextBuffer(text));
        cache.setStyle({QFontDatabase::systemFont(QFontDatabase::GeneralFont), 300, false, {}});
        view.setHeight(viewHeight);
        view.setTop(doc.blocks().blockAt(0), 0);
    }
    // Every row of the journal, top to bottom, as [start, end) of its text.
    QList<std::pair<qsizetype, qsizetype>> rows()
    {
        QList<std::pair<qsizetype, qsizetype>> out;
        for (std::optional<text::TextBlock> b = doc.blocks().blockAt(0); b;
             b = doc.blocks().next(*b)) {
            const auto layout = cache.layoutFor(*b, doc.text());
            for (int i = 0; i < layout->lineCount(); ++i) {
                const QTextLine line = layout->lineAt(i);
                out.append(
                    {b->start + line.textStart(), b->start + line.textStart() + line.textLength()});
            }
        }
        return out;
    }
    // The row a caret is shown on, found by where it is drawn.
    int rowOnScreen(const Caret &caret) const { return view.caretRect(caret).y(); }

    text::JournalDocument doc;
    ui::LayoutCache cache;
    BlockViewport view{doc,
                       [this](const text::TextBlock &b) { return cache.layoutFor(b, doc.text()); }};
};

const qsizetype kBlock = text::TextBlocks::kBlockLength;

// Journals whose rows break in each way there is.
void addJournals()
{
    QTest::addColumn<QString>("text");
    QString lines;
    for (int i = 0; i < 60; ++i)
        lines += QStringLiteral("line %1\r\n").arg(i);
    QTest::newRow("short lines") << lines;
    QTest::newRow("a tall wrapped note") << QStringLiteral("top\r\n") +
                                                QStringLiteral("word ").repeated(400) +
                                                QStringLiteral("\r\nbottom");
    // One word of three blocks: rows wrap inside it and at each block cut.
    QTest::newRow("a line of several blocks") << QStringLiteral("x").repeated(3 * kBlock - 100);
    QTest::newRow("emoji at a cut") << QString::fromUtf16(u"😀").repeated(kBlock / 2 + 300);
}

} // namespace

class BlockViewportTest : public QObject
{
    Q_OBJECT
private slots:
    // Down from the journal's start visits every row once, in order, and Up
    // from its end the same back: from the row's far right too, where a row
    // wraps inside a word or at a block cut.
    void upAndDownVisitEveryRow_data() { addJournals(); }
    void upAndDownVisitEveryRow()
    {
        QFETCH(QString, text);
        Journal j(text, 1 << 20);
        const auto rows = j.rows();
        for (const int x : {0, 100000}) {
            Caret caret{0, false};
            for (qsizetype i = 1; i < rows.size(); ++i) {
                caret = j.view.verticalMove(caret, 1, x);
                QVERIFY2(
                    caret.pos >= rows[i].first && caret.pos <= rows[i].second,
                    qPrintable(QStringLiteral("down to row %1 of %2").arg(i).arg(rows.size())));
                QCOMPARE(j.rowOnScreen(caret), j.rowOnScreen({rows[i].first, false}));
            }
            QCOMPARE(j.view.verticalMove(caret, 1, x), caret); // no row below: it stays
            caret = {j.doc.length(), false};
            for (qsizetype i = rows.size() - 2; i >= 0; --i) {
                caret = j.view.verticalMove(caret, -1, x);
                QVERIFY2(caret.pos >= rows[i].first && caret.pos <= rows[i].second,
                         qPrintable(QStringLiteral("up to row %1 of %2").arg(i).arg(rows.size())));
                QCOMPARE(j.rowOnScreen(caret), j.rowOnScreen({rows[i].first, false}));
            }
            QCOMPARE(j.view.verticalMove(caret, -1, x), caret); // no row above
        }
    }

    // End goes to its row's end and stays there when pressed again; Home
    // from there goes to the same row's start.
    void endStaysOnItsRow_data() { addJournals(); }
    void endStaysOnItsRow()
    {
        QFETCH(QString, text);
        Journal j(text, 1 << 20);
        const auto rows = j.rows();
        for (const auto &[start, end] : rows) {
            const Caret first = j.view.rowEdge({start, false}, true);
            QVERIFY(first.pos <= end && first.pos >= start);
            QCOMPARE(j.rowOnScreen(first), j.rowOnScreen({start, false}));
            QCOMPARE(j.view.rowEdge(first, true), first);
            QCOMPARE(j.view.rowEdge(first, false), (Caret{start, false}));
        }
    }

    // A point below the view falls on the row just below it, a point above on
    // the row just above it, at the point's x; never the journal's end.
    void pointsOutsideTheViewFallOnTheNextRow_data() { addJournals(); }
    void pointsOutsideTheViewFallOnTheNextRow()
    {
        QFETCH(QString, text);
        Journal j(text, 120);
        const auto rows = j.rows();
        j.view.setTop(j.doc.blocks().blockAt(rows[10].first), 0);
        j.view.ensureVisible({rows[10].first, false});
        // The rows in view, by a point in each pixel row of the view.
        qsizetype firstInView = rows.size(), lastInView = -1;
        for (int y = BlockViewport::kMargin; y < 120 - BlockViewport::kMargin; ++y) {
            const qsizetype pos = j.view.caretAt({0, y}).pos;
            for (qsizetype i = 0; i < rows.size(); ++i)
                if (pos >= rows[i].first && pos < qMax(rows[i].second, rows[i].first + 1)) {
                    firstInView = qMin(firstInView, i);
                    lastInView = qMax(lastInView, i);
                }
        }
        QVERIFY(lastInView + 1 < rows.size() && firstInView > 0);
        const Caret below = j.view.caretAt({0, 125});
        QCOMPARE(below.pos, rows[lastInView + 1].first);
        const Caret above = j.view.caretAt({0, -5});
        QCOMPARE(above.pos, rows[firstInView - 1].first);
        // At the point's x: far right is the row's end, not further.
        const Caret belowRight = j.view.caretAt({100000, 500});
        QVERIFY(belowRight.pos <= rows[lastInView + 1].second);
        QVERIFY(belowRight.pos > rows[lastInView + 1].first);
    }

    // Scrolling to a caret shows its row whole, from above and from below.
    void ensureVisibleShowsTheCaretsRow_data() { addJournals(); }
    void ensureVisibleShowsTheCaretsRow()
    {
        QFETCH(QString, text);
        Journal j(text, 120);
        const auto rows = j.rows();
        for (const qsizetype i : {rows.size() - 1, qsizetype(0), rows.size() / 2, qsizetype(3)}) {
            const Caret caret = j.view.rowEdge({rows[i].first, false}, true);
            j.view.ensureVisible(caret);
            const QRect r = j.view.caretRect(caret);
            QVERIFY(!r.isNull());
            QVERIFY(r.top() >= 0 && r.bottom() < 120);
        }
        // The end shown at the bottom is as far as scrolling goes.
        j.view.scrollBy(1 << 30);
        const auto [block, offset] = j.view.bottomAlignedTop();
        QCOMPARE(j.view.top(), block);
        QCOMPARE(j.view.topOffset(), offset);
        QCOMPARE(j.view.scrollValue(), j.view.scrollMaximum());
        j.view.scrollToValue(0);
        QCOMPARE(j.view.top().start, qsizetype(0));
    }
};

QTEST_MAIN(BlockViewportTest)
#include "tst_blockviewport.moc"
