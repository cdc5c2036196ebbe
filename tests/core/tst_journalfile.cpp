/*
 * Checks how a journal's text gets from a file's bytes into a TextBuffer and back. A typical test
 * writes raw bytes with QFile, loads them through loadNotes, compares the text, saves with
 * saveNotes and reads the raw bytes again, so both directions are judged from outside. The
 * decoding and line-break helpers are also tested alone, and writeNotes against devices in memory.
 * Failures are read from the FileResult and its message. File names are mostly relative, so the
 * tests depend on the current directory that init sets. Tests that need a mount skip themselves
 * where it cannot be made.
 */
#include "journal/journalfile.h"
#include "support/failingdevice.h"
#include "support/fullfilesystem.h"
#include "support/unixsocket.h"
#include "textio/textcodec.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace text;
using namespace journal;
using namespace textio;

// One object runs every test, so the folder is shared between them. No test may count on a file
// that another one left, as init empties the folder each time.
class JournalFileTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // The directory the process was in before the test; cleanup goes back there, so that the
    // process does not stay inside the temporary folder.
    QString m_previousDir;

    // The file is closed, and so flushed, when f goes out of scope: the bytes are there for a load
    // that follows. A failed QVERIFY returns from this helper only; the test is marked as failed
    // but goes on.
    static void write(const QString &name, const QByteArray &bytes)
    {
        QFile f(name);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // A file that cannot be opened gives a marker instead of an empty array, so a missing file
    // never passes for an empty one.
    static QByteArray read(const QString &name)
    {
        QFile f(name);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
    }

private slots:
    // Qt Test calls this before every test function and every data row, so each row starts in an
    // empty folder.
    void init()
    {
        QVERIFY(m_dir.isValid());
        m_previousDir = QDir::currentPath();
        QDir::setCurrent(m_dir.path());
        QDir(m_dir.path()).removeRecursively();
        QDir().mkpath(m_dir.path());
        // The folder was deleted and made anew, and the process would otherwise still stand in the
        // deleted one, where relative names cannot be created.
        QDir::setCurrent(m_dir.path());
    }
    // Runs after each row, even one that failed or was skipped.
    void cleanup() { QDir::setCurrent(m_previousDir); }

    void bytesDecodeWithoutLosingAnyCharacter_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("plain ASCII") << QByteArray("note") << QStringLiteral("note");
        QTest::newRow("UTF-8") << QByteArray("caf\xc3\xa9 \xe2\x82\xac")
                               << QStringLiteral("café €");
        QTest::newRow("UTF-8 with byte-order mark")
            << QByteArray("\xef\xbb\xbfnote") << QStringLiteral("note");
        // E9 followed by a blank is no UTF-8 sequence, so it is read as Windows-1252, where 80 is
        // the euro sign and 93 and 94 are the curly quotes.
        QTest::newRow("Windows-1252")
            << QByteArray("caf\xe9 \x80 \x93quoted\x94") << QStringLiteral("café € “quoted”");
        // Windows-1252 has no character for 81; the byte is kept as the code point of the same
        // number, U+0081.
        QTest::newRow("undefined Windows-1252 byte")
            << QByteArray("a\x81z") << QString::fromUtf16(u"a\u0081z");
        // One stray byte spoils only itself, not the whole file.
        QTest::newRow("UTF-8 with a stray Windows-1252 byte")
            << QByteArray("Caf\xc3\xa9 \x92 \xe6\x97\xa5\xf0\x9f\x98\x80\xff")
            << QString::fromUtf16(u"Café \u2019 日😀\u00ff");
        // C3 A9 is complete and gives é. E6 announces three bytes but only 97 follows, so the two
        // are read one by one as Windows-1252: æ and an em dash.
        QTest::newRow("UTF-8 cut off inside a sequence")
            << QByteArray("\xc3\xa9 \xe6\x97") << QString::fromUtf16(u"é \u00e6\u2014");
        // C0 AF would be a slash written in two bytes and ED A0 80 the surrogate U+D800. UTF-8
        // forbids both, so five bytes give five characters.
        QTest::newRow("overlong form and surrogate are no UTF-8")
            << QByteArray("\xc0\xaf\xed\xa0\x80")
            << QString::fromUtf16(u"\u00c0\u00af\u00ed\u00a0\u20ac");
        // The literal is in two parts because C is a hex digit and would be taken into the escape
        // before it. The size is given as the zero bytes would end the string early. The last four
        // bytes, 3D D8 00 DE, are the pair D83D DE00, which is 😀.
        QTest::newRow("UTF-16 little-endian with byte-order mark")
            << QByteArray("\xff\xfe"
                          "C\0\xe9\0=\xd8\0\xde",
                          10)
            << QString::fromUtf16(u"Cé😀");
        QTest::newRow("UTF-16 big-endian with byte-order mark")
            << QByteArray("\xfe\xff\0C\0\xe9", 6) << QStringLiteral("Cé");
    }
    void bytesDecodeWithoutLosingAnyCharacter()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QCOMPARE(decodeText(bytes), text);
        // None of the rows contains U+FFFD, so finding one would mean that a byte was replaced and
        // its value lost.
        QVERIFY(!decodeText(bytes).contains(QChar::ReplacementCharacter));
    }

    // Found by fuzzing: pieces shorter than a byte-order mark at the start.
    void decodingInPiecesOfAnySizeGivesTheSameText_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // In pieces of one byte the first mark arrives over three calls, and the second must still
        // be treated just as it is when all bytes come at once.
        QTest::newRow("two byte-order marks") << QByteArray("\xef\xbb\xbf\xef\xbb\xbfnote");
        QTest::newRow("UTF-16 little-endian") << QByteArray("\xff\xfe"
                                                            "a\0\xe9\0",
                                                            6);
        QTest::newRow("UTF-8 with a stray byte") << QByteArray("caf\xc3\xa9 \x92 \xf0\x9f\x98\x80");
    }
    void decodingInPiecesOfAnySizeGivesTheSameText()
    {
        QFETCH(QByteArray, bytes);
        // Sizes 1 to 4 cut a mark of two or three bytes and a character of four at various places.
        for (qsizetype step = 1; step <= 4; ++step) {
            // Each size needs a fresh decoder, as it carries what it has seen from one piece to
            // the next.
            TextDecoder decoder;
            QString joined;
            // The last argument is true only for the piece that reaches the end. Ten bytes in
            // steps of 4 give pieces of 4, 4 and 2, and the third is the last because 8 + 4 >= 10.
            for (qsizetype at = 0; at < bytes.size(); at += step)
                joined +=
                    decoder.decode(QByteArrayView(bytes).sliced(at, qMin(step, bytes.size() - at)),
                                   at + step >= bytes.size());
            QCOMPARE(joined, decodeText(bytes));
        }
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
        // Only CR followed by LF is a pair; in the other order each counts for itself.
        QTest::newRow("LF CR is two breaks") << "a\n\rb"
                                             << "a\r\n\r\nb";
        // The first CR has no LF right after it and is a break of its own; the second one pairs
        // with the LF.
        QTest::newRow("CR CR LF is two breaks") << "a\r\r\nb"
                                                << "a\r\n\r\nb";
        QTest::newRow("trailing lone CR") << "a\r"
                                          << "a\r\n";
        QTest::newRow("empty") << ""
                               << "";
        // Every byte of a longer UTF-8 character is 80 or above, so the byte version can look for
        // 0D and 0A without hitting the inside of a letter.
        QTest::newRow("breaks between letters of several bytes")
            << QStringLiteral("é\n日\r🌸\r\n\n") << QStringLiteral("é\r\n日\r\n🌸\r\n\r\n");
    }
    // The same rule on characters and, for UTF-8, on bytes.
    void everyKindOfLineBreakBecomesCrLf()
    {
        QFETCH(QString, in);
        QFETCH(QString, out);
        QCOMPARE(normalizeLineBreaks(in), out);
        QCOMPARE(normalizeLineBreaksUtf8(in.toUtf8()), out.toUtf8());
    }

    // No file is a success with an empty optional, so a caller has to look at the optional as well
    // as at ok().
    void aMissingFileLoadsNothingAndReportsNothing()
    {
        std::optional<TextBuffer> journal;
        QVERIFY(loadNotes(kNotesFileName, journal).ok());
        QVERIFY(!journal);
    }

    // The lone E9 bytes are Windows-1252. Saving does not restore the old form: the file comes
    // back as UTF-8, with each é in two bytes and each break as CR LF.
    void loadAndSaveRoundTripMixedLineBreaksAsCrLf()
    {
        write(kNotesFileName, "one\ntwo\rthree\r\n\xe9t\xe9");
        std::optional<TextBuffer> journal;
        QVERIFY(loadNotes(kNotesFileName, journal).ok());
        QVERIFY(journal);
        const TextBuffer &loaded = *journal;
        QCOMPARE(loaded.toString(), QStringLiteral("one\r\ntwo\r\nthree\r\nété"));
        QVERIFY(saveNotes(kNotesFileName, loaded).ok());
        QCOMPARE(read(kNotesFileName), QByteArray("one\r\ntwo\r\nthree\r\n\xc3\xa9t\xc3\xa9"));
    }

    void largeFilesDecodeAcrossTheirReads_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        // One byte short of 1 MiB, so the first byte after it is the last of that megabyte and the
        // next one starts the second.
        const QByteArray filler((1 << 20) - 1, 'a');
        // The EF BB BF further on is not at the start of the file, so it is text and stays as
        // U+FEFF.
        QTest::newRow("a character split between two reads")
            << filler + "\xc3\xa9 \xef\xbb\xbfkept"
            << QString(filler) + QString::fromUtf16(u"é \ufeffkept");
        QTest::newRow("a file that ends inside a character")
            << QByteArray("abc\xc3") << QString::fromUtf16(u"abc\u00c3");
        // E9 could begin a three-byte character; only the t, the first byte of the second
        // megabyte, shows that it does not.
        QTest::newRow("invalid UTF-8 only after the first read")
            << filler + "\xe9t\xe9" << QString(filler) + QString::fromUtf16(u"été");
    }
    void largeFilesDecodeAcrossTheirReads()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        write(kNotesFileName, bytes);
        std::optional<TextBuffer> journal;
        QVERIFY(loadNotes(kNotesFileName, journal).ok());
        QVERIFY(journal);
        const TextBuffer &loaded = *journal;
        QCOMPARE(loaded.toString(), text);
    }

    // A journal read as its own bytes is indexed across the blocks of the
    // read: a CR LF and a four-byte character across a block's end included.
    void aJournalReadAsItsBytesIsIndexedAcrossItsBlocks()
    {
        constexpr qsizetype kBlock = 64 * 1024;
        QByteArray bytes;
        // Fills up to exactly the given size, with whole lines while they fit and then single
        // letters. From 0 to 65535 that is 16383 lines of four bytes and three x.
        const auto padTo = [&bytes](qsizetype size) {
            while (bytes.size() < size)
                bytes += bytes.size() + 4 <= size ? "ab\r\n" : "x";
        };
        padTo(kBlock - 1);
        // CR is the last byte of the first block and LF the first of the second.
        bytes += "\r\n";
        padTo(2 * kBlock - 2);
        // Two of the four bytes fall on each side of the second block's end.
        bytes += "\xf0\x9f\x98\x80";
        padTo(3 * kBlock - 1);
        // One byte of the euro sign ends the third block, two begin the fourth.
        bytes += "\xe2\x82\xac\r\n";
        while (bytes.size() < 5 * kBlock)
            bytes += "entry \xc3\xa9t\xc3\xa9 words\r\n";
        write(kNotesFileName, bytes);
        std::optional<TextBuffer> journal;
        NotesVersion version;
        QVERIFY(loadNotes(kNotesFileName, journal, &version).ok());
        const QString text = QString::fromUtf8(bytes);
        QCOMPARE(journal->toString(), text);
        QCOMPARE(journal->lineCount(), text.count(u'\n') + 1);
        // Positions count UTF-16 units, not bytes: the emoji is 2 here and 4 in the file. The text
        // ends with a break, so the last line is empty and indexOf gives -1 there; pos becomes 0,
        // but the loop is over by then.
        for (qsizetype line = 0, pos = 0; line < journal->lineCount(); ++line) {
            QCOMPARE(journal->lineStart(line), pos);
            QCOMPARE(journal->lineOf(pos), line);
            pos = text.indexOf(u'\n', pos) + 1;
        }
        // The checksum filled in by the load has to equal the one taken from the file on its own.
        QCOMPARE(version.checksum, fileChecksum(kNotesFileName));
        QVERIFY(saveNotes(kNotesFileName, *journal).ok());
        QCOMPARE(read(kNotesFileName), bytes);
    }

    // Another program that truncates or rewrites the file in place while the
    // journal is open changes nothing that the journal shows, whether the
    // journal was read (small) or mapped (large).
    void anOutsideTruncateOrRewriteLeavesTheLoadedJournal_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("lines");
        // A line is 9 bytes, é taking two, so the files are 900,000 and 6,300,000 bytes long.
        for (const int lines : {100000, 700000}) {
            const QByteArray size = QByteArray::number(lines / 100000);
            // With no input, dd only cuts the file to the 10 bytes it was told to seek past,
            // without replacing it by a new one.
            QTest::newRow("truncate, " + size + "00,000 lines")
                << "dd if=/dev/null of=JotterBloom.txt bs=1 seek=10 status=none" << lines;
            // 1<> opens the file without emptying it, so the first 10 bytes are overwritten and
            // the length stays.
            QTest::newRow("rewrite in place, " + size + "00,000 lines")
                << "printf 'other text' 1<> JotterBloom.txt" << lines;
        }
    }
    void anOutsideTruncateOrRewriteLeavesTheLoadedJournal()
    {
        QFETCH(QString, command);
        QFETCH(int, lines);
        const QByteArray bytes = QByteArray("line \xc3\xa9\r\n").repeated(lines);
        write(kNotesFileName, bytes);
        std::optional<TextBuffer> journal;
        QVERIFY(loadNotes(kNotesFileName, journal).ok());
        QCOMPARE(QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"), command}), 0);
        // Proves that the command did change the file; without this the last check could pass for
        // nothing.
        QVERIFY(read(kNotesFileName) != bytes);
        QCOMPARE(journal->toString(), QString::fromUtf8(bytes));
    }

    // On a FUSE file system (here bindfs) the file can change without this
    // kernel seeing an open for writing: through the folder bindfs mirrors,
    // or on the far side of a network. A lease there guards nothing, so the
    // journal must not be shown from the file's pages.
    void aJournalOnFuseChangedBehindTheMountStaysWhole()
    {
        const QString back = m_dir.filePath(QStringLiteral("back"));
        const QString mirror = m_dir.filePath(QStringLiteral("mirror"));
        QVERIFY(QDir().mkpath(back) && QDir().mkpath(mirror));
        // A bindfs that is not installed also gives a value other than 0, so both cases skip.
        if (QProcess::execute(QStringLiteral("bindfs"), {back, mirror}) != 0)
            QSKIP("bindfs cannot mount here");
        // Runs on every way out, a failed check included, so that the next init does not empty the
        // folder through a live mount. The journal is declared later and thus destroyed first, and
        // cannot keep the mount busy.
        const auto unmount = qScopeGuard([&] {
            QProcess::execute(QStringLiteral("fusermount"), {QStringLiteral("-u"), mirror});
        });
        const QByteArray bytes = QByteArray("line \xc3\xa9\r\n").repeated(700000);
        write(mirror + QStringLiteral("/JotterBloom.txt"), bytes);
        std::optional<TextBuffer> journal;
        QVERIFY(loadNotes(mirror + QStringLiteral("/JotterBloom.txt"), journal).ok());
        QCOMPARE(::truncate(QFile::encodeName(back + QStringLiteral("/JotterBloom.txt")), 10), 0);
        // Once its attributes time out, the mount learns the new size.
        QTest::qWait(1500);
        // Makes sure the mount itself sees the cut file before the journal is compared.
        QCOMPARE(QFileInfo(mirror + QStringLiteral("/JotterBloom.txt")).size(), 10);
        QCOMPARE(journal->toString(), QString::fromUtf8(bytes));
    }

    // A hard-linked journal is rewritten in place: the bytes the journal was
    // mapped from are overwritten while they are written out, so the
    // mapping must let go of the file first (and the rewrite wait for it).
    void aMappedJournalRewrittenInPlaceIsSavedWhole()
    {
        const QByteArray bytes = QByteArray("line \xc3\xa9\r\n").repeated(700000);
        write(kNotesFileName, bytes);
        QCOMPARE(::link("JotterBloom.txt", "second name.txt"), 0);
        std::optional<TextBuffer> journal;
        QVERIFY(loadNotes(kNotesFileName, journal).ok());
        // Five new bytes shift all the rest: the old first byte goes to offset 5, over old text
        // that has yet to be written out.
        journal->insert(0, u"new\r\n");
        QVERIFY(saveNotes(kNotesFileName, *journal).ok());
        QCOMPARE(read(kNotesFileName), "new\r\n" + bytes);
        // Had the save put a new file in place of the first name, this name would still show the
        // old bytes.
        QCOMPARE(read(QStringLiteral("second name.txt")), "new\r\n" + bytes);
    }

    // A surrogate pair split between two pieces of the save stays whole; a
    // surrogate without its partner is written as U+FFFD, never dropped.
    void surrogatesAreNeverDroppedOnSave_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        // Puts the high half of a pair at the last unit of the first 2^20 and the low half at the
        // first unit after it.
        const QString filler((1 << 20) - 1, u'a');
        QTest::newRow("lone high surrogate at the end")
            << QStringLiteral("ab") + QChar(0xD800) << QByteArray("ab\xef\xbf\xbd");
        QTest::newRow("lone low surrogate inside") << QStringLiteral("a") + QChar(0xDC00) + u'b'
                                                   << QByteArray("a\xef\xbf\xbd"
                                                                 "b");
        // A load takes one mark at the start as no part of the text, so a single one would lose
        // the character.
        QTest::newRow("a leading U+FEFF gets a byte-order mark before it")
            << QChar(0xFEFF) + QStringLiteral("note") << QByteArray("\xef\xbb\xbf\xef\xbb\xbfnote");
        QTest::newRow("pair across two pieces")
            << filler + QString::fromUtf16(u"😀") << filler.toUtf8() + "\xf0\x9f\x98\x80";
    }
    void surrogatesAreNeverDroppedOnSave()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        QVERIFY(writeNotes(out, TextBuffer(text)));
        QCOMPARE(out.data(), bytes);
    }

    // An edit between the halves of a pair keeps them as two surrogates of
    // their own; once they meet again they are saved as one character.
    void aPairCutByAnEditIsSavedWholeWhenItsHalvesMeetAgain()
    {
        const QString big(TextBuffer::kPieceBytes * 2, u'a');
        TextBuffer text(big + QString::fromUtf16(u"😀b"));
        // The high half stands at big.size(), so one further is between the two halves.
        text.insert(big.size() + 1, u"x");
        QCOMPARE(text.at(big.size() + 1), QChar(u'x'));
        text.remove(big.size() + 1, 1);
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        QVERIFY(writeNotes(out, text));
        QCOMPARE(out.data(), big.toUtf8() + "\xf0\x9f\x98\x80"
                                            "b");
    }

    // What is saved loads back as it was, a leading U+FEFF included.
    void savedTextLoadsBackUnchanged_data()
    {
        QTest::addColumn<QString>("text");
        const QString feff(QChar(0xFEFF)); // not through fromUtf16, which drops it
        QTest::newRow("leading U+FEFF") << feff + QStringLiteral("note\r\n");
        QTest::newRow("two of them") << feff + feff + QString::fromUtf16(u"é😀");
        // The characters ÿ and þ are saved as C3 BF C3 BE, not as the bytes FF FE that would mark
        // UTF-16.
        QTest::newRow("looks like UTF-16") << QString::fromUtf16(u"\u00ff\u00fex");
    }
    void savedTextLoadsBackUnchanged()
    {
        QFETCH(QString, text);
        QVERIFY(saveNotes(kNotesFileName, TextBuffer(text)).ok());
        std::optional<TextBuffer> journal;
        QVERIFY(loadNotes(kNotesFileName, journal).ok());
        QCOMPARE(journal->toString(), text);
    }

    void anLfOnlyJournalLoadsWithCrLfAcrossItsReads()
    {
        QByteArray bytes;
        QString text;
        for (int i = 0; i < 200000; ++i) {
            bytes += "line\n";
            text += QStringLiteral("line\r\n");
        }
        bytes += "\r"; // a lone CR at the very end, after a read boundary
        text += QStringLiteral("\r\n");
        write(kNotesFileName, bytes);
        std::optional<TextBuffer> journal;
        QVERIFY(loadNotes(kNotesFileName, journal).ok());
        QVERIFY(journal);
        const TextBuffer &loaded = *journal;
        QCOMPARE(loaded.length(), text.size());
        QVERIFY(loaded.toString() == text);
        // 200,000 LF and the lone CR make 200,001 breaks, and there is one line more than breaks.
        QCOMPARE(loaded.lineCount(), 200002);
    }

    // Anything but a regular file is not opened: a named pipe would block
    // start-up for ever, a device is no journal.
    void onlyARegularFileIsRead_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("named pipe") << "fifo";
        // /dev/zero never ends, so reading it would not finish. The name is a link, so what counts
        // is the kind of file it leads to.
        QTest::newRow("link to a device") << "device";
    }
    void onlyARegularFileIsRead()
    {
        QFETCH(QString, kind);
        if (kind == "fifo")
            QCOMPARE(::mkfifo(QFile::encodeName(kNotesFileName).constData(), 0644), 0);
        else
            QVERIFY(QFile::link("/dev/zero", kNotesFileName));
        std::optional<TextBuffer> journal;
        const textio::FileResult r = loadNotes(kNotesFileName, journal);
        QVERIFY(!r.ok() && !journal);
        QVERIFY2(r.message().startsWith(QStringLiteral("Cannot open file \"")),
                 qPrintable(r.message()));
    }

    // An empty journal is a file of no bytes, without a byte-order mark, and the file is not
    // removed.
    void savingAnEmptyJournalTruncatesTheFile()
    {
        write(kNotesFileName, "old text");
        QVERIFY(saveNotes(kNotesFileName, TextBuffer()).ok());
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
        // Declared outside the branch so that it lives until the load has been tried.
        UnixSocket socket;
        if (obstacle == "directory")
            QVERIFY(QDir().mkdir(kNotesFileName));
        else
            QVERIFY(socket.listen(QDir::current().filePath(kNotesFileName)));
        std::optional<TextBuffer> journal;
        const textio::FileResult r = loadNotes(kNotesFileName, journal);
        QVERIFY(!r.ok() && !journal);
        // The load gets a relative name, yet the message must carry the full path.
        const QString prefix = QStringLiteral("Cannot open file \"%1\". ")
                                   .arg(QDir::current().filePath(kNotesFileName));
        QVERIFY2(r.message().startsWith(prefix), qPrintable(r.message()));
        QVERIFY(r.message().size() > prefix.size()); // the system's reason follows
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
        // Both obstacles are set up for both rows, so the end of the test can check that neither
        // was touched.
        QVERIFY(QDir().mkdir(kNotesFileName));
        write("plain", "a regular file");
        const textio::FileResult result = saveNotes(fileName, TextBuffer(u"journal"));
        QVERIFY(!result.ok());
        QVERIFY2(result.message().startsWith(QStringLiteral("Cannot create file \"%1\". ")
                                                 .arg(QDir::current().filePath(fileName))),
                 qPrintable(result.message()));
        QVERIFY(QFileInfo(kNotesFileName).isDir());
        QCOMPARE(read("plain"), QByteArray("a regular file"));
    }

    void aSymbolicLinkStaysALinkAndItsTargetIsReplaced()
    {
        QVERIFY(QDir().mkdir("store"));
        write("store/journal.txt", "old");
        // The link's target is relative to the folder the link is in, which is the current one.
        QVERIFY(QFile::link("store/journal.txt", kNotesFileName));
        QVERIFY(saveNotes(kNotesFileName, TextBuffer(u"new")).ok());
        QVERIFY(QFileInfo(kNotesFileName).isSymLink());
        QCOMPARE(read("store/journal.txt"), QByteArray("new"));
    }

    void theFileKeepsItsPermissions()
    {
        write(kNotesFileName, "old");
        const auto perms = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
        QVERIFY(QFile::setPermissions(kNotesFileName, perms));
        QVERIFY(saveNotes(kNotesFileName, TextBuffer(u"new")).ok());
        // Qt also reports the rights of the current user, in bits of their own that were not set
        // here. The mask drops them: 0x6600 becomes 0x6000, owner read and write.
        const auto ownerGroupOther = QFileDevice::Permissions(0x7077);
        QCOMPARE(QFile::permissions(kNotesFileName) & ownerGroupOther, perms);
    }

    // A device that stops taking bytes at any point makes the writing fail.
    void writingStopsAtAFailingDevice_data()
    {
        QTest::addColumn<int>("failAfter");
        QTest::newRow("at once") << 0;
        QTest::newRow("inside the first piece") << 1000;
        // The first 2^20 bytes are taken, and the failure comes ten bytes later.
        QTest::newRow("in the second piece") << (1 << 20) + 10;
        // All 2,097,152 letters fit exactly, so what fails is the U+FFFD written for the surrogate
        // at the end.
        QTest::newRow("at the lone surrogate's bytes") << (1 << 20) * 2;
    }
    void writingStopsAtAFailingDevice()
    {
        QFETCH(int, failAfter);
        const QString text = QString(2 << 20, u'a') + QChar(0xD800);
        FailingDevice device(failAfter);
        QVERIFY(!writeNotes(device, TextBuffer(text)));
        QVERIFY(device.written <= failAfter);
    }

    // A full disk is named beside the fixed text: the one cause a user can
    // mend. On either way of saving: a new file, or the file itself.
    void aWriteThatFailsPartWayLeavesTheOldFileWhole_data()
    {
        QTest::addColumn<bool>("hardLinked");
        QTest::newRow("through a new file") << false;
        QTest::newRow("in place") << true;
    }
    void aWriteThatFailsPartWayLeavesTheOldFileWhole()
    {
        QFETCH(bool, hardLinked);
        FullFilesystem full(QDir::current().filePath("small"));
        if (!full.mounted())
            QSKIP("mounting a tmpfs needs root");
        const QString name = QStringLiteral("small/JotterBloom.txt");
        write(name, "the old journal\r\n");
        // The second name is what makes the save rewrite the file itself, as a new file would part
        // the two names.
        if (hardLinked)
            QCOMPARE(::link(QFile::encodeName(name).constData(), "small/second-name"), 0);
        // Has to be more than the small file system can hold, or the save would succeed.
        const QString huge(200 * 1024, u'x');
        QCOMPARE(saveNotes(name, TextBuffer(huge)).message(),
                 QStringLiteral("Failed to Save Stream. No space left on the device"));
        QCOMPARE(read(name), QByteArray("the old journal\r\n"));
    }
};

QTEST_GUILESS_MAIN(JournalFileTest)
#include "tst_journalfile.moc"
