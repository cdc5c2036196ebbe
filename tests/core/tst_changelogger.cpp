#include "journal/changelogger.h"
#include "journal/journalstate.h"
#include "support/filebytes.h"
#include "text/journaldocument.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include <sys/resource.h>

using journal::ChangeLogger;
using journal::LoggedChange;
using journal::StateFiles;

namespace
{

LoggedChange typed(qsizetype at, const QString &text)
{
    return {false, {at, QString(), text}, {}};
}

} // namespace

class ChangeLoggerTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    text::JournalDocument m_doc;
    journal::JournalState m_state;
    StateFiles files() const
    {
        return StateFiles(m_dir->filePath("JotterBloom.txt"), m_dir->filePath("state"));
    }

private slots:
    void init() { m_dir = std::make_unique<QTemporaryDir>(); }

    // Each copy of the program on a journal takes the first free log.
    void everyCopyHasALogOfItsOwn()
    {
        ChangeLogger first(m_doc, m_state, files());
        ChangeLogger second(m_doc, m_state, files());
        first.start();
        second.start();
        QCOMPARE(first.path(), files().logPath(0));
        QCOMPARE(second.path(), files().logPath(1));
        QVERIFY(first.log(typed(0, "a"), false));
        QVERIFY(second.log({true, {0, QString(), "entry\r\n"}, "id-1"}, true));
        const auto back = journal::readRecoveryLog(readAll(second.path()));
        QVERIFY(back.changes.size() == 1 && back.changes[0].handover == "id-1");
    }

    // A log that cannot be written is told once, however many changes miss
    // it, and is mended by the whole text once the room is back; a save
    // removes it, and a window that stays open begins a new one.
    void aBrokenLogIsToldOnceAndMended()
    {
        writeAll(files().stateDir(), "a file where the folder should be");
        ChangeLogger logger(m_doc, m_state, files());
        QSignalSpy notices(&logger, &ChangeLogger::notice);
        logger.start();
        QVERIFY(m_doc.replace(0, 0, u"kept\r\n", text::JournalDocument::Origin::Typing));
        QVERIFY(!logger.log(typed(0, "kept\r\n"), false));
        QVERIFY(!logger.log(typed(0, "x"), true));
        QVERIFY(!logger.mend()); // as the retry finds it, still without room
        QCOMPARE(notices.size(), 1);
        QVERIFY(!logger.holdsEveryChange());

        QVERIFY(QFile::remove(files().stateDir()));
        QTRY_VERIFY_WITH_TIMEOUT(logger.holdsEveryChange(), 5000);
        const auto back = journal::readRecoveryLog(readAll(logger.path()));
        QVERIFY(back.snapshot);
        QCOMPARE(back.snapshot->toString(), QString("kept\r\n"));

        const QString first = logger.path();
        logger.journalSaved(false);
        QVERIFY(!QFile::exists(first));
        QVERIFY(!logger.hasLog());
        logger.journalSaved(true);
        QCOMPARE(logger.path(), first);
        QVERIFY(logger.holdsEveryChange());
    }

    // A snapshot written in the background takes the log's place with every
    // change logged while it was written; whatever overtakes it (a save, a
    // mend in one step, the end of the run) drops it, and its file with it.
    void aSnapshotWrittenMeanwhileHoldsEveryChange_data()
    {
        QTest::addColumn<QString>("meanwhile");
        QTest::newRow("typing") << "typing";
        QTest::newRow("a save") << "save";
        QTest::newRow("a mend in one step") << "mend";
        QTest::newRow("the end of the run") << "end";
    }
    void aSnapshotWrittenMeanwhileHoldsEveryChange()
    {
        QFETCH(QString, meanwhile);
        using Origin = text::JournalDocument::Origin;
        m_doc.load(
            text::TextBuffer(QStringLiteral("old text of a large journal\r\n").repeated(100000)));
        auto logger = std::make_unique<ChangeLogger>(m_doc, m_state, files());
        logger->start();
        QVERIFY(m_doc.replace(0, 0, u"merged\r\n", Origin::Merge));
        logger->mendInBackground();
        for (const QString &key : {QStringLiteral("a"), QStringLiteral("b")}) {
            const qsizetype at = m_doc.length();
            QVERIFY(m_doc.replace(at, 0, key, Origin::Typing));
            QVERIFY(logger->log(typed(at, key), false));
        }
        const QString path = logger->path();
        // What a restore would make of the log: empty without a snapshot.
        const auto restored = [&] {
            auto back = journal::readRecoveryLog(readAll(path));
            if (!back.snapshot)
                return QString();
            for (const LoggedChange &c : back.changes) {
                back.snapshot->remove(c.edit.pos, c.edit.removed.size());
                back.snapshot->insert(c.edit.pos, c.edit.inserted);
            }
            return back.snapshot->toString();
        };
        if (meanwhile == "typing") {
            QTRY_VERIFY_WITH_TIMEOUT(!restored().isEmpty(), 10000);
            QCOMPARE(restored(), m_doc.text().toString());
            QVERIFY(logger->holdsEveryChange());
        } else if (meanwhile == "save") {
            logger->journalSaved(true);
            QVERIFY(!journal::readRecoveryLog(readAll(path)).holdsChanges());
        } else if (meanwhile == "mend") {
            QVERIFY(logger->mend());
            QCOMPARE(restored(), m_doc.text().toString());
        }
        logger.reset(); // waits for the snapshot's thread
        QCOMPARE(QDir(files().stateDir()).entryList({"*.new-*"}, QDir::Files), QStringList());
    }

    // A snapshot that finds no room (a full state folder: here a file size
    // limit the log's records stay under) leaves the log as it was, and the
    // log goes on taking every key; once there is room the snapshot is
    // written after all.
    void aSnapshotWithoutRoomLeavesTheLogGoing()
    {
        using Origin = text::JournalDocument::Origin;
        m_doc.load(
            text::TextBuffer(QStringLiteral("old text of a large journal\r\n").repeated(100000)));
        ChangeLogger logger(m_doc, m_state, files());
        QSignalSpy notices(&logger, &ChangeLogger::notice);
        logger.start();
        const auto type = [&](const QString &key) {
            const qsizetype at = m_doc.length();
            return m_doc.replace(at, 0, key, Origin::Typing) && logger.log(typed(at, key), true);
        };
        QVERIFY(type("before"));

        const auto oldXfsz = std::signal(SIGXFSZ, SIG_IGN);
        rlimit oldLimit{};
        QVERIFY(::getrlimit(RLIMIT_FSIZE, &oldLimit) == 0);
        rlimit limit = oldLimit;
        limit.rlim_cur = 1 << 20;
        QVERIFY(::setrlimit(RLIMIT_FSIZE, &limit) == 0);
        const auto restoreLimit = [&] {
            ::setrlimit(RLIMIT_FSIZE, &oldLimit);
            std::signal(SIGXFSZ, oldXfsz);
        };
        auto lift = qScopeGuard(restoreLimit);
        QVERIFY(m_doc.replace(0, 0, u"merged\r\n", Origin::Merge));
        logger.mendInBackground();
        QTRY_VERIFY_WITH_TIMEOUT(!logger.isSnapshotting(), 10000);
        QVERIFY(type("after"));
        QVERIFY(logger.holdsEveryChange());
        const auto back = journal::readRecoveryLog(readAll(logger.path()));
        QVERIFY(!back.snapshot);
        QCOMPARE(back.changes.size(), size_t(2));
        QCOMPARE(back.changes[1].edit.inserted, QString("after"));
        QCOMPARE(QDir(files().stateDir()).entryList({"*.new-*"}, QDir::Files), QStringList());
        QCOMPARE(notices.size(), 0);

        lift.dismiss();
        restoreLimit();
        QTRY_VERIFY_WITH_TIMEOUT(journal::readRecoveryLog(readAll(logger.path())).snapshot, 10000);
        auto mended = journal::readRecoveryLog(readAll(logger.path()));
        QCOMPARE(mended.snapshot->toString(), m_doc.text().toString());
    }

    // Without a state folder nothing is logged and nothing is told.
    void withoutAStateFolderNothingIsKept()
    {
        ChangeLogger logger(m_doc, m_state, StateFiles(m_dir->filePath("JotterBloom.txt"), {}));
        QSignalSpy notices(&logger, &ChangeLogger::notice);
        logger.start();
        QVERIFY(!logger.log(typed(0, "x"), true));
        QVERIFY(!logger.hasLog());
        QCOMPARE(notices.size(), 0);
    }
};

QTEST_GUILESS_MAIN(ChangeLoggerTest)
#include "tst_changelogger.moc"
