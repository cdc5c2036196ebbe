#include "text/journaldocument.h"
#include "ui/layoutcache.h"

#include <QGuiApplication>
#include <QTest>

using text::JournalDocument;
using ui::LayoutCache;

// After a change only the layouts of the lines it touched are made again;
// the lines before keep theirs, and those after keep theirs under their new
// positions.
class LayoutCacheTest : public QObject
{
    Q_OBJECT

    static QList<LayoutCache::Layout> layoutAll(LayoutCache &cache, const JournalDocument &doc)
    {
        QList<LayoutCache::Layout> layouts;
        for (std::optional<text::TextBlock> b = doc.blocks().blockAt(0); b;
             b = doc.blocks().next(*b))
            layouts.append(cache.layoutFor(*b, doc.text()));
        return layouts;
    }

private slots:
    void aChangeRelaysOnlyTheLinesItTouched_data()
    {
        QTest::addColumn<int>("pos");
        QTest::addColumn<int>("removed");
        QTest::addColumn<QString>("inserted");
        QTest::addColumn<QList<int>>("kept"); // the lines that keep their layouts
        // "zero\r\none http://a.org\r\ntwo\r\nthree": lines start at 0, 6, 24, 29.
        QTest::newRow("typing in line one") << 10 << 0 << "xy" << QList<int>{0, 2, 3};
        QTest::newRow("a new line in line one") << 10 << 0 << "\r\n" << QList<int>{0, 3, 4};
        QTest::newRow("joining lines one and two") << 22 << 2 << "" << QList<int>{0, 2};
        QTest::newRow("an entry on top") << 0 << 0 << "new\r\n" << QList<int>{2, 3, 4};
    }
    void aChangeRelaysOnlyTheLinesItTouched()
    {
        QFETCH(int, pos);
        QFETCH(int, removed);
        QFETCH(QString, inserted);
        QFETCH(QList<int>, kept);
        JournalDocument doc;
        doc.load(text::TextBuffer(u"zero\r\none http://a.org\r\ntwo\r\nthree"));
        LayoutCache cache;
        cache.setStyle({QFont(), 400, true, Qt::blue});
        const QList<LayoutCache::Layout> before = layoutAll(cache, doc);
        QCOMPARE(before[1]->formats().size(), 1); // the link, found with the layout

        QObject::connect(&doc, &JournalDocument::changed,
                         [&](const text::TextEdit &edit) { cache.textChanged(doc, edit); });
        QVERIFY(doc.replace(pos, removed, inserted, JournalDocument::Origin::User));
        const QList<LayoutCache::Layout> after = layoutAll(cache, doc);
        for (int line = 0; line < after.size(); ++line) {
            QCOMPARE(after[line]->text(), doc.text().lineText(line));
            QCOMPARE(before.contains(after[line]), kept.contains(line));
        }
    }

    // A web address cut in two by the blocks of a long line is found whole
    // by both blocks, each underlining its part of it.
    void aLinkAcrossABlockCutIsFoundWhole_data()
    {
        QTest::addColumn<int>("before"); // characters before the address
        QTest::addColumn<int>("length"); // the address's length
        const int block = int(text::TextBlocks::kBlockLength);
        QTest::newRow("cut in the middle") << block - 300 << 620;
        QTest::newRow("the cut just after its start") << block - 260 << 400;
        QTest::newRow("as long as the reach") << block - 2000 << int(LayoutCache::kLinkReach);
        QTest::newRow("ends at the cut") << block - 1000 << 1000;
    }
    void aLinkAcrossABlockCutIsFoundWhole()
    {
        QFETCH(int, before);
        QFETCH(int, length);
        const QString address = QStringLiteral("http://example.org/") + QString(length - 19, u'a');
        JournalDocument doc;
        // No blank near the cut, so the block ends inside the address.
        doc.load(text::TextBuffer(QString(before - 1, u'x') + u' ' + address +
                                  QStringLiteral(" tail ") + QString(3 * 8192, u'y')));
        LayoutCache cache;
        cache.setStyle({QFont(), 400, true, Qt::blue});
        const std::pair<qsizetype, qsizetype> whole{before, before + length};
        const QList<LayoutCache::Layout> layouts = layoutAll(cache, doc);
        int blocks = 0;
        for (std::optional<text::TextBlock> b = doc.blocks().blockAt(0); b;
             b = doc.blocks().next(*b), ++blocks) {
            const LayoutCache::Layout &layout = layouts[blocks];
            if (b->end <= whole.first || b->start >= whole.second) {
                QVERIFY(layout->links.isEmpty());
                continue;
            }
            QCOMPARE(layout->links, (QList<std::pair<qsizetype, qsizetype>>{whole}));
            QCOMPARE(layout->formats().size(), 1);
            const QTextLayout::FormatRange shown = layout->formats().first();
            QCOMPARE(b->start + shown.start, qMax(b->start, whole.first));
            QCOMPARE(b->start + shown.start + shown.length, qMin(b->end, whole.second));
        }
    }
};

QTEST_MAIN(LayoutCacheTest)
#include "tst_layoutcache.moc"
