#include "journal/journallock.h"
#include "journal/openjournal.h"
#include "journal/statefiles.h"
#include "support/filebytes.h"
#include "textio/filelock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/wait.h>
#include <unistd.h>

using journal::JournalLock;
using journal::OpenedJournal;
using journal::StateFiles;
using journal::WithoutLock;

class OpenJournalTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    StateFiles files() const
    {
        return StateFiles(m_dir->filePath("JotterBloom.txt"), m_dir->filePath("state"));
    }

private slots:
    void init() { m_dir = std::make_unique<QTemporaryDir>(); }

    // What stands at the journal's path: nothing is no journal and no
    // failure; a file is read with its version; anything else is reported.
    void whatStandsThereIsRead_data()
    {
        QTest::addColumn<QString>("there");
        QTest::addColumn<bool>("read");
        QTest::addColumn<bool>("text");
        QTest::newRow("nothing") << "" << true << false;
        QTest::newRow("a journal") << "file" << true << true;
        QTest::newRow("a folder") << "folder" << false << false;
    }
    void whatStandsThereIsRead()
    {
        QFETCH(QString, there);
        QFETCH(bool, read);
        QFETCH(bool, text);
        const QString journal = files().notesFile();
        if (there == "file")
            writeAll(journal, "v 2026-12-15 v\r\n");
        else if (there == "folder")
            QVERIFY(QDir().mkpath(journal));
        JournalLock lock;
        const OpenedJournal opened = openJournal(files(), lock, WithoutLock::Stop);
        QVERIFY(opened.locked.ok());
        QCOMPARE(opened.read.ok(), read);
        QCOMPARE(opened.text.has_value(), text);
        QCOMPARE(opened.version.has_value(), text);
        if (text) {
            QCOMPARE(opened.text->toString(), QString("v 2026-12-15 v\r\n"));
            QCOMPARE(opened.version->size, 16);
        }
    }

    // The caller goes on under the lock: no other copy can save meanwhile.
    void theLockIsHeldOnReturn()
    {
        JournalLock lock;
        QVERIFY(openJournal(files(), lock, WithoutLock::Stop).read.ok());
        textio::FileLock other;
        QVERIFY(!other.tryLock(files().lockPath()));
        lock.unlock();
        QVERIFY(other.tryLock(files().lockPath()));
    }

    // Another account (a state folder of its own) in another process cannot
    // save while this one holds the journal: both lock the journal's folder.
    // No lock file is left beside the journal for a sync engine to carry.
    void anotherAccountWaitsForTheLock()
    {
        writeAll(files().notesFile(), "v 2026-12-15 v\r\n");
        JournalLock lock;
        QVERIFY(journal::lockJournal(lock, files()).ok());
        // The other account's copy, with the folder the journal names.
        const auto otherAccountLocks = [&] {
            const pid_t child = ::fork();
            if (child == 0) {
                const StateFiles theirs(m_dir->filePath("./JotterBloom.txt"),
                                        m_dir->filePath("other-account"));
                textio::FileLock folder;
                // Without the wait: only whether the folder is free now.
                ::_exit(folder.tryLock(QFileInfo(theirs.notesFile()).absolutePath()) ? 0 : 1);
            }
            int status = 0;
            ::waitpid(child, &status, 0);
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        };
        QVERIFY(!otherAccountLocks());
        QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList{"JotterBloom.txt"});
        lock.unlock();
        QVERIFY(otherAccountLocks());

        // And the other account's lockJournal takes it once it is free.
        const StateFiles theirs(files().notesFile(), m_dir->filePath("other-account"));
        JournalLock second;
        QVERIFY(journal::lockJournal(second, theirs).ok());
        QVERIFY(!otherAccountLocks());
    }

    // Before the journal is read, a staging copy that is no save of this
    // journal's is put aside, told, and never applied.
    void aStrayStagingCopyIsPutAsideBeforeTheRead()
    {
        const QString journal = files().notesFile();
        writeAll(journal, "the journal\r\n");
        QVERIFY(QDir().mkpath(files().stateDir()));
        writeAll(files().stagingPath(), "not a save at all");
        JournalLock lock;
        const OpenedJournal opened = openJournal(files(), lock, WithoutLock::Open);
        QCOMPARE(opened.text->toString(), QString("the journal\r\n"));
        QVERIFY(opened.told.contains("It was not applied"));
        QVERIFY(!QFile::exists(files().stagingPath()));
        QCOMPARE(QDir(files().stateDir()).entryList({"*.rewrite.untrusted-*"}).size(), 1);
    }
};

QTEST_GUILESS_MAIN(OpenJournalTest)
#include "tst_openjournal.moc"
