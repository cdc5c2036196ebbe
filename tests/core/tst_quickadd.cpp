#include "journal/entry.h"
#include "journal/quickadd.h"
#include "journal/recoverylog.h"
#include "journal/statefiles.h"
#include "support/filebytes.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace
{

QString entry(const QString &note)
{
    return journal::composeEntry(QDate(2026, 12, 15), note);
}

} // namespace

// Adding an entry to the journal file without a window.
class QuickAddTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString journal() const { return m_dir.filePath("JotterBloom.txt"); }
    QString state() const { return m_dir.filePath("state"); }
    QByteArray read() const
    {
        QFile f(journal());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
    }

private slots:
    void init()
    {
        QFile::remove(journal());
        QDir(journal()).removeRecursively();
    }

    // The entry goes on top of the journal as the window would save it:
    // decoded the window's way, written as UTF-8 with CR LF.
    void theEntryGoesOnTopOfAnyJournal_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QString>("after"); // below the entry
        QTest::newRow("no journal yet") << QByteArray() << QString();
        QTest::newRow("an empty journal") << QByteArray("") << QString();
        QTest::newRow("UTF-8") << QByteArray("caf\xc3\xa9\r\n") << QStringLiteral("café\r\n");
        QTest::newRow("Windows-1252") << QByteArray("caf\xe9\r\n") << QStringLiteral("café\r\n");
        QTest::newRow("LF only") << QByteArray("a\nb\n") << QStringLiteral("a\r\nb\r\n");
    }
    void theEntryGoesOnTopOfAnyJournal()
    {
        QFETCH(QByteArray, before);
        QFETCH(QString, after);
        if (!before.isNull()) {
            QFile f(journal());
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(before);
        }
        QVERIFY(journal::addEntryToJournalFile(journal(), state(), entry("quick"), {}).ok());
        QCOMPARE(QString::fromUtf8(read()), entry("quick") + after);
    }

    // A journal that cannot be read is never replaced; the message is the
    // window's.
    void aJournalThatCannotBeReadIsLeftAlone_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("a folder") << "folder";
        QTest::newRow("a named pipe") << "pipe";
    }
    void aJournalThatCannotBeReadIsLeftAlone()
    {
        QFETCH(QString, kind);
        if (kind == "folder")
            QVERIFY(QDir().mkpath(journal()));
        else
            QCOMPARE(::mkfifo(QFile::encodeName(journal()).constData(), 0600), 0);
        const textio::FileResult result =
            journal::addEntryToJournalFile(journal(), state(), entry("quick"), {});
        QVERIFY(!result.ok());
        QVERIFY2(result.message().startsWith("Cannot open file \"" + journal() + "\"."),
                 qPrintable(result.message()));
        QFileInfo info(journal());
        QCOMPARE(info.isDir(), kind == "folder");
        QVERIFY(info.exists());
        if (kind == "pipe")
            QFile::remove(journal());
    }

    // --add takes in the entries of a sync engine's conflict copy with the
    // note, moves the copy into the state folder once the journal holding
    // them is saved, and says so in one line.
    void aConflictCopyIsFoldedInWithTheNote()
    {
        QTemporaryDir dir;
        const QString notes = dir.filePath("JotterBloom.txt");
        const QString copy = dir.filePath("JotterBloom (conflicted copy 2026-12-12 101010).txt");
        const QByteArray old = "v 2026-12-10 v\r\n\r\n\r\n\r\nold\r\n";
        const QByteArray theirs = "v 2026-12-12 v\r\n\r\n\r\n\r\nfrom B\r\n";
        writeAll(notes, old);
        writeAll(copy, theirs + old);
        QStringList told;
        QVERIFY(journal::addEntryToJournalFile(notes, dir.filePath("state"), entry("quick"),
                                               [&](const QString &line) { told << line; })
                    .ok());
        QCOMPARE(readAll(notes), entry("quick").toUtf8() + theirs + old);
        QVERIFY(!QFile::exists(copy));
        QCOMPARE(QDir(dir.filePath("state")).entryList({"*.folded-*"}, QDir::Files).size(), 1);
        QCOMPARE(told.size(), 1);
        QVERIFY2(told[0].contains("conflicted copy 2026-12-12") && told[0].contains("state"),
                 qPrintable(told[0]));
    }

    // A note handed over to a window that died: found in its log by its id.
    void aHandedOverNoteIsFoundInTheLog()
    {
        const auto log = journal::RecoveryLog::create(
            journal::StateFiles(journal(), state()).logPath(), journal(), std::nullopt);
        QVERIFY(log);
        QVERIFY(log->append({true, {0, QString(), entry("handed")}, "1f2e"}, true));
        QVERIFY(journal::logsHoldHandover(journal(), state(), "1f2e"));
        QVERIFY(!journal::logsHoldHandover(journal(), state(), "1f2f"));
    }
};

QTEST_GUILESS_MAIN(QuickAddTest)
#include "tst_quickadd.moc"
