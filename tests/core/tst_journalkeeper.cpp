#include "journal/entry.h"
#include "journal/journalkeeper.h"
#include "support/fakequestions.h"
#include "support/filebytes.h"
#include "support/fullfilesystem.h"
#include "support/immutablefolder.h"
#include "support/lostlease.h"
#include "support/readgate.h"
#include "textio/checksum.h"
#include "textio/leasedmapping.h"

#include <QDirIterator>
#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <fcntl.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using journal::JournalKeeper;
using text::JournalDocument;
using Origin = text::JournalDocument::Origin;

namespace
{

QString entry(const QString &note)
{
    return journal::composeEntry(QDate(2026, 12, 15), note);
}

// One running copy of the program, as far as its journal goes.
struct Copy {
    Copy(const QString &journal, const QString &state) : keeper(doc, journal, state) {}
    textio::FileResult open() { return keeper.open(questions); }
    void add(const QString &note) { QVERIFY(doc.replace(0, 0, entry(note), Origin::Entry)); }
    // One key at a time; Enter types a whole line break.
    void type(qsizetype at, const QString &text)
    {
        for (qsizetype i = 0; i < text.size(); ++i) {
            const qsizetype n = text.mid(i, 2) == QStringLiteral("\r\n") ? 2 : 1;
            QVERIFY(doc.replace(at, 0, text.mid(i, n), Origin::Typing));
            at += n;
            i += n - 1;
        }
    }
    JournalKeeper::Outcome save(bool stayingOpen = false)
    {
        JournalKeeper::Outcome outcome{};
        const textio::FileResult result = keeper.save(questions, stayingOpen, &outcome);
        if (!result.ok())
            qWarning() << result.message();
        return outcome;
    }

    JournalDocument doc;
    JournalKeeper keeper;
    FakeQuestions questions;
};

} // namespace

class JournalKeeperTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    QString journal() const { return m_dir->filePath("JotterBloom.txt"); }
    QString state() const { return m_dir->filePath("state"); }
    std::unique_ptr<Copy> start()
    {
        auto copy = std::make_unique<Copy>(journal(), state());
        (void)copy->open();
        return copy;
    }
    // The logs in the state folder (not the lock, not logs kept aside).
    QStringList logs() const
    {
        return QDir(state()).entryList({"*.log", "*.log.copy*"}, QDir::Files);
    }
    QStringList besideJournal(const QString &pattern) const
    {
        return QDir(m_dir->path()).entryList({pattern}, QDir::Files);
    }

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        writeAll(journal(), "old\r\n");
    }

    // Copies of the program ended at the same moment (a logout) each save
    // their note: whichever saves second merges, none overwrites the other.
    void copiesEndedTogetherKeepEveryEntry_data()
    {
        QTest::addColumn<int>("copies");
        QTest::addColumn<bool>("noLockFile");
        QTest::newRow("two copies") << 2 << false;
        QTest::newRow("three copies") << 3 << false;
        QTest::newRow("a state folder that takes no lock file") << 2 << true;
    }
    void copiesEndedTogetherKeepEveryEntry()
    {
        QFETCH(int, copies);
        QFETCH(bool, noLockFile);
        QDir().mkpath(state());
        const ImmutableFolder immutable(noLockFile ? state() : QString());
        if (noLockFile && !immutable.isSet())
            QSKIP("chattr +i is not available here");
        // Big enough that a save takes a while, so the saves overlap.
        const QByteArray old = QByteArray(2 << 20, 'o') + "\r\nold\r\n";
        for (int round = 0; round < 20; ++round) {
            writeAll(journal(), old);
            int ready[2], go[2];
            QVERIFY(::pipe(ready) == 0 && ::pipe(go) == 0);
            std::vector<pid_t> children;
            for (int c = 0; c < copies; ++c) {
                const pid_t pid = ::fork();
                if (pid == 0) {
                    Copy copy(journal(), state());
                    (void)copy.open();
                    copy.add(QStringLiteral("from copy %1").arg(c));
                    char byte = 0;
                    (void)!::write(ready[1], &byte, 1);
                    (void)!::read(go[0], &byte, 1);
                    ::_exit(copy.save() == JournalKeeper::Outcome::Saved ? 0 : 1);
                }
                children.push_back(pid);
            }
            char byte = 0;
            for (int c = 0; c < copies; ++c)
                QCOMPARE(::read(ready[0], &byte, 1), 1);
            QCOMPARE(::write(go[1], "go go", size_t(copies)), ssize_t(copies));
            for (const pid_t pid : children) {
                int status = 0;
                ::waitpid(pid, &status, 0);
                QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            }
            for (int fd : {ready[0], ready[1], go[0], go[1]})
                ::close(fd);
            const QByteArray saved = readAll(journal());
            for (int c = 0; c < copies; ++c)
                QVERIFY2(saved.count(QStringLiteral("from copy %1").arg(c).toUtf8()) == 1,
                         qPrintable(QStringLiteral("round %1, copy %2").arg(round).arg(c)));
            QVERIFY(saved.endsWith(old));
            QVERIFY(noLockFile || logs().isEmpty());
            QVERIFY(besideJournal("*.conflict-*").isEmpty());
        }
    }

    // A copy saved beside the journal never takes the place of a file, not
    // even one made in the same second.
    void aCopyNeverReplacesAFile()
    {
        auto copy = start();
        copy->add("mine");
        writeAll(journal(), "theirs\r\n");
        // Every name the copy could get in the next seconds is taken.
        const QDateTime now = QDateTime::currentDateTime();
        for (int s = 0; s < 3; ++s)
            writeAll(m_dir->filePath(QStringLiteral("JotterBloom.conflict-%1.txt")
                                         .arg(now.addSecs(s).toString("yyyyMMdd-HHmmss"))),
                     "someone's");
        QCOMPARE(copy->save(), JournalKeeper::Outcome::Saved);
        const QStringList copies = besideJournal("JotterBloom.conflict-*");
        QCOMPARE(copies.size(), 4);
        int mine = 0;
        for (const QString &name : copies)
            mine += readAll(m_dir->filePath(name)).contains("mine");
        QCOMPARE(mine, 1);
        QCOMPARE(readAll(journal()), QByteArray("theirs\r\n"));
        QVERIFY(copy->questions.told.last().contains("saved as JotterBloom.conflict-"));
    }

    // Two copies started after a crash: the one that asks first holds the
    // log; the other is not asked and leaves it alone.
    void aLeftLogIsOfferedByOneCopyOnly()
    {
        {
            auto crashed = start();
            crashed->add("before the crash");
        }
        std::unique_ptr<Copy> second;
        Copy first(journal(), state());
        first.questions.whileRestoreIsAsked = [&] { second = start(); };
        (void)first.open();
        QCOMPARE(first.questions.asked.size(), 1);
        QVERIFY(second && second->questions.asked.isEmpty());
        QVERIFY(first.doc.text().toString().contains("before the crash"));
        first.add("after the restore");
        const QString log = first.keeper.logPath();
        const auto logged = journal::readRecoveryLog(readAll(log)).changes;
        QVERIFY(!logged.empty() && logged.back().edit.inserted.contains("after the restore"));
        second.reset();
        QVERIFY(QFile::exists(log)); // the second copy took another log
    }

    // Two copies died: the first log restored meets the text it was made
    // on; the second one's changes are changes to another version, whatever
    // it holds, so they never land inside the first one's text.
    void aSecondLeftLogNeverMixesWithTheFirst_data()
    {
        QTest::addColumn<bool>("snapshot");
        QTest::newRow("typing") << false;
        QTest::newRow("a snapshot of the whole text") << true;
    }
    void aSecondLeftLogNeverMixesWithTheFirst()
    {
        QFETCH(bool, snapshot);
        QString second;
        {
            auto a = start();
            auto b = start();
            a->add("from A");
            b->type(3, "BBB");
            second = b->keeper.logPath();
            if (snapshot) {
                journal::RecoveredChanges ignored;
                b.reset();
                auto log = journal::RecoveryLog::claimLeft(second, ignored);
                QVERIFY(log);
                QVERIFY(log->rewriteAsSnapshot(ignored.loaded, text::TextBuffer(u"oldBBB\r\n")));
            }
        }
        auto next = start();
        QCOMPARE(next->questions.asked.size(), 2);
        QCOMPARE(next->doc.text().toString(), entry("from A") + "old\r\n");
        const QStringList recovered = besideJournal("*.recovered-*");
        QCOMPARE(recovered.size(), 1);
        QVERIFY(readAll(m_dir->filePath(recovered.first())).contains("BBB"));
        QCOMPARE(next->save(), JournalKeeper::Outcome::Saved);
        QCOMPARE(QString::fromUtf8(readAll(journal())), entry("from A") + "old\r\n");
    }

    // A declined log is kept 30 days from the day it was declined, however
    // old the crash was.
    void aDeclinedLogIsKeptFromTheDayItIsDeclined()
    {
        QString log;
        {
            auto crashed = start();
            crashed->add("old crash");
            log = crashed->keeper.logPath();
        }
        const struct timespec longAgo[2] = {{::time(nullptr) - 40 * 86400, 0},
                                            {::time(nullptr) - 40 * 86400, 0}};
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(log).constData(), longAgo, 0), 0);
        Copy next(journal(), state());
        next.questions.restore = false;
        (void)next.open();
        QCOMPARE(QDir(state()).entryList({"*.declined-*"}, QDir::Files).size(), 1);
    }

    // A sync engine's conflict copy beside the journal: its entry comes into
    // the window at the start as unsaved text, but no undo step; the copy
    // leaves the synced folder for the state folder, the user is told once,
    // and the close saves the merged journal.
    void aConflictCopyIsFoldedInAtStart()
    {
        const QByteArray old = "v 2026-12-10 v\r\n\r\n\r\n\r\nold\r\n";
        const QByteArray theirs = "v 2026-12-12 v\r\n\r\n\r\n\r\nfrom B\r\n";
        const QString copyName = "JotterBloom.sync-conflict-20261212-101010-ABCDEF7.txt";
        writeAll(journal(), old);
        writeAll(m_dir->filePath(copyName), theirs + old);
        {
            Copy copy(journal(), state());
            QSignalSpy notices(&copy.keeper, &JournalKeeper::notice);
            QVERIFY(copy.open().ok());
            QCOMPARE(copy.doc.text().toString(), QString::fromUtf8(theirs + old));
            QVERIFY(!copy.doc.canUndo()); // the other machine's entry is not the user's to undo
            QCOMPARE(besideJournal("*conflict*"), QStringList());
            const QStringList kept = QDir(state()).entryList({"*.folded-*"}, QDir::Files);
            QCOMPARE(kept.size(), 1);
            QCOMPARE(readAll(QDir(state()).filePath(kept[0])), theirs + old);
            QCOMPARE(notices.size(), 1);
            const QString told = notices[0][0].toString();
            QVERIFY2(told.contains(copyName) && told.contains(kept[0]) &&
                         told.startsWith("1 entry from the sync conflict copy"),
                     qPrintable(told));
            QCOMPARE(copy.save(), JournalKeeper::Outcome::Saved);
        }
        QCOMPARE(readAll(journal()), theirs + old);
        Copy next(journal(), state());
        QSignalSpy notices(&next.keeper, &JournalKeeper::notice);
        QVERIFY(next.open().ok());
        QCOMPARE(notices.size(), 0);
    }

    // A conflict copy that appears while the window is open is read off the
    // window's thread (one in a slow synced folder holds nothing up), and
    // what is added while it is read is kept: the merge is then done again
    // against the document as it has become.
    void aConflictCopyAppearingWhileOpenIsReadOffTheWindowsThread()
    {
        if (::geteuid() != 0)
            QSKIP("watching who reads a file takes root");
        const QByteArray old = "v 2026-12-10 v\r\n\r\n\r\n\r\nold\r\n";
        const QByteArray theirs = "v 2026-12-12 v\r\n\r\n\r\n\r\nfrom B\r\n";
        const QString copyPath =
            m_dir->filePath("JotterBloom.sync-conflict-20261212-101010-ABCDEF7.txt");
        const QString incoming = m_dir->filePath("incoming");
        writeAll(journal(), old);
        writeAll(incoming, theirs + old);
        Copy copy(journal(), state());
        QVERIFY(copy.open().ok());
        copy.keeper.watch();
        QSignalSpy notices(&copy.keeper, &JournalKeeper::notice);
        ReadGate gate;
        if (!gate.watch(incoming))
            QSKIP("no fanotify here");

        QCOMPARE(::rename(QFile::encodeName(incoming).constData(),
                          QFile::encodeName(copyPath).constData()),
                 0);
        QTRY_VERIFY(gate.readBy() != 0);
        QVERIFY(gate.readBy() != ::gettid());
        copy.add("added meanwhile"); // on top: a merge against the text before it lands above it
        gate.release();

        const QString expected = entry("added meanwhile") + QString::fromUtf8(theirs + old);
        QTRY_COMPARE(copy.doc.text().toString(), expected);
        QTRY_COMPARE(notices.size(), 1);
        QVERIFY(notices[0][0].toString().startsWith("1 entry from the sync conflict copy"));
        QVERIFY(!QFileInfo::exists(copyPath));
        QCOMPARE(QDir(state()).entryList({"*.folded-*"}, QDir::Files).size(), 1);
        QCOMPARE(copy.save(), JournalKeeper::Outcome::Saved);
        QCOMPARE(QString::fromUtf8(readAll(journal())), expected);
    }

    // A save that keeps the window open (the session manager's save): the
    // document, the file and the log then describe the same text, so typing
    // after it is restored where it was typed, and nothing is lost at the
    // next close.
    void aSaveThatStaysOpenKeepsDocumentFileAndLogInStep_data()
    {
        QTest::addColumn<bool>("merge");
        QTest::newRow("merged with another copy's entry") << true;
        QTest::newRow("saved as a copy") << false;
    }
    void aSaveThatStaysOpenKeepsDocumentFileAndLogInStep()
    {
        QFETCH(bool, merge);
        auto a = start();
        auto b = start();
        a->add("from A");
        if (merge) {
            b->add("from B");
            QCOMPARE(b->save(), JournalKeeper::Outcome::Saved);
        } else {
            b.reset();
            writeAll(journal(), "theirs\r\n");
        }
        QCOMPARE(a->save(true), JournalKeeper::Outcome::Saved);
        const QString expected =
            merge ? entry("from A") + entry("from B") + "old\r\n" : entry("from A") + "old\r\n";
        QCOMPARE(a->doc.text().toString(), expected);
        a->type(a->doc.length(), "typed");
        a->add("later");
        const QString shown = a->doc.text().toString();
        a.reset(); // a crash

        auto next = start();
        QCOMPARE(next->questions.asked.size(), 1);
        if (merge) {
            QCOMPARE(next->doc.text().toString(), shown);
            QCOMPARE(next->save(), JournalKeeper::Outcome::Saved);
            QCOMPARE(QString::fromUtf8(readAll(journal())), shown);
        } else {
            // Logged over the copy: the entry goes on top of the journal, the
            // typing into a file beside it.
            QVERIFY(next->doc.text().toString().startsWith(entry("later") + "theirs"));
            QCOMPARE(besideJournal("*.recovered-*").size(), 1);
        }
    }

    // The threads that watch a mapped journal's lease, read a large journal
    // and sum a large save only save time: where no thread may start (a limit
    // on processes, a full pids cgroup), the journal is still read, merged and
    // saved.
    void aLargeJournalIsKeptWhenNoThreadMayStart_data()
    {
        QTest::addColumn<bool>("fromTheStart");
        QTest::newRow("from the start") << true;
        QTest::newRow("from the close on") << false;
    }
    void aLargeJournalIsKeptWhenNoThreadMayStart()
    {
        QFETCH(bool, fromTheStart);
        const passwd *nobody = ::getpwnam("nobody");
        if (::geteuid() != 0 || !nobody)
            QSKIP("needs root to run a copy as another user under a thread limit");
        const QByteArray old = QByteArray("a line of the journal\r\n").repeated(400000);
        writeAll(journal(), old);
        QVERIFY(QDir().mkpath(state()));
        for (const QString &path : {m_dir->path(), state(), journal()})
            QCOMPARE(::chown(QFile::encodeName(path), nobody->pw_uid, nobody->pw_gid), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            const rlimit none{1, 1};
            if (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0 ||
                (fromTheStart && ::setrlimit(RLIMIT_NPROC, &none) != 0))
                ::_exit(2);
            Copy copy(journal(), state());
            try {
                if (!copy.open().ok() || copy.doc.length() != old.size())
                    ::_exit(8);
            } catch (...) {
                ::_exit(9);
            }
            copy.add("ours");
            // Another copy saved its entry meanwhile: the close reads the
            // file again to merge.
            const QByteArray theirs = entry("theirs").toUtf8() + old;
            QFile other(journal() + ".new");
            if (!other.open(QIODevice::WriteOnly) || other.write(theirs) != theirs.size())
                ::_exit(3);
            other.close();
            if (::rename(QFile::encodeName(journal() + ".new"), QFile::encodeName(journal())) != 0)
                ::_exit(4);
            if (::setrlimit(RLIMIT_NPROC, &none) != 0)
                ::_exit(5);
            try {
                ::_exit(copy.save() == JournalKeeper::Outcome::Saved ? 0 : 6);
            } catch (...) {
                ::_exit(7);
            }
        }
        int status = 0;
        QCOMPARE(::waitpid(pid, &status, 0), pid);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
        QCOMPARE(readAll(journal()), (entry("ours") + entry("theirs")).toUtf8() + old);
    }

    // Another program rewrote the journal in place, same size, and put the
    // modification time back: it is still noticed.
    void anEditThatPutsTheTimeBackIsNoticed()
    {
        auto copy = start();
        copy->add("mine");
        struct stat before {
        };
        QVERIFY(::stat(QFile::encodeName(journal()).constData(), &before) == 0);
        QTest::qWait(20);
        {
            QFile f(journal());
            QVERIFY(f.open(QIODevice::ReadWrite));
            f.write("OLD\r\n");
        }
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(journal()).constData(), times, 0) == 0);
        copy->questions.conflictAnswer = journal::KeeperQuestions::Conflict::Cancel;
        QCOMPARE(copy->save(), JournalKeeper::Outcome::Cancelled);
        QCOMPARE(copy->questions.asked.size(), 1);
        QCOMPARE(readAll(journal()), QByteArray("OLD\r\n"));
    }

    // The window stopped (Ctrl+Z, a debugger) for longer than the kernel
    // waits for the lease on its journal, while another program empties it,
    // cuts it short or adds to it. The text keeps its length and what the
    // file still holds, what was lost reads as U+FFFD, whatever was typed
    // stays where it was, the text's counts hold, and the close asks.
    void aJournalChangedPastItsLeaseKeepsTheTextWhole_data()
    {
        QTest::addColumn<qint64>("cutTo");   // -1: added to
        QTest::addColumn<qsizetype>("kept"); // code units of the journal kept; -1: all
        // Lines of 32 bytes, 27 code units: "line 0000000 café € 😀xxx\r\n".
        const qint64 line = 100000;
        QTest::newRow("emptied") << qint64(0) << qsizetype(0);
        QTest::newRow("cut inside a character") << 32 * line + 20 << 27 * line + 18;
        QTest::newRow("cut between CR and LF") << 32 * line + 31 << 27 * line + 25;
        QTest::newRow("added to") << qint64(-1) << qsizetype(-1);
    }
    void aJournalChangedPastItsLeaseKeepsTheTextWhole()
    {
        QFETCH(qint64, cutTo);
        QFETCH(qsizetype, kept);
        const ShortLeaseBreak shortBreak;
        if (!shortBreak.isSet())
            QSKIP(ShortLeaseBreak::kCannot);
        QByteArray bytes;
        for (int i = 0; i < 160000; ++i) // 5 MB: shown from the file's pages
            bytes += QStringLiteral("line %1 café € 😀xxx\r\n").arg(i, 7, 10, QChar(u'0')).toUtf8();
        writeAll(journal(), bytes);
        {
            QFile file(journal());
            QVERIFY(file.open(QIODevice::ReadOnly));
            if (!textio::LeasedMapping::guards(file.handle()))
                QSKIP("the temporary folder's file system takes no lease that guards a journal: "
                      "journals there are read, never mapped");
        }
        const QString original = QString::fromUtf8(bytes);
        const qsizetype typedAt = 27 * 150000;
        auto copy = start();
        copy->type(typedAt, "typed below\r\n");
        copy->type(0, "typed above\r\n");
        QSignalSpy reset(&copy->doc, &JournalDocument::reset);
        {
            const auto stopped = textio::LeasedMapping::holdLeaseBreaks();
            QVERIFY(changeFileAsAnotherProgram(journal(), cutTo));
        }
        const QChar lost = QChar::ReplacementCharacter;
        const QString expected = kept < 0 ? "typed above\r\n" + original.left(typedAt) +
                                                "typed below\r\n" + original.mid(typedAt)
                                          : "typed above\r\n" + original.left(kept) +
                                                QString(typedAt - kept, lost) + "typed below\r\n" +
                                                QString(original.size() - typedAt, lost);
        QTRY_COMPARE(reset.count(), kept < 0 ? 0 : 1);
        QCOMPARE(copy->doc.text().lostLoadedBytes(), kept >= 0);
        const text::TextBuffer &text = copy->doc.text();
        QCOMPARE(text.toString(), expected);
        const text::TextBuffer fresh(expected);
        QCOMPARE(text.lineCount(), fresh.lineCount());
        for (qsizetype line = 0; line < fresh.lineCount(); line += 997)
            QCOMPARE(text.lineStart(line), fresh.lineStart(line));
        QCOMPARE(text.find(u"typed below", 0, text.length(), Qt::CaseSensitive),
                 expected.indexOf(u"typed below"));
        QCOMPARE(text.find(u"café € 😀xxx\r\ntyped", 0, text.length(), Qt::CaseSensitive),
                 expected.indexOf(u"café € 😀xxx\r\ntyped"));

        const QByteArray left = readAll(journal());
        QCOMPARE(copy->save(), JournalKeeper::Outcome::Saved);
        QCOMPARE(copy->questions.asked.size(), 1);
        QCOMPARE(readAll(journal()), left);
        const QStringList copies = besideJournal("JotterBloom.conflict-*.txt");
        QCOMPARE(copies.size(), 1);
        QCOMPARE(readAll(m_dir->filePath(copies.front())), expected.toUtf8());
    }

    // A crash after the new journal took its place but before the log went:
    // the log says what was saved, and the next start recognises it.
    void aCrashRightAfterTheSaveOffersNothingAgain()
    {
        auto copy = start();
        copy->add("saved");
        copy->type(copy->doc.length(), "typed");
        copy->keeper.syncLog();
        const QString log = copy->keeper.logPath();
        const QByteArray logBytes = readAll(log);
        QCOMPARE(copy->save(), JournalKeeper::Outcome::Saved);
        QVERIFY(!QFile::exists(log));
        copy.reset();
        // The log as a crash between the rename and its removal leaves it:
        // its changes, then the save's mark.
        writeAll(log, logBytes);
        journal::RecoveredChanges left;
        auto leftLog = journal::RecoveryLog::claimLeft(log, left);
        QVERIFY(leftLog);
        textio::FileChecksum sum; // as the file's version is summed
        sum.add(readAll(journal()));
        QVERIFY(leftLog->markSaved({readAll(journal()).size(), sum.value()}));
        leftLog.reset();

        auto next = start();
        QVERIFY(next->questions.asked.isEmpty());
        QVERIFY(next->questions.told.isEmpty());
        QVERIFY(besideJournal("*.recovered-*").isEmpty());
        QCOMPARE(next->doc.text().toString(), entry("saved") + "old\r\ntyped");
        QVERIFY(!QFile::exists(log) || next->keeper.logPath() == log);
    }

    // A restore killed part way: the log is whole, and the next start gives
    // back every change.
    void aRestoreCutShortLosesNothing()
    {
        {
            auto crashed = start();
            for (int i = 0; i < 3000; ++i)
                crashed->add(QStringLiteral("note %1").arg(i));
        }
        const pid_t pid = ::fork();
        if (pid == 0) {
            Copy copy(journal(), state());
            copy.questions.onProgress = [](qint64 done, qint64) {
                if (done > 1500)
                    ::_exit(9); // as a kill would end it
            };
            (void)copy.open();
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 9);
        auto next = start();
        QCOMPARE(next->questions.asked.size(), 1);
        const QString text = next->doc.text().toString();
        QVERIFY(text.startsWith(entry("note 2999")));
        QVERIFY(text.endsWith(entry("note 0") + "old\r\n"));
        QCOMPARE(text.count("\r\nnote "), 3000);
    }

    // Restored typing undoes in pieces a person reads (a line at a time),
    // not one character per step.
    void restoredTypingUndoesInPieces()
    {
        {
            auto crashed = start();
            crashed->type(crashed->doc.length(), "first line\r\nsecond line");
        }
        auto next = start();
        QCOMPARE(next->doc.text().toString(), "old\r\nfirst line\r\nsecond line");
        QVERIFY(next->doc.undo());
        QCOMPARE(next->doc.text().toString(), "old\r\nfirst line\r\n");
        QVERIFY(next->doc.undo());
        QCOMPARE(next->doc.text().toString(), "old\r\n");
    }

    // Changes that cannot be applied and cannot be written beside the
    // journal: the user is told, and the log is kept where it says.
    void aRestoreThatCannotWriteItsFileKeepsTheLog()
    {
        {
            auto crashed = start();
            crashed->type(crashed->doc.length(), "typed");
        }
        writeAll(journal(), "changed elsewhere\r\n");
        const ImmutableFolder folder(m_dir->path());
        if (!folder.isSet())
            QSKIP("chattr +i is not available here");
        auto next = start();
        QCOMPARE(next->questions.told.size(), 1);
        const QString told = next->questions.told.first();
        QVERIFY(told.contains("could not be saved beside the journal"));
        const QString kept = told.section(" are kept in ", 1).chopped(1);
        QVERIFY(journal::readRecoveryLog(readAll(kept)).changes.size() == 5);
        next.reset();
        QVERIFY(QFile::exists(kept)); // never removed by a later start
        auto later = start();
        QVERIFY(QFile::exists(kept));
    }

    // A left log in a state folder where nothing can be renamed: whatever
    // the answer, its changes stay (restored and carried on, or left for
    // the next start), never emptied.
    void aLeftLogThatCannotBeRenamedIsNeverEmptied_data()
    {
        QTest::addColumn<bool>("restore");
        QTest::newRow("restored") << true;
        QTest::newRow("declined") << false;
    }
    void aLeftLogThatCannotBeRenamedIsNeverEmptied()
    {
        QFETCH(bool, restore);
        QString log;
        {
            auto crashed = start();
            crashed->add("kept");
            log = crashed->keeper.logPath();
        }
        const QByteArray before = readAll(log);
        {
            const ImmutableFolder folder(state());
            if (!folder.isSet())
                QSKIP("chattr +i is not available here");
            Copy next(journal(), state());
            next.questions.restore = restore;
            (void)next.open();
            QVERIFY(readAll(log).startsWith(before));
            QCOMPARE(next.doc.text().toString().contains("kept"), restore);
            if (restore) {
                next.add("more");
                QVERIFY(readAll(log).size() > before.size());
            }
        }
        auto after = start();
        QVERIFY(after->doc.text().toString().contains("kept"));
    }

    // A log that cannot be read whole is kept aside, never emptied, and the
    // user is told how much came back and where the log is.
    void aDamagedLogIsKeptAndReported_data()
    {
        QTest::addColumn<QByteArray>("damage");
        QTest::addColumn<int>("restored");
        QTest::addColumn<QString>("told");
        QTest::newRow("a bit in the second record") << QByteArray("second") << 1 << "damaged";
        QTest::newRow("a bit in the first record")
            << QByteArray("first") << 0 << "could not be read";
        QTest::newRow("a cut header") << QByteArray("header") << 0 << "could not be read";
        QTest::newRow("a newer version") << QByteArray("newer") << 0 << "newer version";
    }
    void aDamagedLogIsKeptAndReported()
    {
        QFETCH(QByteArray, damage);
        QFETCH(int, restored);
        QFETCH(QString, told);
        QString log;
        {
            auto crashed = start();
            crashed->add("one");
            crashed->add("two");
            crashed->add("three");
            log = crashed->keeper.logPath();
        }
        QByteArray bytes = readAll(log);
        // Record lines are ASCII; the text between them is UTF-8.
        const qsizetype first = bytes.indexOf("A 0 0 ");
        const qsizetype second = bytes.indexOf("A 0 0 ", first + 1);
        if (damage == "second")
            bytes[second + 20] = char(bytes[second + 20] ^ 1);
        else if (damage == "first")
            bytes[first + 20] = char(bytes[first + 20] ^ 1);
        else if (damage == "header")
            bytes.truncate(20);
        else
            bytes.replace("recovery log 3", "recovery log 7");
        writeAll(log, bytes);

        auto next = start();
        QCOMPARE(next->questions.asked.size(), restored > 0 ? 1 : 0);
        QCOMPARE(next->doc.text().toString().count("\r\none\r\n"), restored);
        QCOMPARE(next->questions.told.size(), 1);
        QVERIFY2(next->questions.told.first().contains(told),
                 qPrintable(next->questions.told.first()));
        const QStringList aside =
            QDir(state()).entryList({"*.damaged-*", "*.newer-*"}, QDir::Files);
        QCOMPARE(aside.size(), 1);
        QCOMPARE(readAll(QDir(state()).filePath(aside.first())), bytes);
        QVERIFY(next->questions.told.first().contains(aside.first()));
        QCOMPARE(next->save(), JournalKeeper::Outcome::Saved);
        QCOMPARE(QDir(state()).entryList({"*.damaged-*", "*.newer-*"}, QDir::Files), aside);
    }

    // Everything the keeper makes, whatever the umask, is as private as a
    // private journal: the state folder 0700, its logs, lock and kept logs
    // 0600, the copy saved beside the journal 0600.
    void everyFileMadeIsAsPrivateAsThePrivateJournal()
    {
        const mode_t umaskBefore = ::umask(0);
        const auto restore = qScopeGuard([umaskBefore] { ::umask(umaskBefore); });
        QCOMPARE(::chmod(QFile::encodeName(journal()).constData(), 0600), 0);
        QString log;
        {
            auto crashed = start();
            crashed->add("one");
            crashed->add("two");
            log = crashed->keeper.logPath();
        }
        QByteArray bytes = readAll(log);
        const qsizetype second = bytes.indexOf("A 0 0 ", bytes.indexOf("A 0 0 ") + 1);
        bytes[second + 20] = char(bytes[second + 20] ^ 1); // kept aside as damaged
        writeAll(log, bytes);
        auto next = start();
        writeAll(journal(), "theirs\r\n"); // the close saves a copy beside
        QCOMPARE(next->save(), JournalKeeper::Outcome::Saved);
        QCOMPARE(QFileInfo(state()).permissions() & 0x0077, QFile::Permissions());
        const QStringList made = QDir(state()).entryList(QDir::Files | QDir::System | QDir::Hidden);
        QVERIFY(made.size() >= 2); // the lock and the damaged log at least
        const QStringList copies = besideJournal("JotterBloom.conflict-*");
        QCOMPARE(copies.size(), 1);
        QStringList files;
        for (const QString &name : made)
            files << QDir(state()).filePath(name);
        files << m_dir->filePath(copies.first());
        for (const QString &file : files)
            QVERIFY2((QFileInfo(file).permissions() & 0x0077) == 0, qPrintable(file));
    }

    // A copy made in a setgid folder does not take the folder's group: it
    // has the journal's, so the folder's group cannot read it.
    void aCopyHasTheJournalsGroupAndMode()
    {
        const QByteArray folder = QFile::encodeName(m_dir->path());
        if (::geteuid() != 0 || ::chown(folder.constData(), 0, 1234) != 0)
            QSKIP("giving a folder to another group needs root");
        QCOMPARE(::chmod(folder.constData(), 02770), 0);
        const QByteArray name = QFile::encodeName(journal());
        QCOMPARE(::chown(name.constData(), 0, 0), 0);
        QCOMPARE(::chmod(name.constData(), 0640), 0);
        auto copy = start();
        copy->add("mine");
        writeAll(journal(), "theirs\r\n");
        QCOMPARE(copy->save(), JournalKeeper::Outcome::Saved);
        const QStringList copies = besideJournal("JotterBloom.conflict-*");
        QCOMPARE(copies.size(), 1);
        struct stat st {
        };
        QCOMPARE(::stat(QFile::encodeName(m_dir->filePath(copies.first())).constData(), &st), 0);
        QCOMPARE(st.st_gid, gid_t(0));
        QCOMPARE(st.st_mode & 07777, mode_t(0640));
    }

    // A state folder that fills up: the user is told once, the log keeps
    // only whole records, and once there is room again the log is mended,
    // so a crash after it loses nothing.
    void aFullStateFolderIsToldAndMended()
    {
        FullFilesystem full(state(), QStringLiteral("64k"));
        if (!full.mounted())
            QSKIP("mounting a tmpfs needs root");
        auto copy = start();
        QSignalSpy notices(&copy->keeper, &JournalKeeper::notice);
        writeAll(state() + "/filler", QByteArray(60 * 1024, 'f'));
        for (int i = 0; i < 30; ++i)
            copy->add(QStringLiteral("note %1 ").arg(i) + QString(200, u'n'));
        QCOMPARE(notices.size(), 1);
        QVERIFY(QFile::remove(state() + "/filler"));
        QTRY_VERIFY_WITH_TIMEOUT(
            journal::readRecoveryLog(readAll(copy->keeper.logPath())).snapshot.has_value(), 5000);
        copy->add("after the room came back");
        const QString shown = copy->doc.text().toString();
        copy.reset();
        auto next = start();
        QCOMPARE(next->doc.text().toString(), shown);
    }

    // A state folder that cannot be made at all: told once, the journal
    // itself is still saved.
    void anUnusableStateFolderIsTold()
    {
        writeAll(state(), "a file where the folder should be");
        Copy *copy = new Copy(journal(), state());
        const std::unique_ptr<Copy> owner(copy);
        QSignalSpy notices(&copy->keeper, &JournalKeeper::notice);
        QVERIFY(copy->open().ok());
        copy->add("still saved");
        copy->add("and this");
        QTRY_COMPARE(notices.size(), 1);
        QCOMPARE(copy->save(), JournalKeeper::Outcome::Saved);
        QVERIFY(readAll(journal()).contains("and this"));
    }

    // Entries two copies added on top merge whatever the journal's encoding
    // and line breaks: the text is compared, not the bytes.
    // A journal closed as it was read is left alone (the same file, its time
    // as it was); one the program reads by converting it, or changes in any
    // way, is written.
    void aJournalClosedAsItWasReadIsLeftAlone_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("written");
        const QByteArray utf8("caf\xc3\xa9\r\nold\r\n");
        QTest::newRow("as saved") << utf8 << "" << false;
        QTest::newRow("empty") << QByteArray() << "" << false;
        QTest::newRow("LF only") << QByteArray("old\n") << "" << true;
        QTest::newRow("Windows-1252") << QByteArray("caf\xe9\r\n") << "" << true;
        QTest::newRow("byte-order mark") << QByteArray("\xef\xbb\xbfold\r\n") << "" << true;
        QTest::newRow("a note added") << utf8 << "add" << true;
        QTest::newRow("typed") << utf8 << "type" << true;
        QTest::newRow("handed over") << utf8 << "hand over" << true;
        QTest::newRow("saved staying open, then typed") << utf8 << "save, type" << true;
        QTest::newRow("saved staying open") << utf8 << "save" << false;
        // A log mended after a failure holds the whole text and no change
        // after it: restoring it replaces the text without an edit.
        QTest::newRow("restored from a snapshot") << utf8 << "snapshot" << true;
    }
    void aJournalClosedAsItWasReadIsLeftAlone()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, change);
        QFETCH(bool, written);
        writeAll(journal(), bytes);
        const struct timespec longAgo[2] = {{1000000000, 0}, {1000000000, 0}};
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(journal()), longAgo, 0), 0);
        struct stat before {
        };
        QCOMPARE(::stat(QFile::encodeName(journal()), &before), 0);
        if (change == "snapshot") {
            QString left;
            {
                auto crashed = start();
                crashed->type(0, "x");
                left = crashed->keeper.logPath();
            }
            journal::RecoveredChanges ignored;
            auto log = journal::RecoveryLog::claimLeft(left, ignored);
            QVERIFY(log);
            QVERIFY(log->rewriteAsSnapshot(ignored.loaded,
                                           text::TextBuffer(u"typed before the crash\r\n")));
        }
        auto copy = start();
        const QString shown = copy->doc.text().toString();
        if (change.startsWith("save"))
            QCOMPARE(copy->save(true), JournalKeeper::Outcome::Saved);
        if (change == "add")
            copy->add("note");
        else if (change.endsWith("type"))
            copy->type(0, "x");
        else if (change == "hand over")
            QVERIFY(copy->keeper.addHandedOverEntry(entry("handed"), "id"));
        QCOMPARE(copy->save(), JournalKeeper::Outcome::Saved);
        struct stat after {
        };
        QCOMPARE(::stat(QFile::encodeName(journal()), &after), 0);
        QCOMPARE(after.st_ino != before.st_ino || after.st_mtim.tv_sec != before.st_mtim.tv_sec,
                 written);
        QCOMPARE(QString::fromUtf8(readAll(journal())), copy->doc.text().toString());
        if (change.isEmpty())
            QCOMPARE(copy->doc.text().toString(), shown);
        if (change == "snapshot")
            QCOMPARE(readAll(journal()), "typed before the crash\r\n");
        QVERIFY(logs().isEmpty());
    }

    void entriesMergeInEveryJournalTheProgramReads_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("LF only") << QByteArray("old\nlines\n");
        QTest::newRow("Windows-1252") << QByteArray("caf\xe9\r\n");
        QTest::newRow("UTF-16") << QByteArray("\xff\xfeo\0l\0d\0\r\0\n\0", 12);
        QTest::newRow("byte-order mark") << QByteArray("\xef\xbb\xbfold\r\n");
    }
    void entriesMergeInEveryJournalTheProgramReads()
    {
        QFETCH(QByteArray, bytes);
        writeAll(journal(), bytes);
        auto a = start();
        auto b = start();
        const QString old = a->doc.text().toString();
        a->add("from A");
        b->add("from B");
        QCOMPARE(b->save(), JournalKeeper::Outcome::Saved);
        QCOMPARE(a->save(), JournalKeeper::Outcome::Saved);
        QVERIFY(a->questions.asked.isEmpty());
        QCOMPARE(QString::fromUtf8(readAll(journal())), entry("from A") + entry("from B") + old);
    }
};

QTEST_GUILESS_MAIN(JournalKeeperTest)
#include "tst_journalkeeper.moc"
