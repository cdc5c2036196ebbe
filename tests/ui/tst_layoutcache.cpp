#include "notes/journaldocument.h"
#include "ui/layoutcache.h"

#include <QGuiApplication>
#include <QTest>

using notes::JournalDocument;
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
        for (std::optional<notes::TextBlock> b = doc.blocks().blockAt(0); b;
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
        doc.load(notes::TextBuffer(u"zero\r\none http://a.org\r\ntwo\r\nthree"));
        LayoutCache cache;
        cache.setStyle({QFont(), 400, true, Qt::blue});
        const QList<LayoutCache::Layout> before = layoutAll(cache, doc);
        QCOMPARE(before[1]->formats().size(), 1); // the link, found with the layout

        QObject::connect(&doc, &JournalDocument::changed,
                         [&](const notes::TextEdit &edit) { cache.textChanged(doc, edit); });
        QVERIFY(doc.replace(pos, removed, inserted, JournalDocument::Origin::User));
        const QList<LayoutCache::Layout> after = layoutAll(cache, doc);
        for (int line = 0; line < after.size(); ++line) {
            QCOMPARE(after[line]->text(), doc.text().lineText(line));
            QCOMPARE(before.contains(after[line]), kept.contains(line));
        }
    }
};

QTEST_MAIN(LayoutCacheTest)
#include "tst_layoutcache.moc"
