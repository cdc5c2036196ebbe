#include "textio/quietrelease.h"

#include <QTest>

// Giving pages back early must never touch bytes someone still holds: another
// copy of the buffer, or the allocator's own memory around it.
class QuietReleaseTest : public QObject
{
    Q_OBJECT

private slots:
    void onlyTheLastHolderGivesTheBytesBack_data()
    {
        QTest::addColumn<qsizetype>("size");
        QTest::newRow("small") << qsizetype(4096);
        QTest::newRow("just past the slices it gives back") << qsizetype((8 << 20) + 17);
        QTest::newRow("100 MB") << qsizetype(100 << 20);
    }
    void onlyTheLastHolderGivesTheBytesBack()
    {
        QFETCH(qsizetype, size);
        QByteArray pattern(size, Qt::Uninitialized);
        for (qsizetype i = 0; i < size; ++i)
            pattern[i] = char('a' + i % 23);
        QByteArray shared = pattern;
        textio::releaseQuietly(shared);
        QVERIFY(shared.isEmpty());
        QCOMPARE(pattern.size(), size);
        QCOMPARE(pattern[size - 1], char('a' + (size - 1) % 23));
        QCOMPARE(pattern.count('a'), (size + 22) / 23);

        // The buffers before and after the one given back keep their bytes.
        QByteArray before(size / 2, 'b');
        QByteArray sole(size, 'x');
        QByteArray after(size / 2, 'c');
        textio::releaseQuietly(sole);
        QVERIFY(sole.isEmpty());
        QCOMPARE(before.count('b'), size / 2);
        QCOMPARE(after.count('c'), size / 2);
        QByteArray again(size, 'y'); // the allocator is whole
        QCOMPARE(again.count('y'), size);

        QString text(size / 2, QChar(u'é'));
        QString textShared = text;
        textio::releaseQuietly(text);
        QVERIFY(text.isEmpty());
        QCOMPARE(textShared.count(QChar(u'é')), size / 2);
    }

    void bytesNotOwnedAreLeftAlone()
    {
        static const char kept[] = "bytes of the program itself";
        QByteArray raw = QByteArray::fromRawData(kept, sizeof kept - 1);
        textio::releaseQuietly(raw);
        QVERIFY(raw.isEmpty());
        QCOMPARE(QByteArrayView(kept), QByteArrayView("bytes of the program itself"));
    }
};

QTEST_APPLESS_MAIN(QuietReleaseTest)
#include "tst_quietrelease.moc"
