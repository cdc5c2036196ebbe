/*
 * Checks how the files that go with a journal are named and how a file is put under a name without
 * overwriting another. The first two tests compare names as plain strings. The search for a free
 * name runs against a lambda that plays the disk, and the rename runs on real files. Both speak in
 * Placing values: Taken moves the search on to the next number, while Done and Failed end it.
 */
#include "journal/statefiles.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using journal::StateFiles;
using Placing = StateFiles::Placing;

// The temporary folder belongs to the test object, so what one test creates is still there for the
// next. New tests need file names of their own: the rename test counts on "missing" and "free" not
// existing.
class StateFilesTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

private slots:
    // One set of files per notes file, named from its path, never in the
    // journal's folder; a link and its target share one.
    void eachNotesFileHasItsOwnFiles()
    {
        const QString state = m_dir.filePath("state");
        const QString a = m_dir.filePath("a/JotterBloom.txt");
        const QString b = m_dir.filePath("b/JotterBloom.txt");
        QVERIFY(QDir().mkpath(m_dir.filePath("a")));
        // Opening for writing creates the empty file, which gives the link below a real target.
        QFile(a).open(QIODevice::WriteOnly);
        QVERIFY(QFile::link(a, m_dir.filePath("link.txt")));
        const StateFiles files(a, state);
        QCOMPARE(files.logPath(), StateFiles(m_dir.filePath("link.txt"), state).logPath());
        // Both journals have the same file name, so the folder has to count in the log's name too.
        QVERIFY(files.logPath() != StateFiles(b, state).logPath());
        QVERIFY(files.logPath().startsWith(state + u'/'));

        // The lock and the staging copy go by the log's name.
        const QString stem = files.logPath().chopped(4);
        // The four characters chopped off above are taken to be ".log"; this line proves it before
        // the stem is used for the other names.
        QCOMPARE(files.logPath(), stem + ".log");
        QCOMPARE(files.logPath(3), stem + ".log.copy3");
        QCOMPARE(files.lockPath(), stem + ".lock");
        QCOMPARE(files.stagingPath(), stem + ".rewrite");
        QVERIFY(StateFiles(a, QString()).stagingPath().isEmpty());
    }

    void namesKeptAside()
    {
        const StateFiles files(m_dir.filePath("JotterBloom.txt"), m_dir.filePath("state"));
        // The first try carries no number; later ones end in -2, -3 and so on. Here the tag
        // follows the full name, while besideJournal puts it before the extension, so that the
        // copy remains a .txt file.
        QCOMPARE(StateFiles::asidePath("/s/x.log", "declined", "20261215-101500", 1),
                 "/s/x.log.declined-20261215-101500");
        QCOMPARE(StateFiles::asidePath("/s/x.log", "damaged", "20261215-101500", 2),
                 "/s/x.log.damaged-20261215-101500-2");
        QCOMPARE(files.besideJournal("conflict", "20261215-101500", 1),
                 m_dir.filePath("JotterBloom.conflict-20261215-101500.txt"));
        QCOMPARE(files.besideJournal("recovered", "20261215-101500", 3),
                 m_dir.filePath("JotterBloom.recovered-20261215-101500-3.txt"));
        QVERIFY(QDateTime::fromString(StateFiles::asideStamp(), "yyyyMMdd-HHmmss").isValid());
    }

    // A taken name is passed by for the next; a failure ends the search,
    // and so do names all taken: no try goes on for ever.
    void aTakenNameIsPassedBy_data()
    {
        QTest::addColumn<int>("takenBefore");
        QTest::addColumn<bool>("failAfter");
        QTest::addColumn<int>("placedAt"); // 0: nothing placed
        QTest::addColumn<int>("tries");
        QTest::newRow("free at once") << 0 << false << 1 << 1;
        QTest::newRow("two taken") << 2 << false << 3 << 3;
        // Name 1 is taken and name 2 fails, so the search stops after two tries with nothing
        // placed, and name 3 is never tried.
        QTest::newRow("a failure after one taken") << 1 << true << 0 << 2;
        QTest::newRow("every name taken")
            << StateFiles::kNameTries << false << 0 << StateFiles::kNameTries;
    }
    void aTakenNameIsPassedBy()
    {
        QFETCH(int, takenBefore);
        QFETCH(bool, failAfter);
        QFETCH(int, placedAt);
        QFETCH(int, tries);
        int tried = 0;
        const std::optional<QString> placed =
            StateFiles::placeUnderFreeName([](int n) { return QString::number(n); },
                                           [&](const QString &name) {
                                               ++tried;
                                               if (name.toInt() <= takenBefore)
                                                   return Placing::Taken;
                                               return failAfter ? Placing::Failed : Placing::Done;
                                           });
        // Numbering starts at 1, so 0 is free to mean that nothing was placed; both sides then
        // become an empty string.
        QCOMPARE(placed.value_or(QString()), placedAt ? QString::number(placedAt) : QString());
        QCOMPARE(tried, tries);
    }

    // Renaming aside never replaces a file standing under the new name.
    void aRenameAsideReplacesNothing()
    {
        const QString from = m_dir.filePath("from");
        const QString to = m_dir.filePath("to");
        for (const QString &path : {from, to}) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(path.toUtf8());
        }
        QCOMPARE(StateFiles::renameUnlessTaken(from, to), Placing::Taken);
        QVERIFY(QFile::exists(from));
        // A missing source has to be Failed, not Taken: no other target name would help, and Taken
        // would keep a search going.
        QCOMPARE(StateFiles::renameUnlessTaken(m_dir.filePath("missing"), m_dir.filePath("x")),
                 Placing::Failed);
        QCOMPARE(StateFiles::renameUnlessTaken(from, m_dir.filePath("free")), Placing::Done);
        QVERIFY(!QFile::exists(from));
    }
};

QTEST_GUILESS_MAIN(StateFilesTest)
#include "tst_statefiles.moc"
