#include "journal/journallock.h"
#include "journal/journalwriters.h"
#include "journal/statefiles.h"
#include "support/filebytes.h"
#include "textio/filelock.h"
#include "textio/lockholders.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <thread>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

using journal::JournalPlace;
using textio::LockHolder;

namespace
{
constexpr uid_t kUser = 1000;     // who runs the program in the table below
constexpr uid_t kOwner = 1001;    // whose the folder is
constexpr uid_t kStranger = 1002; // any other account
constexpr gid_t kTeam = 500;

// Another process holding a flock on path, as another account would: it
// takes the lock and keeps it until it is killed. Handed on, the process
// that took it ends and a child of its keeps the descriptor.
class ForeignHolder
{
public:
    enum class How { Keeps, HandsOn };

    ForeignHolder(const QString &path, uid_t uid, How how = How::Keeps)
    {
        int ready[2];
        QVERIFY(::pipe(ready) == 0);
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(ready[0]);
            if (uid != ::geteuid() &&
                (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0))
                ::_exit(1);
            const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
            if (fd < 0 || ::flock(fd, LOCK_EX) != 0)
                ::_exit(1);
            pid_t keeper = ::getpid();
            if (how == How::HandsOn && (keeper = ::fork()) != 0) {
                (void)!::write(ready[1], &keeper, sizeof keeper);
                ::_exit(0);
            }
            if (how == How::Keeps)
                (void)!::write(ready[1], &keeper, sizeof keeper);
            ::pause();
            ::_exit(0);
        }
        ::close(ready[1]);
        QCOMPARE(::read(ready[0], &m_keeper, sizeof m_keeper), ssize_t(sizeof m_keeper));
        ::close(ready[0]);
        if (how == How::HandsOn)
            ::waitpid(child, nullptr, 0);
        m_child = child;
    }
    ~ForeignHolder() { release(); }
    void release()
    {
        if (m_keeper > 0)
            ::kill(m_keeper, SIGKILL);
        // A handed-on keeper is no child of this process: its lock goes as
        // it dies, whoever reaps it.
        if (m_child > 0 && m_child == m_keeper)
            ::waitpid(m_child, nullptr, 0);
        m_keeper = m_child = -1;
    }

private:
    pid_t m_child = -1;
    pid_t m_keeper = -1;
};
} // namespace

class JournalLockTest : public QObject
{
    Q_OBJECT

private slots:
    // Whose lock is waited for: an account that could change the journal
    // anyway. Users and groups as in kUser and kTeam; folder and journal by mode.
    void whoseLockIsWaitedFor_data()
    {
        QTest::addColumn<uint>("holderUid");
        QTest::addColumn<bool>("inTeam");
        QTest::addColumn<uint>("folderMode");
        QTest::addColumn<int>("journalMode"); // -1: no journal yet
        QTest::addColumn<bool>("waited");
        // clang-format off
        QTest::newRow("a stranger in a sticky folder") << uint(kStranger) << false << 01777u << 0644 << false;
        QTest::newRow("a stranger outside the team's folder") << uint(kStranger) << false << 02775u << 0664 << false;
        QTest::newRow("a stranger, no journal yet, team's folder") << uint(kStranger) << false << 02775u << -1 << false;
        QTest::newRow("the team shut out, others let in") << uint(kStranger) << true << 02707u << 0604 << false;
        QTest::newRow("the team writes the journal") << uint(kStranger) << true << 02755u << 0664 << true;
        QTest::newRow("the team renames over the journal") << uint(kStranger) << true << 02775u << 0644 << true;
        QTest::newRow("a stranger writes the journal in place") << uint(kStranger) << false << 01777u << 0666 << true;
        QTest::newRow("a stranger may create the journal") << uint(kStranger) << false << 01777u << -1 << true;
        QTest::newRow("the folder's owner") << uint(kOwner) << false << 01777u << 0644 << true;
        QTest::newRow("this user") << uint(kUser) << false << 01777u << 0644 << true;
        QTest::newRow("root") << 0u << false << 01777u << 0644 << true;
        // clang-format on
    }
    void whoseLockIsWaitedFor()
    {
        QFETCH(uint, holderUid);
        QFETCH(bool, inTeam);
        QFETCH(uint, folderMode);
        QFETCH(int, journalMode);
        QFETCH(bool, waited);
        JournalPlace place;
        place.folder.st_uid = kOwner;
        place.folder.st_gid = kTeam;
        place.folder.st_mode = S_IFDIR | folderMode;
        if (journalMode >= 0) {
            struct stat journal {
            };
            journal.st_uid = kUser;
            journal.st_gid = kTeam;
            journal.st_mode = S_IFREG | mode_t(journalMode);
            place.journal = journal;
        }
        LockHolder holder;
        holder.uid = holderUid;
        holder.groups = {holderUid};
        if (inTeam)
            holder.groups.push_back(kTeam);
        QCOMPARE(journal::couldChangeJournal(holder, place, kUser), waited);

        // Whatever the modes say: one that overrides permissions, or a place
        // with access lists, is waited for; a lock handed on never is.
        LockHolder overriding = holder;
        overriding.overridesPermissions = true;
        QVERIFY(journal::couldChangeJournal(overriding, place, kUser));
        JournalPlace listed = place;
        listed.accessLists = true;
        QVERIFY(journal::couldChangeJournal(holder, listed, kUser));
        LockHolder ended = holder;
        ended.running = false;
        QVERIFY(!journal::couldChangeJournal(ended, place, kUser));
    }

    // The list of locks read as the kernel writes it: a process waiting is
    // no holder, another file's lock is not this one's, a holder in another
    // namespace (pid 0) makes the holders unknown.
    void holdersAreReadFromTheListOfLocks()
    {
        QTemporaryDir proc;
        QVERIFY(QDir(proc.path()).mkpath("42"));
        writeAll(proc.filePath("42/status"), "Name:\tx\nUid:\t7\t8\t8\t9\nGid:\t5\t5\t5\t6\n"
                                             "Groups:\t20 21 \nCapEff:\t0000000000000002\n");
        const auto holders = [&](const QByteArray &locks) {
            writeAll(proc.filePath("locks"), locks);
            return textio::flockHolders(makedev(0x103, 0x2a), 77, proc.filePath("locks"),
                                        proc.path());
        };
        const auto held = holders("1: POSIX  ADVISORY  WRITE 13 103:2a:77 0 EOF\n"
                                  "2: FLOCK  ADVISORY  WRITE 42 103:2a:77 0 EOF\n"
                                  "2: -> FLOCK  ADVISORY  WRITE 43 103:2a:77 0 EOF\n"
                                  "3: FLOCK  ADVISORY  WRITE 44 103:2a:78 0 EOF\n"
                                  "4: FLOCK  ADVISORY  READ  45 103:2a:77 0 EOF\n");
        QVERIFY(held);
        QCOMPARE(held->size(), size_t(2));
        const LockHolder &first = held->at(0);
        QVERIFY(first.running);
        QCOMPARE(first.uid, uid_t(9));
        QCOMPARE(first.groups, (std::vector<gid_t>{6, 20, 21}));
        QVERIFY(first.overridesPermissions);
        QVERIFY(!held->at(1).running); // 45 has no status: it has ended
        QVERIFY(holders("")->empty());
        QVERIFY(!holders("1: FLOCK  ADVISORY  WRITE 0 103:2a:77 0 EOF\n"));
        QVERIFY(!textio::flockHolders(1, 1, proc.filePath("none"), proc.path()));
    }

    // A save renames a new journal over the old while a second copy waits
    // for the old one's lock: once it has it, it locks the new one instead,
    // or a third copy would find the journal free.
    void aJournalReplacedMeanwhileIsLockedAnew()
    {
        QTemporaryDir dir;
        const QString journal = dir.filePath("JotterBloom.txt");
        writeAll(journal, "old\r\n");
        textio::FileLock first;
        QVERIFY(first.lockFile(journal, 0));
        std::thread saver([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            QFile replacement(dir.filePath("new"));
            if (replacement.open(QIODevice::WriteOnly))
                replacement.write("new\r\n");
            replacement.close();
            ::rename(QFile::encodeName(dir.filePath("new")).constData(),
                     QFile::encodeName(journal).constData());
            first.unlock();
        });
        textio::FileLock second;
        const bool locked = second.lockFile(journal, 5000);
        saver.join();
        QVERIFY(locked);
        textio::FileLock third;
        QVERIFY(!third.lockFile(journal, 0));
        QCOMPARE(errno, EWOULDBLOCK);
    }

    // The real thing, as root (CI) can play other accounts: a lock another
    // account holds on the journal's folder or on the journal is not waited
    // for where that account could not change the journal, and is where it
    // could. Nor are both passed by at once: another copy that may save
    // would then pass them too.
    void aStrangersLockIsNotWaitedFor_data()
    {
        QTest::addColumn<QStringList>("held");
        QTest::addColumn<int>("journalMode");
        QTest::addColumn<bool>("handedOn");
        QTest::addColumn<bool>("waited");
        const QStringList folder{"folder"}, journal{"journal"};
        QTest::newRow("folder, journal 0644") << folder << 0644 << false << false;
        QTest::newRow("folder, lock handed on") << folder << 0644 << true << false;
        QTest::newRow("journal 0644") << journal << 0644 << false << false;
        QTest::newRow("folder and journal") << (folder + journal) << 0644 << false << true;
        QTest::newRow("folder, journal the stranger may write") << folder << 0666 << false << true;
        QTest::newRow("journal the stranger may write") << journal << 0666 << false << true;
    }
    void aStrangersLockIsNotWaitedFor()
    {
        if (::geteuid() != 0)
            QSKIP("needs root to play another account");
        QFETCH(QStringList, held);
        QFETCH(int, journalMode);
        QFETCH(bool, handedOn);
        QFETCH(bool, waited);
        QTemporaryDir dir;
        QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                      QFile::ExeOwner | QFile::ReadOther |
                                                      QFile::ExeOther));
        const QString shared = dir.filePath("shared");
        QVERIFY(QDir().mkdir(shared));
        QVERIFY(::chmod(QFile::encodeName(shared).constData(), 01777) == 0);
        const QString journal = shared + "/JotterBloom.txt";
        writeAll(journal, "v 2026-12-15 v\r\n");
        QVERIFY(::chmod(QFile::encodeName(journal).constData(), mode_t(journalMode)) == 0);
        const journal::StateFiles files(journal, dir.filePath("state"));

        constexpr uid_t kNobody = 65534;
        std::vector<std::unique_ptr<ForeignHolder>> holders;
        for (const QString &what : held)
            holders.push_back(std::make_unique<ForeignHolder>(
                what == "folder" ? shared : journal, kNobody,
                handedOn ? ForeignHolder::How::HandsOn : ForeignHolder::How::Keeps));
        journal::JournalLock lock;
        if (!waited) {
            QElapsedTimer timer;
            timer.start();
            QVERIFY(journal::lockJournal(lock, files).ok());
            QVERIFY2(timer.elapsed() < 5000, "waited for a stranger's lock");
            QVERIFY(lock.isLocked());
            return;
        }
        std::thread release([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(700));
            for (auto &holder : holders)
                holder->release();
        });
        QElapsedTimer timer;
        timer.start();
        const bool ok = journal::lockJournal(lock, files).ok();
        release.join();
        QVERIFY(ok);
        QVERIFY2(timer.elapsed() >= 600, "did not wait");
    }
};

QTEST_GUILESS_MAIN(JournalLockTest)
#include "tst_journallock.moc"
