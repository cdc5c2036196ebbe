/*
 * Runs the decoding, line-break, loading and saving functions against real files in a temporary
 * directory. That directory is emptied and made the current one before each test, so tests can use
 * bare relative names. Raw bytes are planted and read back with plain QFile helpers, which keeps
 * the code under test out of both ends of a comparison. Each function ending in _data supplies the
 * rows that the test of the same name fetches.
 */
#include "notes/notesfile.h"
#include "notes/textcodec.h"
#include "support/fullfilesystem.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QTemporaryDir>
#include <QTest>

using namespace notes;

class NotesFileTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // The current directory belongs to the whole process, so it is kept here for cleanup() to
    // restore.
    QString m_previousDir;

    // The file is closed, and so flushed, when f goes out of scope; the bytes are on disk before
    // the caller loads or saves.
    static void write(const QString &name, const QByteArray &bytes)
    {
        QFile f(name);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    static QByteArray read(const QString &name)
    {
        QFile f(name);
        // The marker keeps a file that cannot be opened from comparing equal to an empty one.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
    }

private slots:
    void init()
    {
        QVERIFY(m_dir.isValid());
        m_previousDir = QDir::currentPath();
        QDir::setCurrent(m_dir.path());
        QDir(m_dir.path()).removeRecursively();
        QDir().mkpath(m_dir.path());
        // The process would otherwise still stand in the directory just removed, where relative
        // names no longer resolve.
        QDir::setCurrent(m_dir.path());
    }
    void cleanup() { QDir::setCurrent(m_previousDir); }

    void bytesDecodeWithoutLosingAnyCharacter_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("plain ASCII") << QByteArray("note") << QStringLiteral("note");
        QTest::newRow("UTF-8") << QByteArray("caf\xc3\xa9 \xe2\x82\xac")
                               << QStringLiteral("café €");
        // The mark is dropped only at the start of the text; further in, the same three bytes are
        // kept as U+FEFF.
        QTest::newRow("UTF-8 with byte-order mark")
            << QByteArray("\xef\xbb\xbfnote") << QStringLiteral("note");
        QTest::newRow("Windows-1252")
            << QByteArray("caf\xe9 \x80 \x93quoted\x94") << QStringLiteral("café € “quoted”");
        // 0x81 has no character in Windows-1252 and is expected as the code point of the same
        // number, U+0081.
        QTest::newRow("undefined Windows-1252 byte")
            << QByteArray("a\x81z") << QString::fromUtf16(u"a\u0081z");
        // C3 A9 alone would be é, but FF can never occur in UTF-8, so all three bytes are expected
        // one by one as Ã, © and ÿ.
        QTest::newRow("mostly UTF-8 with one stray byte")
            << QByteArray("\xc3\xa9\xff") << QString::fromUtf16(u"\u00c3\u00a9\u00ff");
    }
    void bytesDecodeWithoutLosingAnyCharacter()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QCOMPARE(decodeText(bytes), text);
        QVERIFY(!decodeText(bytes).contains(QChar::ReplacementCharacter));
    }

    void everyKindOfLineBreakBecomesCrLf_data()
    {
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("out");
        QTest::newRow("LF") << "a\nb"
                            << "a\r\nb";
        QTest::newRow("CR") << "a\rb"
                            << "a\r\nb";
        QTest::newRow("CR LF") << "a\r\nb"
                               << "a\r\nb";
        QTest::newRow("LF CR is two breaks") << "a\n\rb"
                                             << "a\r\n\r\nb";
        // The first CR stands alone; only the second pairs with the LF.
        QTest::newRow("CR CR LF is two breaks") << "a\r\r\nb"
                                                << "a\r\n\r\nb";
        QTest::newRow("trailing lone CR") << "a\r"
                                          << "a\r\n";
        QTest::newRow("empty") << ""
                               << "";
    }
    void everyKindOfLineBreakBecomesCrLf()
    {
        QFETCH(QString, in);
        QFETCH(QString, out);
        QCOMPARE(normalizeLineBreaks(in), out);
    }

    void aMissingFileLoadsNothingAndReportsNothing()
    {
        const LoadResult r = loadNotes(kNotesFileName);
        QCOMPARE(r.status, LoadResult::Status::Missing);
        QVERIFY(r.error.isEmpty());
    }

    void loadAndSaveRoundTripMixedLineBreaksAsCrLf()
    {
        // E9 followed by t is not UTF-8, so the text is read as Windows-1252. Saving writes UTF-8,
        // and each é grows from one byte to C3 A9.
        write(kNotesFileName, "one\ntwo\rthree\r\n\xe9t\xe9");
        const LoadResult r = loadNotes(kNotesFileName);
        QCOMPARE(r.status, LoadResult::Status::Loaded);
        QCOMPARE(r.text.toString(), QStringLiteral("one\r\ntwo\r\nthree\r\nété"));
        QCOMPARE(saveNotes(kNotesFileName, r.text), std::nullopt);
        QCOMPARE(read(kNotesFileName), QByteArray("one\r\ntwo\r\nthree\r\n\xc3\xa9t\xc3\xa9"));
    }

    void largeFilesDecodeAcrossTheirReads_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        // One byte short of 1 MiB: the next byte appended lands at offset 1048575, the last of the
        // first MiB, and the one after it at 1048576.
        const QByteArray filler((1 << 20) - 1, 'a');
        QTest::newRow("a character split between two reads")
            << filler + "\xc3\xa9 \xef\xbb\xbfkept"
            << QString(filler) + QString::fromUtf16(u"é \ufeffkept");
        // The closing C3 waits for a second byte that never comes; it must turn up as Ã, not
        // vanish.
        QTest::newRow("a file that ends inside a character")
            << QByteArray("abc\xc3") << QString::fromUtf16(u"abc\u00c3");
        // E9 could begin a three-byte character; only the t after it, across the 1 MiB mark, shows
        // otherwise. The filler is ASCII and reads the same in both encodings.
        QTest::newRow("invalid UTF-8 only after the first read")
            << filler + "\xe9t\xe9" << QString(filler) + QString::fromUtf16(u"été");
    }
    void largeFilesDecodeAcrossTheirReads()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        write(kNotesFileName, bytes);
        const LoadResult r = loadNotes(kNotesFileName);
        QCOMPARE(r.status, LoadResult::Status::Loaded);
        QCOMPARE(r.text.toString(), text);
    }

    void savingAnEmptyJournalTruncatesTheFile()
    {
        write(kNotesFileName, "old text");
        QCOMPARE(saveNotes(kNotesFileName, TextBuffer()), std::nullopt);
        QVERIFY(QFile::exists(kNotesFileName));
        QCOMPARE(read(kNotesFileName), QByteArray());
    }

    void aFileThatCannotBeOpenedReportsItsFullPath_data()
    {
        QTest::addColumn<QString>("obstacle");
        QTest::newRow("directory") << "directory";
        QTest::newRow("socket") << "socket";
    }
    void aFileThatCannotBeOpenedReportsItsFullPath()
    {
        QFETCH(QString, obstacle);
        // Declared outside the branch because the socket must still stand when loadNotes runs.
        QLocalServer server;
        if (obstacle == "directory") {
            QVERIFY(QDir().mkdir(kNotesFileName));
        } else {
            server.setSocketOptions(QLocalServer::WorldAccessOption);
            // QLocalServer would place a relative name in the system's temporary directory, hence
            // the full path.
            QVERIFY(server.listen(QDir::current().filePath(kNotesFileName)));
        }
        const LoadResult r = loadNotes(kNotesFileName);
        // Something does stand at the path, so the status must not be Missing.
        QCOMPARE(r.status, LoadResult::Status::Failed);
        const QString prefix = QStringLiteral("Cannot open file \"%1\". ")
                                   .arg(QDir::current().filePath(kNotesFileName));
        QVERIFY2(r.error.startsWith(prefix), qPrintable(r.error));
        QVERIFY(r.error.size() > prefix.size()); // the system's reason follows
    }

    void aFileThatCannotBeCreatedIsReportedAndNothingChanges_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::newRow("a directory stands there") << QStringLiteral("JotterBloom.txt");
        QTest::newRow("a path under a regular file") << QStringLiteral("plain/JotterBloom.txt");
    }
    void aFileThatCannotBeCreatedIsReportedAndNothingChanges()
    {
        QFETCH(QString, fileName);
        // Both obstacles are set up for either row, so the checks at the end hold for both.
        QVERIFY(QDir().mkdir(kNotesFileName));
        write("plain", "a regular file");
        const auto error = saveNotes(fileName, TextBuffer(u"journal"));
        // Must come before error is dereferenced below.
        QVERIFY(error);
        QVERIFY2(error->startsWith(QStringLiteral("Cannot create file \"%1\". ")
                                       .arg(QDir::current().filePath(fileName))),
                 qPrintable(*error));
        QVERIFY(QFileInfo(kNotesFileName).isDir());
        QCOMPARE(read("plain"), QByteArray("a regular file"));
    }

    // Renaming a new file over the given name would replace the link itself and leave the old text
    // in the store.
    void aSymbolicLinkStaysALinkAndItsTargetIsReplaced()
    {
        QVERIFY(QDir().mkdir("store"));
        write("store/journal.txt", "old");
        QVERIFY(QFile::link("store/journal.txt", kNotesFileName));
        QCOMPARE(saveNotes(kNotesFileName, TextBuffer(u"new")), std::nullopt);
        QVERIFY(QFileInfo(kNotesFileName).isSymLink());
        QCOMPARE(read("store/journal.txt"), QByteArray("new"));
    }

    void theFileKeepsItsPermissions()
    {
        write(kNotesFileName, "old");
        const auto perms = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
        QVERIFY(QFile::setPermissions(kNotesFileName, perms));
        QCOMPARE(saveNotes(kNotesFileName, TextBuffer(u"new")), std::nullopt);
        // Masks out Qt's User bits (0x0700), which describe the current user's access. An owner's
        // read and write may be reported as 0x6600; masked, that is 0x6000, equal to perms.
        const auto ownerGroupOther = QFileDevice::Permissions(0x7077);
        QCOMPARE(QFile::permissions(kNotesFileName) & ownerGroupOther, perms);
    }

    void aWriteThatFailsPartWayLeavesTheOldFileWhole()
    {
        FullFilesystem full(QDir::current().filePath("small"));
        if (!full.mounted())
            QSKIP("mounting a tmpfs needs root");
        const QString name = QStringLiteral("small/JotterBloom.txt");
        write(name, "the old journal\r\n");
        // 204800 bytes once encoded, meant to exceed the space on the small filesystem, while the
        // old journal's few bytes fit.
        const QString huge(200 * 1024, u'x');
        QCOMPARE(saveNotes(name, TextBuffer(huge)),
                 std::optional(QStringLiteral("Failed to Save Stream")));
        QCOMPARE(read(name), QByteArray("the old journal\r\n"));
    }
};

QTEST_GUILESS_MAIN(NotesFileTest)
#include "tst_notesfile.moc"
