#include "journal/conflictcopies.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using journal::SyncEngine;
Q_DECLARE_METATYPE(std::optional<SyncEngine>)

class ConflictCopiesTest : public QObject
{
    Q_OBJECT

private slots:
    void eachEnginesNameIsKnown_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("journal");
        QTest::addColumn<std::optional<SyncEngine>>("engine");
        const QString j = QStringLiteral("JotterBloom.txt");
        const std::optional<SyncEngine> none;
        QTest::newRow("Syncthing") << "JotterBloom.sync-conflict-20260501-134502-ABCDEF7.txt" << j
                                   << std::optional(SyncEngine::Syncthing);
        QTest::newRow("Nextcloud") << "JotterBloom (conflicted copy 2026-05-01 134502).txt" << j
                                   << std::optional(SyncEngine::Nextcloud);
        QTest::newRow("Dropbox") << "JotterBloom (Anna's conflicted copy 2026-05-01).txt" << j
                                 << std::optional(SyncEngine::Dropbox);
        QTest::newRow("Dropbox, a second copy that day")
            << "JotterBloom (Anna's conflicted copy 2026-05-01 (1)).txt" << j
            << std::optional(SyncEngine::Dropbox);
        QTest::newRow("Dropbox, a device name with a typographic apostrophe")
            << QStringLiteral(
                   "JotterBloom (Ben\u2019s laptop\u2019s conflicted copy 2026-05-01).txt")
            << j << std::optional(SyncEngine::Dropbox);
        QTest::newRow("a journal of another name")
            << "Diary.sync-conflict-20260501-134502-ABCDEF7.txt"
            << "Diary.txt" << std::optional(SyncEngine::Syncthing);

        QTest::newRow("the journal itself") << j << j << none;
        QTest::newRow("our own conflict copy")
            << "JotterBloom.conflict-2026-05-01.txt" << j << none;
        QTest::newRow("a copy of another journal")
            << "Diary.sync-conflict-20260501-134502-ABCDEF7.txt" << j << none;
        QTest::newRow("another journal's name ending in ours")
            << "MyJotterBloom.sync-conflict-20260501-134502-ABCDEF7.txt" << j << none;
        QTest::newRow("no such date")
            << "JotterBloom.sync-conflict-20261301-134502-ABCDEF7.txt" << j << none;
        QTest::newRow("no such time")
            << "JotterBloom (conflicted copy 2026-05-01 256000).txt" << j << none;
        QTest::newRow("a device ID that is not base32")
            << "JotterBloom.sync-conflict-20260501-134502-abcdef1.txt" << j << none;
        QTest::newRow("another extension")
            << "JotterBloom.sync-conflict-20260501-134502-ABCDEF7.txt.tmp" << j << none;
        QTest::newRow("Syncthing's file being received")
            << ".syncthing.JotterBloom.sync-conflict-20260501-134502-ABCDEF7.txt.tmp" << j << none;
        QTest::newRow("a note about copies")
            << "JotterBloom (my notes on conflicted copy 2026-05-01 x).txt" << j << none;
    }
    void eachEnginesNameIsKnown()
    {
        QFETCH(QString, name);
        QFETCH(QString, journal);
        QFETCH(std::optional<SyncEngine>, engine);
        QCOMPARE(journal::conflictCopyEngine(name, journal), engine);
    }

    // Only regular files in the journal's own folder count.
    void copiesAreFoundBesideTheJournal()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const auto touch = [&](const QString &name) {
            QFile f(dir.filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
        };
        touch("JotterBloom.txt");
        touch("JotterBloom (conflicted copy 2026-05-01 134502).txt");
        touch("JotterBloom.sync-conflict-20260501-134502-ABCDEF7.txt");
        touch("Diary.sync-conflict-20260501-134502-ABCDEF7.txt");
        QVERIFY(QDir(dir.path()).mkdir("JotterBloom.sync-conflict-20260502-134502-ABCDEF7.txt"));
        QVERIFY(QFile::link(dir.filePath("JotterBloom.txt"),
                            dir.filePath("JotterBloom.sync-conflict-20260503-134502-ABCDEF7.txt")));

        const std::vector<journal::ConflictCopy> copies =
            journal::conflictCopies(dir.filePath("JotterBloom.txt"));
        QCOMPARE(copies.size(), size_t(2));
        QCOMPARE(copies[0].path,
                 dir.filePath("JotterBloom (conflicted copy 2026-05-01 134502).txt"));
        QCOMPARE(copies[0].engine, SyncEngine::Nextcloud);
        QCOMPARE(copies[1].engine, SyncEngine::Syncthing);
    }
};

QTEST_APPLESS_MAIN(ConflictCopiesTest)
#include "tst_conflictcopies.moc"
