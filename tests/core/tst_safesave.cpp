#include "support/fullfilesystem.h"
#include "support/immutablefolder.h"
#include "textio/safesave.h"

#include <QDir>
#include <QFile>
#include <QIODevice>
#include <QTemporaryDir>
#include <QTest>

#include <QProcess>
#include <QScopeGuard>
#include <QSet>

#include <csignal>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace textio;

namespace
{

void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
}

QByteArray readBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

Serializer bytesOf(const QByteArray &bytes)
{
    return [bytes](QIODevice &out) { return out.write(bytes) == bytes.size(); };
}

struct stat statOf(const QString &path)
{
    struct stat st {
    };
    ::stat(QFile::encodeName(path).constData(), &st);
    return st;
}

} // namespace

class SafeSaveTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString path(const QString &name) const { return m_dir.filePath(name); }

private slots:
    void init()
    {
        QDir(m_dir.path()).removeRecursively();
        QDir().mkpath(m_dir.path());
    }

    // Rewriting in place keeps the file (same inode) and leaves exactly the
    // new bytes, whether they are longer or shorter than the old ones.
    void inPlaceLeavesExactlyTheNewBytes_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after");
        QTest::newRow("longer") << QByteArray("old") << QByteArray(100000, 'n');
        QTest::newRow("shorter") << QByteArray(100000, 'o') << QByteArray("new");
        QTest::newRow("empty") << QByteArray("old") << QByteArray();
    }
    void inPlaceLeavesExactlyTheNewBytes()
    {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        const QString file = path("journal.txt");
        writeBytes(file, before);
        const ino_t inode = statOf(file).st_ino;
        QVERIFY(saveFileInPlace(file, bytesOf(after)).saved());
        QCOMPARE(readBytes(file), after);
        QCOMPARE(statOf(file).st_ino, inode);
    }

    // Where the folder takes no new file, the save writes in place; on a disk
    // too full for the new text it must fail before touching a single old byte.
    void aFolderThatTakesNoNewFile_data()
    {
        QTest::addColumn<int>("newSize");
        QTest::addColumn<bool>("saved");
        QTest::newRow("the new text fits") << 8 * 1024 << true;
        QTest::newRow("the disk is too full") << 400 * 1024 << false;
    }
    void aFolderThatTakesNoNewFile()
    {
        QFETCH(int, newSize);
        QFETCH(bool, saved);
        FullFilesystem small(path("small"), QStringLiteral("256k"));
        if (!small.mounted())
            QSKIP("mounting a tmpfs needs root");
        const QString file = path("small/journal.txt");
        const QByteArray old = QByteArray(100 * 1024, 'o') + "the old end";
        writeBytes(file, old);
        const ImmutableFolder folder(path("small"));
        if (!folder.isSet())
            QSKIP("chattr +i is not available here");

        const QByteArray next(newSize, 'n');
        const SaveOutcome outcome = saveFile(file, bytesOf(next));
        QCOMPARE(outcome.saved(), saved);
        QCOMPARE(readBytes(file), saved ? next : old);
        if (!saved) {
            QCOMPARE(outcome.status, SaveOutcome::Status::CannotCreate);
            QVERIFY(!outcome.reason.isEmpty());
        }
    }

    void aFullDiskKeepsTheOldFileOnTheNormalPathToo()
    {
        FullFilesystem small(path("small"), QStringLiteral("64k"));
        if (!small.mounted())
            QSKIP("mounting a tmpfs needs root");
        const QString file = path("small/settings.ini");
        writeBytes(file, "[Font]\r\nName=Arial\r\n");
        QVERIFY(!saveFile(file, bytesOf(QByteArray(200 * 1024, 'x'))).saved());
        QCOMPARE(readBytes(file), QByteArray("[Font]\r\nName=Arial\r\n"));
        QCOMPARE(QDir(path("small")).entryList(QDir::Files), QStringList{"settings.ini"});
    }

    void aHardLinkedFileKeepsItsOtherNames()
    {
        const QString file = path("journal.txt");
        writeBytes(file, "old");
        QVERIFY(::link(QFile::encodeName(file).constData(),
                       QFile::encodeName(path("backup.txt")).constData()) == 0);
        QVERIFY(saveFile(file, bytesOf("new")).saved());
        QCOMPARE(readBytes(path("backup.txt")), QByteArray("new"));
    }

    // The new file takes the old one's mode bits exactly and its owner.
    void modeAndOwnerAreKept_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("otherOwner");
        QTest::newRow("read-only") << 0444 << false;
        QTest::newRow("set-group-ID") << 02664 << false;
        QTest::newRow("private") << 0600 << false;
        QTest::newRow("another user's file") << 0640 << true;
    }
    void modeAndOwnerAreKept()
    {
        QFETCH(int, mode);
        QFETCH(bool, otherOwner);
        const QString file = path("journal.txt");
        writeBytes(file, "old");
        const QByteArray name = QFile::encodeName(file);
        if (otherOwner && (::geteuid() != 0 || ::chown(name.constData(), 1234, 1234) != 0))
            QSKIP("giving a file to another user needs root");
        QCOMPARE(::chmod(name.constData(), mode_t(mode)), 0);
        const struct stat before = statOf(file);
        QVERIFY(saveFile(file, bytesOf("new")).saved());
        const struct stat after = statOf(file);
        QCOMPARE(readBytes(file), QByteArray("new"));
        QCOMPARE(after.st_mode & 07777, before.st_mode & 07777);
        QCOMPARE(after.st_uid, before.st_uid);
        QCOMPARE(after.st_gid, before.st_gid);
    }

    void aDeviceBehindALinkIsNeverReplaced()
    {
        const QString link = path("journal.txt");
        QVERIFY(QFile::link(QStringLiteral("/dev/null"), link));
        const SaveOutcome outcome = saveFile(link, bytesOf("new"));
        QCOMPARE(outcome.status, SaveOutcome::Status::CannotCreate);
        QVERIFY(QFileInfo(QStringLiteral("/dev/null")).exists());
        struct stat st {
        };
        QCOMPARE(::stat("/dev/null", &st), 0);
        QVERIFY(S_ISCHR(st.st_mode));
    }

    // Killed at any point of a large save, the journal is the old one or the
    // new one, whole; the only file that can be left is the one the next
    // start removes.
    void aKillAtAnyPointOfASaveLeavesOneWholeJournal()
    {
        const QString file = path("journal.txt");
        const QByteArray before(8 << 20, 'o');
        const QByteArray after = QByteArray(8 << 20, 'n') + "end";
        QSet<QByteArray> seen;
        for (int delayUs : {0, 200, 500, 1000, 2000, 4000, 8000, 15000, 30000, 60000, 120000}) {
            writeBytes(file, before);
            const pid_t child = ::fork();
            if (child == 0) {
                saveFile(file, bytesOf(after));
                ::_exit(0);
            }
            QVERIFY(child > 0);
            ::usleep(useconds_t(delayUs));
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
            removeLeftoverSaves(file); // as the next start does
            const QByteArray now = readBytes(file);
            QVERIFY2(now == before || now == after, qPrintable(QString::number(delayUs)));
            seen.insert(now.left(1));
            QCOMPARE(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden),
                     QStringList{"journal.txt"});
        }
        QVERIFY(seen.contains("o")); // killed early enough at least once
    }

    // A rewrite in place killed part way (here: as soon as its staging copy
    // has its name, while the new bytes go over the old ones) is completed
    // from that copy.
    void aRewriteInPlaceCutShortIsCompletedFromItsCopy()
    {
        const QString file = path("journal.txt");
        const QString staging = path("state/journal.rewrite");
        const QByteArray before(8 << 20, 'o');
        const QByteArray after = QByteArray(8 << 20, 'n') + "end";
        writeBytes(file, before);
        QCOMPARE(::link(QFile::encodeName(file).constData(),
                        QFile::encodeName(path("other-name.txt")).constData()),
                 0); // a second hard link: the save rewrites in place
        const pid_t child = ::fork();
        if (child == 0) {
            SaveOptions options;
            options.stagingPath = staging;
            options.beforeReplace = [&] {
                std::thread([name = QFile::encodeName(staging)] {
                    struct stat st {
                    };
                    while (::stat(name.constData(), &st) != 0)
                        std::this_thread::sleep_for(std::chrono::microseconds(50));
                    ::kill(::getpid(), SIGKILL);
                }).detach();
            };
            saveFile(file, bytesOf(after), options);
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        QVERIFY(WIFSIGNALED(status));
        QVERIFY(QFile::exists(staging));
        QVERIFY(finishInPlaceRewrite(staging));
        QCOMPARE(readBytes(file), after);
        QCOMPARE(readBytes(path("other-name.txt")), after);
        QVERIFY(!QFile::exists(staging));
        QVERIFY(finishInPlaceRewrite(staging)); // nothing left to do
    }

    // A staging copy left while another program changed the file: the
    // rewrite is not completed over that change; the copy stays.
    void aStagingCopyNeverOverwritesALaterChange()
    {
        const QString file = path("journal.txt");
        const QString staging = path("state/journal.rewrite");
        writeBytes(file, QByteArray(100000, 'o'));
        QCOMPARE(::link(QFile::encodeName(file).constData(),
                        QFile::encodeName(path("other-name.txt")).constData()),
                 0);
        const pid_t child = ::fork();
        if (child == 0) {
            SaveOptions options;
            options.stagingPath = staging;
            // Killed before the copy goes over the file: the file is as it was.
            options.beforeReplace = [name = QFile::encodeName(staging)] {
                std::thread([name] {
                    struct stat st {
                    };
                    while (::stat(name.constData(), &st) != 0)
                        std::this_thread::sleep_for(std::chrono::microseconds(50));
                    ::kill(::getpid(), SIGKILL);
                }).detach();
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            };
            saveFile(file, bytesOf(QByteArray(100000, 'n')), options);
            ::_exit(0);
        }
        ::waitpid(child, nullptr, 0);
        if (!QFile::exists(staging))
            QSKIP("the save ended before its copy had a name");
        QTest::qWait(20);
        {
            QFile other(path("other-name.txt"));
            QVERIFY(other.open(QIODevice::ReadWrite | QIODevice::Append));
            other.write("their line\n");
        }
        const QByteArray changed = readBytes(file);
        QVERIFY(!finishInPlaceRewrite(staging));
        QCOMPARE(readBytes(file), changed);
        QVERIFY(QFile::exists(staging));
    }

    // Killed after the room for a longer text is reserved and before a byte
    // is written: the file is as it was, not the old text followed by zeros.
    void reservingRoomLeavesTheFileAsItWas()
    {
        const QString file = path("journal.txt");
        writeBytes(file, "old");
        const pid_t child = ::fork();
        if (child == 0) {
            SaveOptions options;
            options.beforeReplace = [] { ::_exit(9); };
            saveFileInPlace(file, bytesOf(QByteArray(100000, 'n')), options);
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 9);
        QCOMPARE(readBytes(file), QByteArray("old"));
    }

    // No place for the staging copy (the state folder is a file): the
    // rewrite in place still saves, rather than leave the journal unsaved.
    void aRewriteInPlaceWithoutRoomForItsCopyStillSaves()
    {
        const QString file = path("journal.txt");
        writeBytes(file, "old");
        QCOMPARE(::link(QFile::encodeName(file).constData(),
                        QFile::encodeName(path("second-name.txt")).constData()),
                 0);
        writeBytes(path("state"), "a file where the folder should be");
        SaveOptions options;
        options.stagingPath = path("state/journal.rewrite");
        QVERIFY(saveFile(file, bytesOf("new"), options).saved());
        QCOMPARE(readBytes(path("second-name.txt")), QByteArray("new"));
    }

    // A file asked for as new never takes the place of one that is there.
    void aNewFileNeverReplacesOne()
    {
        const QString file = path("copy.txt");
        QCOMPARE(saveNewFile(file, bytesOf("first")).status, SaveOutcome::Status::Saved);
        QCOMPARE(saveNewFile(file, bytesOf("second")).status, SaveOutcome::Status::Exists);
        QCOMPARE(readBytes(file), QByteArray("first"));
        QCOMPARE(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"copy.txt"});
    }

    // What a save leaves is removed only when the process that wrote it is
    // gone; a save running in another process keeps its file.
    void onlyLeftoversOfEndedSavesAreRemoved()
    {
        const QString file = path("journal.txt");
        writeBytes(file, "journal");
        const pid_t ended = ::fork();
        if (ended == 0)
            ::_exit(0);
        ::waitpid(ended, nullptr, 0);
        const QString dead = file + QStringLiteral(".jotterbloom-saving-%1").arg(ended);
        writeBytes(dead, "left by an ended save");
        const QString running = leftoverSaveName(file); // this process's: it is alive
        writeBytes(running, "being written");
        removeLeftoverSaves(file);
        QVERIFY(!QFile::exists(dead));
        QVERIFY(QFile::exists(running));
    }

    // On a file system without unnamed files (a FUSE mount), two processes
    // saving at once each use a name of their own: the file is always one of
    // the versions, whole, and nothing is left.
    void twoSavesAtOnceWithoutUnnamedFiles()
    {
        const QString under = path("under");
        const QString mount = path("fuse");
        QDir().mkpath(under);
        QDir().mkpath(mount);
        if (QProcess::execute("bindfs", {under, mount}) != 0)
            QSKIP("bindfs (FUSE) is not available here");
        const auto unmount = qScopeGuard([&] { QProcess::execute("fusermount", {"-u", mount}); });
        const int probe = ::open(QFile::encodeName(mount).constData(), O_TMPFILE | O_WRONLY, 0600);
        if (probe >= 0) {
            ::close(probe);
            QSKIP("this FUSE mount takes unnamed files");
        }
        const QString file = mount + QStringLiteral("/journal.txt");
        const QByteArray a(2 << 20, 'a');
        const QByteArray b(3 << 20, 'b');
        writeBytes(file, "old");
        std::vector<pid_t> children;
        for (const QByteArray &bytes : {a, b}) {
            const pid_t child = ::fork();
            if (child == 0) {
                for (int i = 0; i < 20; ++i)
                    if (!saveFile(file, bytesOf(bytes)).saved())
                        ::_exit(1);
                ::_exit(0);
            }
            children.push_back(child);
        }
        for (const pid_t child : children) {
            int status = 0;
            ::waitpid(child, &status, 0);
            QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        const QByteArray now = readBytes(file);
        QVERIFY(now == a || now == b);
        QCOMPARE(QDir(mount).entryList(QDir::Files | QDir::Hidden), QStringList{"journal.txt"});
    }

    // Another program that changes the file while the new content is being
    // written (a large journal takes seconds) keeps its change when the
    // caller says the old file must stay.
    void aFileChangedWhileTheNewOneIsWrittenStays_data()
    {
        QTest::addColumn<bool>("hardLinked");
        QTest::newRow("through a new file") << false;
        QTest::newRow("in place") << true;
    }
    void aFileChangedWhileTheNewOneIsWrittenStays()
    {
        QFETCH(bool, hardLinked);
        const QString file = path("journal.txt");
        writeBytes(file, "old");
        if (hardLinked)
            QCOMPARE(::link(QFile::encodeName(file), QFile::encodeName(path("other"))), 0);
        const struct stat before = statOf(file);
        bool changed = false;
        const Serializer meanwhile = [&](QIODevice &out) {
            if (!changed)
                writeBytes(file, "theirs");
            changed = true;
            return out.write("ours") == 4;
        };
        SaveOptions options;
        bool replaced = false;
        options.beforeReplace = [&] { replaced = true; };
        options.mayReplace = [&] {
            const struct stat now = statOf(file);
            return now.st_size == before.st_size && now.st_ctim.tv_nsec == before.st_ctim.tv_nsec;
        };
        QCOMPARE(saveFile(file, meanwhile, options).status, SaveOutcome::Status::WriteFailed);
        QVERIFY(!replaced);
        QCOMPARE(readBytes(file), QByteArray("theirs"));
        QCOMPARE(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden).size(),
                 hardLinked ? 2 : 1);
    }

    void aFailedWriteLeavesNoTemporaryFile()
    {
        const QString file = path("journal.txt");
        writeBytes(file, "old");
        const Serializer failing = [](QIODevice &out) {
            out.write("partial");
            return false;
        };
        QCOMPARE(saveFile(file, failing).status, SaveOutcome::Status::WriteFailed);
        QCOMPARE(readBytes(file), QByteArray("old"));
        QCOMPARE(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{"journal.txt"});
    }
};

QTEST_GUILESS_MAIN(SafeSaveTest)
#include "tst_safesave.moc"
