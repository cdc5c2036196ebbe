#include "journal/changelogger.h"
#include "journal/leftlogs.h"
#include "support/fakequestions.h"
#include "support/filebytes.h"
#include "support/loadedjournal.h"
#include "support/oldlogs.h"
#include "text/journaldocument.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

using journal::LoggedChange;
using journal::RecoveryLog;
using journal::StateFiles;

namespace
{

const QString kEntry = QStringLiteral("v 2026-12-15 v\r\n\r\nnote\r\n");

} // namespace

class LeftLogsTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    StateFiles files() const
    {
        return StateFiles(m_dir.filePath("JotterBloom.txt"), m_dir.filePath("state"));
    }

private slots:
    // A left log: restored where it meets the text it was made on, its
    // entries alone on top of a journal changed since (the rest saved
    // beside it), kept aside when declined, dropped when the journal holds
    // it already. What was restored is returned, not guessed later.
    void aLeftLogIsOfferedBack_data()
    {
        QTest::addColumn<QString>("left");
        QTest::addColumn<bool>("restore");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<qsizetype>("entries");
        QTest::addColumn<bool>("onlyEntries");
        QTest::addColumn<QString>("aside"); // a file kept aside in the state folder or beside
        const QString typed = kEntry + QStringLiteral("old!\r\n");
        QTest::newRow("onto the version loaded")
            << "same" << true << typed << kEntry.size() << false << "";
        QTest::newRow("declined") << "same" << false << "old\r\n"
                                  << qsizetype(0) << true << "state/*.declined-*";
        QTest::newRow("the journal changed since")
            << "other" << true << kEntry + "old\r\n"
            << kEntry.size() << true << "JotterBloom.recovered-*.txt";
        QTest::newRow("saved just before the crash") << "saved" << true << "old\r\n"
                                                     << qsizetype(0) << true << "";
    }
    void aLeftLogIsOfferedBack()
    {
        QFETCH(QString, left);
        QFETCH(bool, restore);
        QFETCH(QString, shown);
        QFETCH(qsizetype, entries);
        QFETCH(bool, onlyEntries);
        QFETCH(QString, aside);
        LoadedJournal j;
        QVERIFY(j.load("old\r\n"));
        const journal::NotesVersion version = *j.state.loaded;
        {
            journal::NotesVersion madeOn = version;
            if (left == "other")
                madeOn.size += 1;
            const auto log = RecoveryLog::create(j.files.logPath(), j.files.notesFile(), madeOn);
            QVERIFY(log);
            QVERIFY(log->append({true, {0, QString(), kEntry}, {}}, false));
            QVERIFY(log->append({false, {kEntry.size() + 3, QString(), "!"}, {}}, true));
            if (left == "saved")
                QVERIFY(log->markSaved({version.size, version.checksum}));
        }
        journal::ChangeLogger logger(j.doc, j.state, j.files);
        FakeQuestions questions;
        questions.restore = restore;
        const journal::UnsavedChanges restored =
            journal::LeftLogs(j.doc, j.state, j.files, logger).offer(questions);
        QCOMPARE(j.doc.text().toString(), shown);
        QCOMPARE(restored.any(), shown != "old\r\n");
        QCOMPARE(restored.entriesLength(), entries);
        QCOMPARE(restored.onlyEntries(), onlyEntries);
        QCOMPARE(questions.asked.size(), left == "saved" ? 0 : 1);
        const QFileInfo where(j.dir.filePath(aside));
        QCOMPARE(QDir(where.absolutePath()).entryList({where.fileName()}, QDir::Files).size(),
                 aside.isEmpty() ? 0 : 1);
        // A restored log goes on as this run's, or one with the whole text
        // takes its place; a declined or dropped one is gone from the logs.
        QCOMPARE(logger.holdsEveryChange(), restore && left != "saved");
        QCOMPARE(QFile::exists(j.files.logPath()), logger.hasLog());
    }

    // A log of each version restores, from its own bytes: the first names
    // the journal by the first checksum and has no snapshot, the second
    // holds UTF-16, the third the journal's own bytes. A log of an earlier
    // version is then written anew in this version's format, never carried
    // on with records its own version's rules would not read.
    void aLogOfEveryVersionRestores_data()
    {
        QTest::addColumn<int>("version");
        QTest::newRow("1") << 1;
        QTest::newRow("2") << 2;
        QTest::newRow("3") << 3;
    }
    void aLogOfEveryVersionRestores()
    {
        QFETCH(int, version);
        LoadedJournal j;
        QVERIFY(j.load("old\r\n"));
        const journal::NotesVersion v = *j.state.loaded;
        textio::Checksum first;
        first.add("old\r\n");
        const QByteArray loadedLine =
            QByteArray::number(v.device) + ' ' + QByteArray::number(v.inode) + ' ' +
            QByteArray::number(v.size) + ' ' + QByteArray::number(v.modifiedNs) + ' ' +
            QByteArray::number(version == 1 ? first.value() : v.checksum);
        QByteArray log =
            oldlogs::header(version, QUrl::toPercentEncoding(j.files.notesFile()), loadedLine);
        const QString typed = QString::fromUtf16(u"é😀");
        if (version == 1)
            log += oldlogs::record(1, 'E', 5, {}, typed);
        else
            log += oldlogs::record(version, 'T', 0, {}, QString::fromUtf16(u"old\r\né😀"));
        log += oldlogs::record(version, 'A', 0, {}, kEntry) +
               oldlogs::record(version, 'E', kEntry.size() + 1, "ld", "nce");
        QVERIFY(QDir().mkpath(j.files.stateDir()));
        writeAll(j.files.logPath(), log);

        journal::ChangeLogger logger(j.doc, j.state, j.files);
        FakeQuestions questions;
        journal::LeftLogs(j.doc, j.state, j.files, logger).offer(questions);
        QCOMPARE(j.doc.text().toString(), kEntry + "once\r\n" + typed);
        QVERIFY2(questions.told.isEmpty(), qPrintable(questions.told.join(' ')));
        QVERIFY(logger.holdsEveryChange());
        QVERIFY(logger.log({false, {0, QString(), "x"}, {}}, true));
        QFile now(logger.path());
        QVERIFY(now.open(QIODevice::ReadOnly));
        journal::RecoveredChanges back = journal::readRecoveryLog(now.readAll());
        QVERIFY(!back.damaged && !back.older && !back.changes.empty());
        QCOMPARE(back.changes.back().edit.inserted, QString("x"));
        // A crash now gives back both: what the old log held and what came after.
        QVERIFY(back.snapshot);
        text::JournalDocument replayed;
        replayed.load(std::move(*back.snapshot));
        for (const LoggedChange &c : back.changes)
            QVERIFY(replayed.replace(c.edit.pos, c.edit.removed.size(), c.edit.inserted,
                                     text::JournalDocument::Origin::Logged));
        QCOMPARE(replayed.text().toString(), "x" + kEntry + "once\r\n" + typed);
    }

    // Declined logs go after a month, counted from the day they were declined.
    void oldDeclinedLogsAreRemoved()
    {
        QVERIFY(QDir().mkpath(files().stateDir()));
        const QString old = files().logPath() + ".declined-20260101-000000";
        const QString recent = files().logPath() + ".declined-20261201-000000";
        for (const QString &path : {old, recent}) {
            writeAll(path, "a log");
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadWrite));
            const int days = path == old ? journal::LeftLogs::kDeclinedDays + 1 : 1;
            QVERIFY(f.setFileTime(QDateTime::currentDateTime().addDays(-days),
                                  QFileDevice::FileModificationTime));
        }
        journal::LeftLogs::removeOldDeclined(files());
        QVERIFY(!QFile::exists(old));
        QVERIFY(QFile::exists(recent));
    }
};

QTEST_GUILESS_MAIN(LeftLogsTest)
#include "tst_leftlogs.moc"
