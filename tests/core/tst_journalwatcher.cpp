#include "journal/journalwatcher.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// As sync engines deliver a file: written beside it, then renamed over it.
bool renameOver(const QString &path, const QByteArray &bytes)
{
    const QString temp = path + QStringLiteral(".tmp");
    return writeFile(temp, bytes) && std::rename(QFile::encodeName(temp).constData(),
                                                 QFile::encodeName(path).constData()) == 0;
}

} // namespace

class JournalWatcherTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString journal() const { return m_dir.filePath("JotterBloom.txt"); }

    // What the watcher told, in order.
    static QList<QByteArray> told(const QSignalSpy &spy)
    {
        QList<QByteArray> all;
        for (const QList<QVariant> &signal : spy)
            all.append(signal.at(0).toByteArray());
        return all;
    }

private slots:
    // Another user of a shared folder swaps a pipe and a file in turn over
    // the journal: the read after a change never waits on the pipe (the
    // watcher's thread, and the close after it, would wait for ever).
    void aPipeSwappedInIsNeverWaitedOn()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QByteArray path = QFile::encodeName(dir.filePath("JotterBloom.txt"));
        const QByteArray pipe = QFile::encodeName(dir.filePath("pipe"));
        const QByteArray staged = QFile::encodeName(dir.filePath("staged"));
        QVERIFY(writeFile(dir.filePath("JotterBloom.txt"), "v 2026-05-01 v\r\n"));
        QCOMPARE(::mkfifo(pipe.constData(), 0600), 0);

        std::atomic<bool> done = false;
        std::atomic<int> reads = 0;
        std::atomic<bool> waited = false;
        std::thread swapper([&] {
            while (!done) {
                ::unlink(staged.constData());
                if (::link(pipe.constData(), staged.constData()) == 0)
                    ::rename(staged.constData(), path.constData());
                renameOver(QString::fromLocal8Bit(path), "v 2026-05-01 v\r\n");
            }
        });
        // A read that stops moving is stuck on the pipe: opening its other
        // end lets it go (and is possible only while a reader holds it).
        std::thread watchdog([&] {
            int last = -1;
            while (!done) {
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                if (reads == last) {
                    const int fd = ::open(pipe.constData(), O_WRONLY | O_NONBLOCK);
                    if (fd >= 0) {
                        waited = true;
                        ::close(fd);
                    }
                }
                last = reads;
            }
        });
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (std::chrono::steady_clock::now() < until && !waited) {
            journal::readStable(QString::fromLocal8Bit(path));
            ++reads;
        }
        done = true;
        swapper.join();
        watchdog.join();
        QVERIFY(!waited);
    }

    void init() { QVERIFY(writeFile(journal(), "loaded\r\n")); }

    // Each change is followed by a rename of "last": once that is told, all
    // that came before it has been told too.
    void changesFromOutsideAreToldOnce_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QList<QByteArray>>("expected");
        QTest::newRow("a rename over it") << "rename" << QList<QByteArray>{"new\r\n", "last"};
        QTest::newRow("a write in place, in pieces")
            << "write" << QList<QByteArray>{"one two three", "last"};
        QTest::newRow("the same bytes written back") << "same" << QList<QByteArray>{"last"};
        QTest::newRow("the window's own save") << "own" << QList<QByteArray>{"last"};
        QTest::newRow("nothing") << "" << QList<QByteArray>{"last"};
    }
    void changesFromOutsideAreToldOnce()
    {
        QFETCH(QString, change);
        QFETCH(QList<QByteArray>, expected);
        journal::JournalWatcher watcher(journal());
        std::optional<journal::NotesVersion> loaded = journal::notesVersionOnDisk(journal());
        loaded->checksum = journal::fileChecksum(journal()).value();
        watcher.setKnownVersion(loaded);
        QSignalSpy spy(&watcher, &journal::JournalWatcher::journalChanged);

        if (change == "rename") {
            QVERIFY(renameOver(journal(), "new\r\n"));
        } else if (change == "write") {
            QFile f(journal());
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            for (const char *piece : {"one", " two", " three"}) {
                QVERIFY(f.write(piece) > 0);
                QVERIFY(f.flush());
            }
        } else if (change == "same") {
            QVERIFY(renameOver(journal(), "loaded\r\n"));
        } else if (change == "own") {
            QVERIFY(renameOver(journal(), "saved by the window\r\n"));
            std::optional<journal::NotesVersion> saved = journal::notesVersionOnDisk(journal());
            saved->checksum = journal::fileChecksum(journal()).value();
            watcher.setKnownVersion(saved);
        }
        // Once the change is dealt with, so the two are no single burst.
        if (!change.isEmpty())
            QTRY_VERIFY(watcher.settling());
        QTRY_VERIFY(!watcher.settling());
        QVERIFY(renameOver(journal(), "last"));
        QTRY_COMPARE(told(spy).value(told(spy).size() - 1), QByteArray("last"));
        QCOMPARE(told(spy), expected);
        QCOMPARE(spy.last().at(1).value<journal::NotesVersion>().size, 4);
    }

    void conflictCopiesAreToldAsTheyAppear()
    {
        QVERIFY(writeFile(m_dir.filePath("JotterBloom (conflicted copy 2026-05-01 101010).txt"),
                          "there before"));
        journal::JournalWatcher watcher(journal());
        QSignalSpy spy(&watcher, &journal::JournalWatcher::conflictCopyAppeared);
        QVERIFY(writeFile(m_dir.filePath("Diary.sync-conflict-20260501-101010-ABCDEF7.txt"), "x"));
        const QString copy =
            m_dir.filePath("JotterBloom.sync-conflict-20260501-101010-ABCDEF7.txt");
        QVERIFY(renameOver(copy, "theirs"));
        QTRY_COMPARE(spy.size(), 1);
        QCOMPARE(spy.at(0).at(0).toString(), copy);
    }

    // A journal that is a link into a synced folder: the engine renames its
    // versions over the target and leaves its copies beside it, named after
    // it, where the link's own folder sees nothing of either.
    void aLinkedJournalIsWatchedWhereItsTargetIs()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(QDir(dir.path()).mkdir("home") && QDir(dir.path()).mkdir("synced"));
        const QString target = dir.filePath("synced/diary.txt");
        const QString link = dir.filePath("home/JotterBloom.txt");
        QVERIFY(writeFile(target, "loaded\r\n"));
        QVERIFY(QFile::link(target, link));
        journal::JournalWatcher watcher(link);
        std::optional<journal::NotesVersion> loaded = journal::notesVersionOnDisk(link);
        loaded->checksum = journal::fileChecksum(link).value();
        watcher.setKnownVersion(loaded);
        QSignalSpy changed(&watcher, &journal::JournalWatcher::journalChanged);
        QSignalSpy copies(&watcher, &journal::JournalWatcher::conflictCopyAppeared);

        const QString copy = dir.filePath("synced/diary.sync-conflict-20260501-101010-ABCDEF7.txt");
        QVERIFY(renameOver(copy, "theirs"));
        QTRY_COMPARE(copies.size(), 1);
        QCOMPARE(copies.at(0).at(0).toString(), copy);
        QTRY_VERIFY(!watcher.settling());

        QVERIFY(renameOver(target, "from elsewhere\r\n"));
        QTRY_COMPARE(changed.size(), 1);
        QCOMPARE(changed.at(0).at(0).toByteArray(), QByteArray("from elsewhere\r\n"));
        QTRY_VERIFY(!watcher.settling());
        // Later versions too: the watch follows the new target file.
        QVERIFY(renameOver(target, "and again\r\n"));
        QTRY_COMPARE(changed.size(), 2);
        QCOMPARE(changed.at(1).at(0).toByteArray(), QByteArray("and again\r\n"));
    }
};

QTEST_GUILESS_MAIN(JournalWatcherTest)
#include "tst_journalwatcher.moc"
