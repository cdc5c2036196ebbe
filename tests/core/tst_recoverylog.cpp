#include "journal/recoverylog.h"
#include "support/filebytes.h"
#include "support/fullfilesystem.h"
#include "textio/checksum.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using journal::LoggedChange;
using journal::RecoveryLog;

namespace
{

// The three differ in shape: an entry with a handover id, an edit that removes and inserts, and a
// pure removal. The emoji takes two UTF-16 units, so the second inserts 5 units, not 4. Tests rely
// on the order and on there being three.
const std::vector<LoggedChange> kChanges = {
    {true, {0, QString(), QStringLiteral("v 2026-12-15 v\r\n\r\nnote\r\n")}, "handed-over-1f"},
    {false, {3, QStringLiteral("x"), QString::fromUtf16(u"é😀\r\n")}, {}},
    {false, {7, QStringLiteral("gone"), QString()}, {}},
};

// A record as the program writes it, whatever the lengths it claims: its
// check holds, so only its lengths and text can tell it is wrong.
QByteArray plantedRecord(const QByteArray &described, const QByteArray &text)
{
    textio::Checksum checksum;
    checksum.add(described);
    checksum.add(text);
    return described + ' ' + QByteArray::number(checksum.value(), 16) + '\n' + text;
}

// True when a holds exactly the first count elements of kChanges. The index into kChanges is
// unchecked, so count may be 3 at most.
bool sameChanges(const std::vector<LoggedChange> &a, qsizetype count)
{
    if (qsizetype(a.size()) != count)
        return false;
    for (qsizetype i = 0; i < count; ++i) {
        const LoggedChange &x = a[size_t(i)];
        const LoggedChange &y = kChanges[size_t(i)];
        if (x.entry != y.entry || x.edit.pos != y.edit.pos || x.edit.removed != y.edit.removed ||
            x.edit.inserted != y.edit.inserted || x.handover != y.handover)
            return false;
    }
    return true;
}

} // namespace

class RecoveryLogTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    // Numbers the files of writeLog, because create() refuses a path whose log already has
    // content.
    int m_logs = 0;

    QString writeLog(const std::optional<journal::NotesVersion> &loaded)
    {
        const QString path = m_dir.filePath(QStringLiteral("state/journal%1.log").arg(++m_logs));
        const auto log = RecoveryLog::create(path, m_dir.filePath("JotterBloom.txt"), loaded);
        if (!log)
            return QString();
        for (const LoggedChange &change : kChanges)
            if (!log->append(change, false))
                return QString();
        return log->sync() ? path : QString();
    }

private slots:
    void whatIsWrittenIsReadBack()
    {
        journal::NotesVersion loaded;
        loaded.device = 1;
        loaded.inode = 2;
        loaded.size = 3;
        loaded.modifiedNs = 1765800000123456789;
        loaded.checksum = 0xFEDCBA9876543210ull;
        const QString path = writeLog(loaded);
        QVERIFY(!path.isEmpty());
        const journal::RecoveredChanges back = journal::readRecoveryLog(readAll(path));
        QVERIFY(!back.damaged);
        QCOMPARE(back.journal, m_dir.filePath("JotterBloom.txt"));
        QVERIFY(back.loaded);
        QCOMPARE(back.loaded->checksum, loaded.checksum);
        QCOMPARE(back.loaded->modifiedNs, loaded.modifiedNs);
        QVERIFY(sameChanges(back.changes, 3));
        QVERIFY(!journal::readRecoveryLog(readAll(writeLog(std::nullopt))).loaded);
    }

    // A log with nothing in it yet takes another version (the journal merged
    // from elsewhere); once a change is in it, its version stays.
    void anEmptyLogTakesANewVersion()
    {
        journal::NotesVersion first;
        first.checksum = 1;
        journal::NotesVersion second;
        second.checksum = 2;
        const QString path = m_dir.filePath("state/new-version.log");
        const auto log = RecoveryLog::create(path, m_dir.filePath("JotterBloom.txt"), first);
        QVERIFY(log);
        QVERIFY(log->takeVersionWhileEmpty(second));
        QVERIFY(log->append(kChanges[0], true));
        QVERIFY(!log->takeVersionWhileEmpty(first));
        const journal::RecoveredChanges back = journal::readRecoveryLog(readAll(path));
        QVERIFY(back.loaded);
        QCOMPARE(back.loaded->checksum, quint64(2));
    }

    // A log cut off anywhere (a crash in the middle of a write) gives back
    // every record before the cut and nothing of the record it tears.
    void aTruncatedLogGivesBackTheWholeRecordsBeforeTheCut()
    {
        const QByteArray bytes = readAll(writeLog(std::nullopt));
        const journal::RecoveredChanges whole = journal::readRecoveryLog(bytes);
        QCOMPARE(whole.changes.size(), size_t(3));
        const qsizetype headerEnd = bytes.indexOf("loaded none\n") + 12;
        std::vector<qsizetype> recordEnds; // where each record ends
        for (qsizetype n = 1; n <= bytes.size(); ++n) {
            const journal::RecoveredChanges cut = journal::readRecoveryLog(bytes.first(n));
            QVERIFY2(sameChanges(cut.changes, qsizetype(cut.changes.size())),
                     qPrintable(QString::number(n)));
            if (recordEnds.size() < cut.changes.size())
                recordEnds.push_back(n);
            const bool atABoundary =
                n == headerEnd || (!recordEnds.empty() && recordEnds.back() == n);
            QCOMPARE(cut.damaged, !atABoundary);
        }
        QCOMPARE(recordEnds.size(), size_t(3));
    }

    // A changed byte anywhere in a record stops the reading at that record.
    void aBrokenRecordEndsWhatIsApplied_data()
    {
        QTest::addColumn<int>("record");
        QTest::addColumn<bool>("inText");
        QTest::newRow("the first record's line") << 0 << false;
        QTest::newRow("the second record's text") << 1 << true;
        QTest::newRow("the last record's text") << 2 << true;
    }
    void aBrokenRecordEndsWhatIsApplied()
    {
        QFETCH(int, record);
        QFETCH(bool, inText);
        QByteArray bytes = readAll(writeLog(std::nullopt));
        // Each record is its line, then its text.
        qsizetype lineStart = bytes.indexOf("loaded none\n") + 12;
        for (int r = 0; r < record; ++r) {
            const auto &edit = kChanges[size_t(r)].edit;
            lineStart = bytes.indexOf('\n', lineStart) + 1 + edit.removed.toUtf8().size() +
                        edit.inserted.toUtf8().size();
        }
        const qsizetype at = inText ? bytes.indexOf('\n', lineStart) + 2 : lineStart + 2;
        bytes[at] = char(bytes[at] ^ 0x20);
        const journal::RecoveredChanges broken = journal::readRecoveryLog(bytes);
        QVERIFY(broken.damaged);
        QVERIFY(sameChanges(broken.changes, record));
    }

    // A save's mark says the journal holds every change before it; a change
    // after it takes that back. A snapshot stands for everything before it.
    void marksAndSnapshotsAreReadBack()
    {
        const QString path = m_dir.filePath("state/marks.log");
        const auto log = RecoveryLog::create(path, m_dir.filePath("JotterBloom.txt"), std::nullopt);
        QVERIFY(log);
        QVERIFY(log->append(kChanges[0], false));
        QVERIFY(log->markSaved({123, 0xABCDEFull}));
        journal::RecoveredChanges back = journal::readRecoveryLog(readAll(path));
        QVERIFY(back.saved && back.saved->size == 123 && back.saved->checksum == 0xABCDEFull);
        QVERIFY(!back.damaged);

        const text::TextBuffer text(QString::fromUtf16(u"whole é😀\r\ntext"));
        QVERIFY(log->rewriteAsSnapshot(std::nullopt, text));
        QVERIFY(log->append(kChanges[1], true));
        back = journal::readRecoveryLog(readAll(path));
        QVERIFY(!back.damaged && !back.saved);
        QCOMPARE(back.snapshot ? back.snapshot->toString() : QString(), text.toString());
        QVERIFY(back.changes.size() == 1 &&
                back.changes[0].edit.inserted == kChanges[1].edit.inserted);
        // The log stays locked through the snapshot's rename.
        journal::RecoveredChanges other;
        QVERIFY(!RecoveryLog::claimLeft(path, other));
    }

    // A snapshot a killed run left half written beside its log goes at the
    // next start; one a running copy is writing stays, as do other logs'.
    void snapshotsLeftHalfWrittenAreRemoved()
    {
        const QString path = m_dir.filePath("state/left.log");
        QVERIFY(QDir().mkpath(m_dir.filePath("state")));
        const QString killed = path + ".new-4242-1";
        const QString otherLogs = m_dir.filePath("state/other.log.new-4242-1");
        writeAll(killed, "JotterBloom recovery log 3\njournal x\nloaded none\nT 0 0 99");
        writeAll(otherLogs, "another log's");
        std::optional<RecoveryLog::Snapshot> running = RecoveryLog::writeSnapshot(
            path, m_dir.filePath("JotterBloom.txt"), std::nullopt,
            text::TextBuffer(QStringLiteral("text")).snapshotForThread());
        QVERIFY(running);

        RecoveryLog::removeLeftSnapshots(path);
        QVERIFY(!QFile::exists(killed));
        QVERIFY(QFile::exists(running->path));
        QVERIFY(QFile::exists(otherLogs));
        RecoveryLog::dropSnapshot(*running);
        QVERIFY(!QFile::exists(running->path));

        // One stopped while it is written leaves nothing.
        QString reason;
        QVERIFY(!RecoveryLog::writeSnapshot(
            path, m_dir.filePath("JotterBloom.txt"), std::nullopt,
            text::TextBuffer(QStringLiteral("text")).snapshotForThread(), &reason,
            [] { return true; }));
        QVERIFY(!reason.isEmpty());
        QCOMPARE(QDir(m_dir.filePath("state")).entryList({"left.log.new-*"}, QDir::Files),
                 QStringList());
    }

    // A log of a newer version is not read at all; a log with content is
    // never taken for a new one.
    void foreignLogsAreLeftAlone()
    {
        QByteArray bytes = readAll(writeLog(std::nullopt));
        bytes.replace("recovery log 3", "recovery log 9");
        const journal::RecoveredChanges newer = journal::readRecoveryLog(bytes);
        QVERIFY(newer.newer && newer.changes.empty() && !newer.damaged);

        const QString left = writeLog(std::nullopt);
        const QByteArray before = readAll(left);
        QVERIFY(!RecoveryLog::create(left, m_dir.filePath("JotterBloom.txt"), std::nullopt));
        QCOMPARE(readAll(left), before);
    }

    // A full disk: the record that did not fit is cut off again, so the log
    // stays readable and every record before it comes back.
    void aFullDiskLeavesOnlyWholeRecords()
    {
        const QString state = m_dir.filePath("full");
        FullFilesystem full(state, QStringLiteral("16k"));
        if (!full.mounted())
            QSKIP("mounting a tmpfs needs root");
        const QString path = state + QStringLiteral("/journal.log");
        const auto log = RecoveryLog::create(path, m_dir.filePath("JotterBloom.txt"), std::nullopt);
        QVERIFY(log);
        const LoggedChange big{false, {0, QString(), QString(1500, u'x')}, {}};
        int written = 0;
        QString reason;
        while (log->append(big, false, &reason))
            ++written;
        QVERIFY(written > 0);
        QVERIFY(!reason.isEmpty());
        const journal::RecoveredChanges back = journal::readRecoveryLog(readAll(path));
        QVERIFY(!back.damaged);
        QCOMPARE(int(back.changes.size()), written);
    }

    // A record whose check holds but whose lengths cut its text inside a
    // character (a log written wrong, or planted) is broken: nothing of it
    // is applied, as garbage or as a replacement character.
    void aRecordCuttingACharacterIsBroken_data()
    {
        QTest::addColumn<QByteArray>("records");
        const QByteArray good = plantedRecord("E 0 0 2", "\xC3\xA9");
        QTest::newRow("inserted text ends inside a character")
            << good + plantedRecord("E 1 0 1", "\xC3") + plantedRecord("E 1 0 1", "\xA9");
        QTest::newRow("inserted text starts inside a character")
            << good + plantedRecord("E 0 1 2", "\xC3\xA9"
                                               "a");
        QTest::newRow("removed text of half an emoji")
            << good + plantedRecord("E 0 2 0", "\xF0\x9F");
        QTest::newRow("a character written too long")
            << good + plantedRecord("E 0 0 2", "\xC1\xA1");
        QTest::newRow("a snapshot ending inside a character")
            << good + plantedRecord("T 0 0 3", "ab\xE2");
    }
    void aRecordCuttingACharacterIsBroken()
    {
        QFETCH(QByteArray, records);
        const QByteArray header = "JotterBloom recovery log 3\njournal %2Fj.txt\nloaded none\n";
        const journal::RecoveredChanges back = journal::readRecoveryLog(header + records);
        QVERIFY(back.damaged);
        QVERIFY(!back.snapshot);
        QCOMPARE(back.changes.size(), size_t(1));
        QCOMPARE(back.changes[0].edit.inserted, QString::fromUtf16(u"é"));
        QCOMPARE(back.wholeBytes, header.size() + plantedRecord("E 0 0 2", "\xC3\xA9").size());
    }

    void garbageIsNoLog()
    {
        for (const QByteArray &bytes :
             {QByteArray("not a log at all"), QByteArray("\xff\xfe\x00", 3), QByteArray()}) {
            const journal::RecoveredChanges back = journal::readRecoveryLog(bytes);
            QVERIFY(back.changes.empty());
            QCOMPARE(back.damaged, !bytes.isEmpty());
        }
    }
};

QTEST_GUILESS_MAIN(RecoveryLogTest)
#include "tst_recoverylog.moc"
