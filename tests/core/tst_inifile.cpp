/*
 * Checks how settings are read from and written to an INI file, where that file is placed, and how
 * colours are packed into integers. The file tests put exact bytes on disk, call readSettings or
 * writeSettings, and compare the values or bytes that result. The rules beneath them, iniInteger
 * for numbers and iniAssign for edits, are tested on plain strings and byte arrays without
 * touching the disk. The tests share one temporary folder, and init removes the main settings file
 * from it before each run.
 */
#include "settings/colorcodec.h"
#include "settings/inifile.h"
#include "settings/settingsstore.h"
#include "support/fullfilesystem.h"
#include "support/immutablefolder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace settings;

class IniFileTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString iniPath() const { return m_dir.filePath("jotterbloom.ini"); }
    // The file is closed, and its buffer written out, when f goes out of scope, so a reader opened
    // after the call sees the bytes.
    void writeIni(const QByteArray &bytes)
    {
        QFile f(iniPath());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // A file that can't be opened gives an empty array, the same as an empty file.
    QByteArray readIni() const
    {
        QFile f(iniPath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private slots:
    // Qt Test calls this before each test and each data row, so no row sees the file of the one
    // before. It removes a file but not a folder, so tests that create folders clear them
    // themselves.
    void init() { QFile::remove(iniPath()); }

    void readingSettings_data()
    {
        QTest::addColumn<QByteArray>("file"); // "-" for no file
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("color");
        QTest::addColumn<bool>("autoCopy");
        const QString sans = QStringLiteral("MS Sans Serif");
        const int windowText = kWindowTextColor;
        QTest::newRow("missing file") << QByteArray("-") << sans << windowText << true;
        QTest::newRow("missing section")
            << QByteArray("[Other]\r\nName=X\r\n") << sans << windowText << true;
        QTest::newRow("missing key")
            << QByteArray("[Font]\r\nSize=9\r\n") << sans << windowText << true;
        // A key that is present but empty counts as a value for the name, which becomes empty. An
        // empty text is no integer, so the colour and Auto Copy fall back to their defaults.
        QTest::newRow("empty values")
            << QByteArray("[Font]\r\nName=\r\nColor=\r\n[RichEdit]\r\nAuto Copy=\r\n") << QString()
            << windowText << true;
        // Section and key names match in any case and without their surrounding blanks, and the
        // blanks around the value are dropped too.
        QTest::newRow("names in any case, blanks around")
            << QByteArray("[ font ]\r\n  NAME =  Arial \r\n[RICHEDIT]\r\nauto copy=0\r\n")
            << QStringLiteral("Arial") << windowText << false;
        QTest::newRow("LF line ends") << QByteArray("[Font]\nColor=255\n") << sans << 255 << true;
        QTest::newRow("decimal") << QByteArray("[Font]\r\nColor=255\r\n") << sans << 255 << true;
        QTest::newRow("0x") << QByteArray("[Font]\r\nColor=0xFF\r\n") << sans << 255 << true;
        QTest::newRow("0X") << QByteArray("[Font]\r\nColor=0XFF\r\n") << sans << 255 << true;
        QTest::newRow("$") << QByteArray("[Font]\r\nColor=$FF\r\n") << sans << 255 << true;
        QTest::newRow("system colour")
            << QByteArray("[Font]\r\nColor=-16777208\r\n") << sans << windowText << true;
        QTest::newRow("a word") << QByteArray("[Font]\r\nColor=red\r\n") << sans << windowText
                                << true;
        // The whole value must be a number: "12abc" gives the default, not 12.
        QTest::newRow("trailing letters")
            << QByteArray("[Font]\r\nColor=12abc\r\n") << sans << windowText << true;
        // Auto Copy is read as an integer, where 0 means off and other numbers, such as 2 and -1,
        // mean on. A word like "yes" is no integer and leaves the default.
        QTest::newRow("Auto Copy 0")
            << QByteArray("[RichEdit]\r\nAuto Copy=0\r\n") << sans << windowText << false;
        QTest::newRow("Auto Copy 2")
            << QByteArray("[RichEdit]\r\nAuto Copy=2\r\n") << sans << windowText << true;
        QTest::newRow("Auto Copy -1")
            << QByteArray("[RichEdit]\r\nAuto Copy=-1\r\n") << sans << windowText << true;
        QTest::newRow("Auto Copy yes keeps the default")
            << QByteArray("[RichEdit]\r\nAuto Copy=yes\r\n") << sans << windowText << true;
        // When a section appears twice, the name comes from the first one.
        QTest::newRow("first of two sections wins")
            << QByteArray("[Font]\r\nName=A\r\n[Font]\r\nName=B\r\n") << QStringLiteral("A")
            << windowText << true;
    }
    void readingSettings()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, name);
        QFETCH(int, color);
        QFETCH(bool, autoCopy);
        if (file != "-")
            writeIni(file);
        // The defaults are, in order, font name, font colour, auto copy, spell checking and
        // spelling language. Rows that lack a usable value expect these back.
        const StoredSettings s = readSettings(
            iniPath(), {QStringLiteral("MS Sans Serif"), kWindowTextColor, true, false, {}});
        QCOMPARE(s.fontName, name);
        QCOMPARE(s.fontColor, color);
        QCOMPARE(s.autoCopy, autoCopy);
    }

    void integerRule_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("value");
        QTest::addColumn<bool>("valid");
        QTest::newRow("decimal") << "255" << 255 << true;
        QTest::newRow("leading blanks and sign") << " -5" << -5 << true;
        QTest::newRow("plus") << "+7" << 7 << true;
        QTest::newRow("0x") << "0xff" << 255 << true;
        // Hexadecimal may use all 32 bits and is then read as a signed number: 0xFF000008 is
        // 4278190088, less 4294967296 gives -16777208. Decimal has no such wrap, so 2147483648 is
        // refused below.
        QTest::newRow("0x fills 32 bits") << "0xFF000008" << -16777208 << true;
        QTest::newRow("$ fills 32 bits") << "$FFFFFFFF" << -1 << true;
        QTest::newRow("negative $") << "-$10" << -16 << true;
        QTest::newRow("0x alone") << "0x" << 0 << false;
        QTest::newRow("largest") << "2147483647" << 2147483647 << true;
        // 2147483648 doesn't fit an int, so the literal is written as long long and the result
        // cast to the type of the column.
        QTest::newRow("smallest") << "-2147483648" << int(-2147483648LL) << true;
        QTest::newRow("too large") << "2147483648" << 0 << false;
        // This needs 33 bits, one more than hexadecimal may fill.
        QTest::newRow("hex too large") << "$100000000" << 0 << false;
        QTest::newRow("empty") << "" << 0 << false;
        QTest::newRow("blank inside") << "1 2" << 0 << false;
        QTest::newRow("sign alone") << "-" << 0 << false;
    }
    void integerRule()
    {
        QFETCH(QString, text);
        QFETCH(int, value);
        QFETCH(bool, valid);
        const auto result = iniInteger(text);
        QCOMPARE(result.has_value(), valid);
        // For refused texts the value column is a mere filler, and the empty result must not be
        // dereferenced.
        if (valid)
            QCOMPARE(*result, value);
    }

    void writingKeepsTheRestOfTheFile_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QByteArray>("after");
        QTest::newRow("new file") << QByteArray() << "Font"
                                  << "Name" << QByteArray("[Font]\r\nName=v\r\n");
        // The line keeps its own spelling of the key, and the section name stays as it was; the
        // text after the equals sign is what changes.
        QTest::newRow("key in another case keeps its line")
            << QByteArray("[font]\r\nNAME=old\r\nColor=1\r\n") << "Font"
            << "Name" << QByteArray("[font]\r\nNAME=v\r\nColor=1\r\n");
        // The new line goes after the last line with content, ahead of the blank line that sets
        // off the next section.
        QTest::newRow("missing key goes to the end of its section")
            << QByteArray("; comment\r\n[Font]\r\nName=x\r\n\r\n[Other]\r\nk=1\r\n") << "Font"
            << "Color"
            << QByteArray("; comment\r\n[Font]\r\nName=x\r\nColor=v\r\n\r\n[Other]\r\nk=1\r\n");
        // Lines the write does not touch keep their bytes and line breaks,
        // whatever their encoding: a UTF-8 comment beside a Windows-1252 byte.
        QTest::newRow("untouched lines keep their bytes")
            << QByteArray("; r\xC3\xA9sum\xC3\xA9\n[Font]\rName=caf\xE9\r\nColor=1") << "Font"
            << "Color" << QByteArray("; r\xC3\xA9sum\xC3\xA9\n[Font]\rName=caf\xE9\r\nColor=v\r\n");
        // The last line first gets the line break it lacks; otherwise the new section header would
        // run on from "k=1".
        QTest::newRow("missing section after a last line without a break")
            << QByteArray("[Other]\nk=1") << "RichEdit"
            << "Auto Copy" << QByteArray("[Other]\nk=1\r\n[RichEdit]\r\nAuto Copy=v\r\n");
        // Found by fuzzing: a byte-order mark inside the file belongs to its
        // line, as reading the file sees it, so that line names another key.
        QTest::newRow("a byte-order mark inside the file")
            << QByteArray("[Font]\r\n\xEF\xBB\xBFName=x\r\n") << "Font"
            << "Name" << QByteArray("[Font]\r\n\xEF\xBB\xBFName=x\r\nName=v\r\n");
        // The length is given because the literal contains zero bytes, at the first of which
        // QByteArray would otherwise stop: 2 for the mark, 12 for "[Font]" and 4 for the line
        // break make 18.
        QTest::newRow("a UTF-16 file becomes UTF-8")
            << QByteArray("\xFF\xFE[\0F\0o\0n\0t\0]\0\r\0\n\0", 18) << "Font"
            << "Name" << QByteArray("[Font]\r\nName=v\r\n");
    }
    void writingKeepsTheRestOfTheFile()
    {
        QFETCH(QByteArray, before);
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QByteArray, after);
        // iniAssign takes the old bytes and returns the new ones, so the caller does the reading
        // and saving.
        QCOMPARE(iniAssign(before, section, key, QStringLiteral("v")), after);
    }

    void aNewFileHoldsTheSettingsInOrder()
    {
        const StoredSettings values{QStringLiteral("MS Sans Serif"), kWindowTextColor, true, true,
                                    QStringLiteral("de_DE")};
        QVERIFY(writeSettings(iniPath(), values).ok());
        QCOMPARE(readIni(), QByteArray("[Font]\r\nName=MS Sans Serif\r\nColor=-16777208\r\n"
                                       "[RichEdit]\r\nAuto Copy=1\r\n"
                                       "[Spelling]\r\nCheck Spelling=1\r\nLanguage=de_DE\r\n"));
        // The defaults passed here differ from the written values in each field, so a field that
        // was not read back from the file would show.
        QCOMPARE(readSettings(iniPath(), {QStringLiteral("x"), 0, false, false, {}}), values);
    }

    // A file of an older version has no spelling keys: spelling stays off.
    // What this version adds is a section of its own, which older versions
    // pass over and keep.
    void anOlderFileReadsWithSpellingOffAndKeepsItsLines()
    {
        writeIni("[Font]\r\nName=Arial\r\n; mine\r\n[Other]\r\nKey=1\r\n");
        const StoredSettings old =
            readSettings(iniPath(), {QStringLiteral("x"), 0, true, false, {}});
        QVERIFY(!old.spellCheck);
        QVERIFY(old.spellLanguage.isEmpty());
        QVERIFY(writeSettings(iniPath(), {QStringLiteral("Arial"), 255, true, true, {}}).ok());
        // Color goes after "; mine", since a comment counts as content of its section. The
        // comparison covers just the start of the file because the sections that were missing are
        // added behind [Other].
        QVERIFY(readIni().startsWith("[Font]\r\nName=Arial\r\n; mine\r\nColor=255\r\n"
                                     "[Other]\r\nKey=1\r\n"));
        // iniLookup takes decoded text rather than bytes, and finds the names here although they
        // are written in lower case.
        QCOMPARE(iniLookup(QString::fromUtf8(readIni()), "spelling", "check spelling"),
                 QStringLiteral("1"));
    }

    void aLongValueIsCutTo2047Characters()
    {
        // The value is longer than the limit, so the read has to shorten it instead of failing or
        // returning the default "d".
        writeIni("[Font]\r\nName=" + QByteArray(3000, 'a') + "\r\n");
        QCOMPARE(IniFile(iniPath()).readString("Font", "Name", "d").size(), 2047);
    }

    void aRefusedWriteNamesTheFile()
    {
        // A directory where the settings file should be: refused for root too.
        QVERIFY(QDir().mkpath(iniPath()));
        QCOMPARE(
            writeSettings(iniPath(), {QStringLiteral("Arial"), 255, false, false, {}}).message(),
            QStringLiteral("Unable to write to ") + iniPath());
        // The folder has to go again, because init can't remove it and later tests need this path
        // for a file.
        QVERIFY(QDir().rmdir(iniPath()));
    }

    // A write that fails for want of space never replaces the old file.
    void aFullDiskKeepsTheOldSettings()
    {
        // A small file system of its own can be filled up without using the space of the real
        // disk.
        FullFilesystem full(m_dir.filePath("small"), QStringLiteral("64k"));
        if (!full.mounted())
            QSKIP("mounting a tmpfs needs root");
        const QString ini = m_dir.filePath("small/jotterbloom.ini");
        const QByteArray old("[Font]\r\nName=Arial\r\n");
        {
            QFile f(ini);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(old);
            // The old settings must reach the file system before the filler takes the remaining
            // space.
            QVERIFY(f.flush());
            QFile filler(m_dir.filePath("small/filler"));
            QVERIFY(filler.open(QIODevice::WriteOnly));
            // Flushing after each block makes a full disk show at once rather than stay hidden in
            // QFile's buffer. The loop ends at the first short write or failed flush.
            while (filler.write(QByteArray(4096, 'f')) == 4096 && filler.flush()) {
            }
        }
        // The font name alone is 61440 characters, far more than the full file system has left for
        // a second copy.
        QCOMPARE(writeSettings(ini, {QString(60 * 1024, u'n'), 255, false, false, {}}).message(),
                 QStringLiteral("Unable to write to ") + ini);
        QFile f(ini);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), old);
    }

    // An installed program (in a bin folder, or where the install rules put
    // it) keeps its settings in the user's configuration folder, even where
    // it could write beside itself or a settings file was left there. A copy
    // in a folder of its own keeps them beside itself when a settings file is
    // there or the folder can be written.
    void theSettingsFileLivesWhereItCanBeWritten_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("fileBeside");
        QTest::addColumn<bool>("readOnlyFolder");
        QTest::addColumn<bool>("desktopEntry");
        QTest::addColumn<bool>("beside");
        QTest::newRow("a folder of its own") << "JotterBloom" << false << false << false << true;
        // An existing file decides the matter even though the folder takes no new ones.
        QTest::newRow("a settings file already there")
            << "JotterBloom" << true << true << false << true;
        QTest::newRow("a read-only folder of its own")
            << "JotterBloom" << false << true << false << false;
        QTest::newRow("installed in a writable bin folder")
            << "bin" << false << false << false << false;
        QTest::newRow("installed, a settings file left beside it")
            << "bin" << true << false << false << false;
        QTest::newRow("installed in a read-only bin folder")
            << "bin" << false << true << false << false;
        // Here the folder name says nothing; what marks the program as installed is the desktop
        // entry under share/applications beside it.
        QTest::newRow("installed by the install rules elsewhere")
            << "games" << false << false << true << false;
    }
    void theSettingsFileLivesWhereItCanBeWritten()
    {
        QFETCH(QString, folder);
        QFETCH(bool, fileBeside);
        QFETCH(bool, readOnlyFolder);
        QFETCH(bool, desktopEntry);
        QFETCH(bool, beside);
        const QDir prefix(m_dir.filePath("prefix"));
        const QString program = prefix.filePath(folder);
        const QString config = m_dir.filePath("home/.config/jotterbloom");
        // Both trees outlive a row, since init deals with the settings file alone. A file or
        // desktop entry left from an earlier row would change the choice made in this one.
        QDir(prefix).removeRecursively();
        QDir(m_dir.filePath("home")).removeRecursively();
        QVERIFY(QDir().mkpath(program));
        // Opening the file for writing is enough to create it; it stays empty, so its presence
        // counts and not its content.
        if (fileBeside) {
            QFile f(program + "/jotterbloom.ini");
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        if (desktopEntry) {
            QVERIFY(prefix.mkpath("share/applications"));
            QFile f(prefix.filePath("share/applications/org.jotterbloom.JotterBloom.desktop"));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        // This has to follow the steps above, because nothing can be created in an immutable
        // folder. The flag also holds for root, whom ordinary permission bits don't stop. An empty
        // path stands for rows that want the folder writable.
        const ImmutableFolder immutable(readOnlyFolder ? program : QString());
        if (readOnlyFolder && !immutable.isSet())
            QSKIP("chattr +i is not available here");
        const QString path = settingsPath(program, config);
        QCOMPARE(path, (beside ? program : config) + "/jotterbloom.ini");
        if (!beside) {
            // The test removed the home folder and has not made it again, so the missing folders
            // on the way to the file must be created by the code under test.
            QVERIFY(writeSettings(path, {QStringLiteral("Arial"), 255, false, false, {}}).ok());
            // The extra parentheses keep the commas inside the braces from being taken as
            // separators of the macro's arguments.
            QCOMPARE(readSettings(path, {}),
                     (StoredSettings{QStringLiteral("Arial"), 255, false, false, {}}));
        }
    }

    void colourEncoding()
    {
        // Red sits in the lowest byte, green in the next and blue in the third: 255 for blue
        // becomes 255 * 65536 = 16711680.
        QCOMPARE(storedRgb(255, 0, 0), 255);
        QCOMPARE(storedRgb(0, 0, 255), 16711680);
        QCOMPARE(storedRgb(0x12, 0x34, 0x56), 0x00563412);
        // As 32 bits this is 0xFF000008: the top byte marks a system colour and the low part holds
        // its number, 8.
        QCOMPARE(kWindowTextColor, -16777208);
        QVERIFY(isSystemColor(kWindowTextColor));
        QCOMPARE(systemColorNumber(kWindowTextColor), 8);
        // White fills the three colour bytes but leaves the top byte zero, so even the largest
        // plain colour isn't taken for a system one.
        QVERIFY(!isSystemColor(storedRgb(255, 255, 255)));
        const StoredColor c = storedRgb(10, 20, 30);
        QCOMPARE((QList<int>{redOf(c), greenOf(c), blueOf(c)}), (QList<int>{10, 20, 30}));
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc output is included
// below because a class with Q_OBJECT is defined in a source file.
QTEST_GUILESS_MAIN(IniFileTest)
#include "tst_inifile.moc"
