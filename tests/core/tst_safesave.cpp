#include "support/fullfilesystem.h"
#include "support/immutablefolder.h"
#include "textio/safesave.h"

#include <QDir>
#include <QFile>
#include <QIODevice>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <QProcess>
#include <QScopeGuard>
#include <QSet>

#include <functional>
#include <tuple>

#include <csignal>
#include <thread>

#include <acl/libacl.h>
#include <fcntl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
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

// Runs work in a child process as another user (uid and gid 1234), the way a
// second account on the machine would; its exit status is work's result.
// -1 where this process may not change its user (not root).
int runAsAnotherUser(const std::function<int()> &work)
{
    if (::geteuid() != 0)
        return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setresgid(1234, 1234, 1234) != 0 || ::setresuid(1234, 1234, 1234) != 0)
            ::_exit(100);
        ::_exit(work());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 101;
}

// The permission bits of every file this process has open for writing under
// folder, unnamed ones too: what another user could read while a save writes.
QList<int> modesBeingWritten(const QString &folder)
{
    QList<int> modes;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString &fd : fds.entryList(QDir::NoDotAndDotDot | QDir::System | QDir::Files)) {
        const QString target = QFile::symLinkTarget(fds.filePath(fd));
        struct stat st {
        };
        const int flags = ::fcntl(fd.toInt(), F_GETFL);
        if (target.startsWith(folder + u'/') && flags >= 0 && (flags & O_ACCMODE) != O_RDONLY &&
            ::stat(QFile::encodeName(fds.filePath(fd)).constData(), &st) == 0 &&
            S_ISREG(st.st_mode))
            modes << int(st.st_mode & 0777);
    }
    return modes;
}

// A staging copy as a save leaves it: the header naming the file, then the text.
QByteArray stagingCopyFor(const QString &target, const QByteArray &text)
{
    const struct stat st = statOf(target);
    return "JotterBloom in-place rewrite 1 " + QByteArray::number(quint64(st.st_dev)) + ' ' +
           QByteArray::number(quint64(st.st_ino)) + ' ' +
           QByteArray::number(qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec) + '\n' +
           QUrl::toPercentEncoding(QFileInfo(target).canonicalFilePath()) + '\n' + text;
}

// Turns fs.protected_symlinks on for the test's length (the kernel then
// refuses to follow another user's link in a world-writable sticky folder).
class ProtectedSymlinks
{
public:
    ProtectedSymlinks()
    {
        QFile file(kPath);
        if (file.open(QIODevice::ReadOnly))
            m_before = file.readAll().trimmed();
        m_set = !m_before.isEmpty() && write("1");
    }
    ~ProtectedSymlinks()
    {
        if (m_set)
            write(m_before);
    }
    bool isSet() const { return m_set; }

private:
    static bool write(const QByteArray &value)
    {
        QFile file(kPath);
        return file.open(QIODevice::WriteOnly) && file.write(value) == value.size();
    }
    static inline const QString kPath = QStringLiteral("/proc/sys/fs/protected_symlinks");
    QByteArray m_before;
    bool m_set = false;
};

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
        QCOMPARE(outcome.status, SaveOutcome::Status::Refused);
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
        QCOMPARE(finishInPlaceRewrite(staging, file).status, RewriteFinish::Status::Completed);
        QCOMPARE(readBytes(file), after);
        QCOMPARE(readBytes(path("other-name.txt")), after);
        QVERIFY(!QFile::exists(staging));
        QCOMPARE(finishInPlaceRewrite(staging, file).status, RewriteFinish::Status::Nothing);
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
        QCOMPARE(finishInPlaceRewrite(staging, file).status, RewriteFinish::Status::Kept);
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

    // A save on a file system that cannot swap names moves the old file
    // aside for an instant. Killed then, the journal's name is empty: the
    // next start puts the old file back. Killed once the new file had the
    // name, the old one aside goes. A running save's is left alone.
    void anOldFileASaveMovedAsideIsPutBack_data()
    {
        QTest::addColumn<bool>("newFileNamed");
        QTest::addColumn<bool>("saverAlive");
        QTest::addColumn<QByteArray>("journal");
        QTest::addColumn<bool>("asideLeft");
        QTest::newRow("killed before the new file took the name")
            << false << false << QByteArray("old") << false;
        QTest::newRow("killed after") << true << false << QByteArray("new") << false;
        QTest::newRow("still saving") << false << true << QByteArray() << true;
    }
    void anOldFileASaveMovedAsideIsPutBack()
    {
        QFETCH(bool, newFileNamed);
        QFETCH(bool, saverAlive);
        QFETCH(QByteArray, journal);
        QFETCH(bool, asideLeft);
        const QString file = path("journal.txt");
        pid_t saver = ::getpid();
        if (!saverAlive) {
            saver = ::fork();
            if (saver == 0)
                ::_exit(0);
            ::waitpid(saver, nullptr, 0);
        }
        const QString aside = file + QStringLiteral(".jotterbloom-replaced-%1").arg(saver);
        writeBytes(aside, "old");
        if (newFileNamed)
            writeBytes(file, "new");
        removeLeftoverSaves(file);
        QCOMPARE(QFile::exists(aside), asideLeft);
        QCOMPARE(QFile::exists(file), !journal.isEmpty());
        if (!journal.isEmpty())
            QCOMPARE(readBytes(file), journal);
    }

    // On a file system without unnamed files (a FUSE mount), two processes
    // saving at once each use a name of their own: every save succeeds, the
    // file is always one of the versions, whole, and nothing is left. Large
    // versions keep one save writing while the other renames; small ones
    // make the other's rename land while a save is still finding the file.
    void twoSavesAtOnceWithoutUnnamedFiles_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("saves");
        QTest::newRow("large versions") << (2 << 20) << 20;
        QTest::newRow("small versions") << 64 << 400;
    }
    void twoSavesAtOnceWithoutUnnamedFiles()
    {
        QFETCH(int, size);
        QFETCH(int, saves);
        const QString under = path("under");
        const QString mount = path("fuse");
        QDir().mkpath(under);
        QDir().mkpath(mount);
        if (QProcess::execute("bindfs", {under, mount}) != 0)
            QSKIP("bindfs (FUSE) is not available here");
        // Lazily: a failed check may leave a child that still has a file open there.
        const auto unmount = qScopeGuard([&] {
            QProcess::execute("fusermount", {"-u", "-z", mount});
        });
        const int probe = ::open(QFile::encodeName(mount).constData(), O_TMPFILE | O_WRONLY, 0600);
        if (probe >= 0) {
            ::close(probe);
            QSKIP("this FUSE mount takes unnamed files");
        }
        const QString file = mount + QStringLiteral("/journal.txt");
        const QByteArray a(size, 'a');
        const QByteArray b(size + size / 2, 'b');
        writeBytes(file, "old");
        // A child whose save fails says which one and why through the pipe.
        int report[2];
        QCOMPARE(::pipe(report), 0);
        std::vector<pid_t> children;
        for (const QByteArray &bytes : {a, b}) {
            const pid_t child = ::fork();
            if (child == 0) {
                ::close(report[0]);
                for (int i = 0; i < saves; ++i) {
                    const SaveOutcome outcome = saveFile(file, bytesOf(bytes));
                    if (!outcome.saved()) {
                        const QByteArray why =
                            QStringLiteral("save %1 of '%2': status %3, error %4: %5\n")
                                .arg(i)
                                .arg(QChar(bytes[0]))
                                .arg(int(outcome.status))
                                .arg(outcome.error)
                                .arg(outcome.reason)
                                .toUtf8();
                        std::ignore = ::write(report[1], why.constData(), size_t(why.size()));
                        ::_exit(1);
                    }
                }
                ::_exit(0);
            }
            children.push_back(child);
        }
        ::close(report[1]);
        bool allSaved = true;
        for (const pid_t child : children) {
            int status = 0;
            ::waitpid(child, &status, 0);
            allSaved = allSaved && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
        QFile reasons;
        QVERIFY(reasons.open(report[0], QIODevice::ReadOnly, QFileDevice::AutoCloseHandle));
        QVERIFY2(allSaved, reasons.readAll().constData());
        const QByteArray now = readBytes(file);
        QVERIFY2(now == a || now == b, qPrintable(QStringLiteral("%1 bytes, beginning '%2'")
                                                      .arg(now.size())
                                                      .arg(QString::fromLatin1(now.left(8)))));
        // A file replaced while still open stays under a hidden name of the
        // mount's own until the mount hears of the close, which comes after
        // the children are gone; a leftover of a save never goes.
        QTRY_COMPARE(QDir(mount).entryList(QDir::Files | QDir::Hidden), QStringList{"journal.txt"});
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

    // The instant between the caller's last look and the new file taking the
    // name: a sync engine renames its download over the file, another
    // program writes it in place or removes it. What it left stays, and the
    // save fails as changed meanwhile, with no file of its own left behind.
    // On a FUSE mount, which cannot swap two names, the same holds.
    void aFileReplacedJustBeforeTheRenameStays_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QStringList>("left");
        QTest::addColumn<bool>("fuse");
        for (const bool fuse : {false, true}) {
            const char *on = fuse ? ", on FUSE" : "";
            QTest::addRow("renamed over%s", on) << "rename" << QStringList{"journal.txt"} << fuse;
            QTest::addRow("written in place%s", on)
                << "write" << QStringList{"journal.txt"} << fuse;
            QTest::addRow("removed%s", on) << "remove" << QStringList{} << fuse;
            QTest::addRow("made where there was none%s", on)
                << "create" << QStringList{"journal.txt"} << fuse;
        }
    }
    void aFileReplacedJustBeforeTheRenameStays()
    {
        QFETCH(QString, change);
        QFETCH(QStringList, left);
        QFETCH(bool, fuse);
        QString folder = m_dir.path();
        if (fuse) {
            folder = path("fuse");
            QDir().mkpath(path("under"));
            QDir().mkpath(folder);
            if (QProcess::execute("bindfs", {path("under"), folder}) != 0)
                QSKIP("bindfs (FUSE) is not available here");
        }
        const auto unmount = qScopeGuard([&] {
            if (fuse)
                QProcess::execute("fusermount", {"-u", "-z", folder});
        });
        const QString file = folder + QStringLiteral("/journal.txt");
        if (change != "create")
            writeBytes(file, "old");
        SaveOptions options;
        options.mayReplace = [] { return true; };
        options.beforeReplace = [&] {
            if (change == "rename") {
                const QString download = folder + QStringLiteral("/download.tmp");
                writeBytes(download, "theirs");
                QCOMPARE(::rename(QFile::encodeName(download), QFile::encodeName(file)), 0);
            } else if (change == "write" || change == "create") {
                QFile out(file);
                QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
                out.write("theirs, longer");
            } else {
                QVERIFY(QFile::remove(file));
            }
        };
        const SaveOutcome outcome = saveFile(
            file, [](QIODevice &out) { return out.write("ours") == 4; }, options);
        QCOMPARE(outcome.status, SaveOutcome::Status::WriteFailed);
        if (!left.isEmpty())
            QVERIFY(readBytes(file).startsWith("theirs"));
        // A FUSE mount keeps a removed file that is still open under a
        // hidden name until it hears of the close.
        QTRY_COMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), left);
    }

    // On a FUSE mount, where the new file takes the name as a second link,
    // the save returns once the file has that name alone: a change of its
    // link count and change time after the save would look to the next
    // reader like another program's change.
    void aSaveOnFuseEndsWithTheFileUnderOneName()
    {
        const QString mount = path("fuse");
        QDir().mkpath(path("under"));
        QDir().mkpath(mount);
        if (QProcess::execute("bindfs", {path("under"), mount}) != 0)
            QSKIP("bindfs (FUSE) is not available here");
        const auto unmount = qScopeGuard([&] {
            QProcess::execute("fusermount", {"-u", "-z", mount});
        });
        const QString file = mount + QStringLiteral("/journal.txt");
        writeBytes(file, "old");
        SaveOptions options;
        options.mayReplace = [] { return true; };
        for (const char *version : {"first", "second"}) {
            QCOMPARE(saveFile(file, bytesOf(version), options).status, SaveOutcome::Status::Saved);
            const struct stat saved = statOf(file);
            QCOMPARE(saved.st_nlink, nlink_t(1));
            QCOMPARE(readBytes(file), QByteArray(version));
        }
    }

    // A file with a second link is rewritten in place, through the file open
    // from the start: a file renamed over its name meanwhile would never
    // see the new bytes, and one written meanwhile would lose what was
    // written. Either stays, the save fails as changed meanwhile, and no
    // staging copy is left for the next start to complete.
    void aFileChangedBeforeAnInPlaceRewriteStays_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("staged");
        for (const bool staged : {false, true}) {
            const char *how = staged ? ", through a staging copy" : "";
            QTest::addRow("renamed over%s", how) << "rename" << staged;
            QTest::addRow("written in place%s", how) << "write" << staged;
        }
    }
    void aFileChangedBeforeAnInPlaceRewriteStays()
    {
        QFETCH(QString, change);
        QFETCH(bool, staged);
        const QString file = path("journal.txt");
        writeBytes(file, "old");
        QCOMPARE(::link(QFile::encodeName(file), QFile::encodeName(path("other"))), 0);
        SaveOptions options;
        options.mayReplace = [] { return true; };
        if (staged)
            options.stagingPath = path("state/journal.rewrite");
        options.beforeReplace = [&] {
            if (change == "rename") {
                writeBytes(path("download.tmp"), "theirs");
                QCOMPARE(::rename(QFile::encodeName(path("download.tmp")), QFile::encodeName(file)),
                         0);
            } else {
                QFile out(file);
                QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
                out.write("theirs, longer");
            }
        };
        const SaveOutcome outcome = saveFile(
            file, [](QIODevice &out) { return out.write("ours") == 4; }, options);
        QCOMPARE(outcome.status, SaveOutcome::Status::WriteFailed);
        QVERIFY(readBytes(file).startsWith("theirs"));
        QVERIFY(!readBytes(path("other")).startsWith("ours"));
        QVERIFY(!QFile::exists(path("state/journal.rewrite")));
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

    // Only a copy this user's save left for this journal, in a folder open
    // to nobody else, is applied; a plant naming any other file of the
    // user's is never written anywhere.
    void aStagingCopyIsAppliedOnlyWhenItIsTrusted_data()
    {
        QTest::addColumn<QString>("plant");
        QTest::addColumn<int>("status");
        QTest::newRow("the save's own copy") << "own" << int(RewriteFinish::Status::Completed);
        QTest::newRow("naming another file")
            << "other target" << int(RewriteFinish::Status::Untrusted);
        QTest::newRow("another user's file")
            << "other owner" << int(RewriteFinish::Status::Untrusted);
        QTest::newRow("in a folder open to the group")
            << "group folder" << int(RewriteFinish::Status::Untrusted);
        QTest::newRow("a symbolic link to a copy")
            << "link" << int(RewriteFinish::Status::Untrusted);
        QTest::newRow("a named pipe") << "pipe" << int(RewriteFinish::Status::Untrusted);
    }
    void aStagingCopyIsAppliedOnlyWhenItIsTrusted()
    {
        QFETCH(QString, plant);
        QFETCH(int, status);
        const QString file = path("journal.txt");
        const QString victim = path("bashrc");
        const QString staging = path("state/journal.rewrite");
        writeBytes(file, "old");
        writeBytes(victim, "precious");
        QVERIFY(
            QDir().mkdir(path("state"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const QByteArray name = QFile::encodeName(staging);
        if (plant == "pipe") {
            QCOMPARE(::mkfifo(name.constData(), 0600), 0);
        } else if (plant == "link") {
            writeBytes(path("copy"), stagingCopyFor(file, "planted"));
            QVERIFY(QFile::link(path("copy"), staging));
        } else {
            writeBytes(staging, stagingCopyFor(plant == "other target" ? victim : file, "planted"));
        }
        if (plant == "other owner" && (::geteuid() != 0 || ::chown(name.constData(), 1234, 1234)))
            QSKIP("giving a file to another user needs root");
        if (plant == "group folder")
            QCOMPARE(::chmod(QFile::encodeName(path("state")).constData(), 02770), 0);
        const RewriteFinish finish = finishInPlaceRewrite(staging, file);
        QCOMPARE(int(finish.status), status);
        QCOMPARE(finish.reason.isEmpty(), status != int(RewriteFinish::Status::Untrusted));
        QCOMPARE(readBytes(file), QByteArray(plant == "own" ? "planted" : "old"));
        QCOMPARE(readBytes(victim), QByteArray("precious"));
        if (plant == "pipe")
            QFile::remove(staging);
    }

    // What stands at the path and is no file this user may replace is left
    // exactly as it is, and so is whatever it leads to.
    void whatIsNoFileIsNeverReplaced_data()
    {
        QTest::addColumn<QString>("obstacle");
        QTest::newRow("another user's link in a shared folder") << "planted link";
        QTest::newRow("another user's link to a file of yours, in any folder")
            << "link to own file";
        QTest::newRow("your link to another user's link to a file of yours") << "chain";
        QTest::newRow("a link that leads nowhere") << "dangling link";
        QTest::newRow("a named pipe") << "pipe";
    }
    void whatIsNoFileIsNeverReplaced()
    {
        QFETCH(QString, obstacle);
        ProtectedSymlinks protectedLinks;
        const QString shared = path("pub");
        QVERIFY(QDir().mkdir(shared));
        QCOMPARE(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
        const QString file = shared + QStringLiteral("/journal.txt");
        const QString victim = path("bashrc");
        const QByteArray name = QFile::encodeName(file);
        if (obstacle == "planted link") {
            if (!protectedLinks.isSet() || ::geteuid() != 0)
                QSKIP("needs root to turn fs.protected_symlinks on and to plant another's link");
            writeBytes(victim, "precious");
            QVERIFY(QFile::link(victim, file));
            QCOMPARE(::lchown(name.constData(), 1234, 1234), 0);
        } else if (obstacle == "link to own file") {
            // The kernel follows it (the folder is not sticky); the program may not.
            QCOMPARE(::chmod(QFile::encodeName(shared).constData(), 02777), 0);
            writeBytes(victim, "precious");
            QVERIFY(QFile::link(victim, file));
            if (::geteuid() != 0 || ::lchown(name.constData(), 1234, 1234) != 0)
                QSKIP("planting another user's link needs root");
        } else if (obstacle == "chain") {
            // The journal is kept through a link of the user's own to a shared
            // one, which another user replaced with a link to the user's file.
            QCOMPARE(::chmod(QFile::encodeName(shared).constData(), 02777), 0);
            writeBytes(victim, "precious");
            const QString theirs = shared + QStringLiteral("/team.txt");
            QVERIFY(QFile::link(victim, theirs));
            if (::geteuid() != 0 || ::lchown(QFile::encodeName(theirs).constData(), 1234, 1234))
                QSKIP("planting another user's link needs root");
            QVERIFY(QFile::link(theirs, file));
        } else if (obstacle == "dangling link") {
            QVERIFY(QFile::link(victim, file));
        } else {
            QCOMPARE(::mkfifo(name.constData(), 0600), 0);
        }
        const SaveOutcome outcome = saveFile(file, bytesOf("journal"));
        QCOMPARE(outcome.status, SaveOutcome::Status::Refused);
        QVERIFY(!outcome.reason.isEmpty());
        const bool planted =
            obstacle == "planted link" || obstacle == "link to own file" || obstacle == "chain";
        if (planted)
            QVERIFY2(outcome.reason.contains("another user"), qPrintable(outcome.reason));
        QCOMPARE(readBytes(victim), planted ? QByteArray("precious") : QByteArray("<unreadable>"));
        struct stat st {
        };
        QCOMPARE(::lstat(name.constData(), &st), 0);
        QVERIFY(obstacle == "pipe" ? S_ISFIFO(st.st_mode) : S_ISLNK(st.st_mode));
        const QStringList expected = obstacle == "chain" ? QStringList{"journal.txt", "team.txt"}
                                                         : QStringList{"journal.txt"};
        QCOMPARE(QDir(shared).entryList(QDir::AllEntries | QDir::System | QDir::Hidden |
                                        QDir::NoDotAndDotDot),
                 expected);
    }

    // The new file has the old one's access list and extended attributes:
    // a journal shared with one person is not opened to the whole group.
    void listsAndAttributesAreKept()
    {
        const QString file = path("journal.txt");
        writeBytes(file, "old");
        const QByteArray name = QFile::encodeName(file);
        QCOMPARE(::chmod(name.constData(), 0600), 0);
        acl_t acl = ::acl_from_text("u::rw-,u:1234:rw-,g::---,m::rw-,o::---");
        QVERIFY(acl);
        const bool listed = ::acl_set_file(name.constData(), ACL_TYPE_ACCESS, acl) == 0;
        ::acl_free(acl);
        if (!listed || ::setxattr(name.constData(), "user.origin", "desk", 4, 0) != 0)
            QSKIP("the temporary folder's file system takes no access lists or user attributes");
        const struct stat before = statOf(file);
        QVERIFY(saveFile(file, bytesOf("new")).saved());
        QCOMPARE(readBytes(file), QByteArray("new"));
        QVERIFY(statOf(file).st_ino != before.st_ino); // through a new file
        QCOMPARE(statOf(file).st_mode & 07777, before.st_mode & 07777);
        acl_t after = ::acl_get_file(name.constData(), ACL_TYPE_ACCESS);
        char *text = ::acl_to_any_text(after, nullptr, ',', 0);
        QCOMPARE(QByteArray(text),
                 QByteArray("user::rw-,user:1234:rw-,group::---,mask::rw-,other::---"));
        ::acl_free(text);
        ::acl_free(after);
        char value[16] = {};
        QCOMPARE(::getxattr(name.constData(), "user.origin", value, sizeof value), ssize_t(4));
        QCOMPARE(QByteArray(value), QByteArray("desk"));
    }

    // Another account saving the journal: a file it may write but cannot give
    // back to its owner is rewritten in place (owner, mode and list stay);
    // one it may not write is left alone.
    void anotherAccountNeverTakesTheJournalOver_data()
    {
        QTest::addColumn<int>("owner");
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("saved");
        QTest::newRow("another user's file it may write") << 0 << 0666 << true;
        QTest::newRow("another user's file it may only read") << 0 << 0644 << false;
        QTest::newRow("its own read-only file") << 1234 << 0444 << false;
    }
    void anotherAccountNeverTakesTheJournalOver()
    {
        QFETCH(int, owner);
        QFETCH(int, mode);
        QFETCH(bool, saved);
        QCOMPARE(::chmod(QFile::encodeName(m_dir.path()).constData(), 0777), 0);
        const QString shared = path("shared");
        QVERIFY(QDir().mkdir(shared));
        QCOMPARE(::chmod(QFile::encodeName(shared).constData(), 0777), 0);
        const QString file = shared + QStringLiteral("/journal.txt");
        writeBytes(file, "old");
        const QByteArray name = QFile::encodeName(file);
        if (::geteuid() != 0 || ::chown(name.constData(), uid_t(owner), gid_t(owner)) != 0)
            QSKIP("acting as another user needs root");
        QCOMPARE(::chmod(name.constData(), mode_t(mode)), 0);
        const struct stat before = statOf(file);
        const int result =
            runAsAnotherUser([&] { return int(saveFile(file, bytesOf("new")).status); });
        if (result == -1)
            QSKIP("acting as another user needs root");
        QCOMPARE(result, int(saved ? SaveOutcome::Status::Saved : SaveOutcome::Status::Refused));
        QCOMPARE(readBytes(file), QByteArray(saved ? "new" : "old"));
        const struct stat after = statOf(file);
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_uid, before.st_uid);
        QCOMPARE(after.st_gid, before.st_gid);
        QCOMPARE(after.st_mode, before.st_mode);
    }

    // A name another user planted where this process names its new file
    // (in a shared folder, the name it would take) does not block the save,
    // and nothing is written through it.
    void aPlantedSavingNameIsPassedBy()
    {
        const QString file = path("journal.txt");
        const QString victim = path("bashrc");
        writeBytes(file, "old");
        writeBytes(victim, "precious");
        const QString planted = leftoverSaveName(file);
        QVERIFY(QFile::link(victim, planted));
        std::ignore = ::lchown(QFile::encodeName(planted).constData(), 1234, 1234); // where allowed
        QVERIFY(saveFile(file, bytesOf("new")).saved());
        QCOMPARE(readBytes(file), QByteArray("new"));
        QCOMPARE(readBytes(victim), QByteArray("precious"));
        QVERIFY(QFileInfo(planted).isSymLink());
    }

    // A folder whose name is not UTF-8 (made by an older system or another
    // locale) holds a journal like any other: the program keeps the bytes.
    void aFolderNamedInAnotherEncodingIsSavedInto()
    {
        const QByteArray folder = QFile::encodeName(m_dir.path()) + "/not\xe4utf8";
        QCOMPARE(::mkdir(folder.constData(), 0700), 0);
        const QString file = QFile::decodeName(folder) + QStringLiteral("/journal.txt");
        QCOMPARE(::chdir(folder.constData()), 0);
        const auto back = qScopeGuard([] { std::ignore = ::chdir("/"); });
        QVERIFY(saveFile(QStringLiteral("journal.txt"), bytesOf("first")).saved());
        QVERIFY(saveFile(QStringLiteral("journal.txt"), bytesOf("second")).saved());
        QCOMPARE(readBytes(QStringLiteral("journal.txt")), QByteArray("second"));
        QCOMPARE(QDir(QStringLiteral(".")).entryList(QDir::Files | QDir::Hidden),
                 QStringList{"journal.txt"});
    }

    // Whatever the umask, no file a save makes is readable by others while
    // its bytes are written: the new journal has the journal's mode, a
    // staging copy and a file made as private are 0600, from the first byte.
    void filesBeingWrittenAreNeverWiderThanTheirJournal_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("a new journal") << "replace";
        QTest::newRow("a staging copy") << "in place";
        QTest::newRow("a private new file") << "new";
    }
    void filesBeingWrittenAreNeverWiderThanTheirJournal()
    {
        QFETCH(QString, how);
        const mode_t umaskBefore = ::umask(0);
        const auto restore = qScopeGuard([umaskBefore] { ::umask(umaskBefore); });
        const QString file = path("journal.txt");
        writeBytes(file, "old");
        QCOMPARE(::chmod(QFile::encodeName(file).constData(), 0600), 0);
        if (how == "in place")
            QCOMPARE(::link(QFile::encodeName(file), QFile::encodeName(path("other"))), 0);
        QList<int> seen;
        const Serializer watching = [&](QIODevice &out) {
            seen += modesBeingWritten(m_dir.path());
            return out.write("new") == 3;
        };
        SaveOptions options;
        options.stagingPath = path("state/journal.rewrite");
        const SaveOutcome outcome = how == "new" ? saveNewFile(path("copy.txt"), watching, 0600)
                                                 : saveFile(file, watching, options);
        QVERIFY(outcome.saved());
        QVERIFY(!seen.isEmpty());
        for (const int mode : seen)
            QCOMPARE(mode & 0177, 0);
        if (how == "in place")
            QCOMPARE(statOf(path("state")).st_mode & 0777, mode_t(0700));
    }
};

QTEST_GUILESS_MAIN(SafeSaveTest)
#include "tst_safesave.moc"
