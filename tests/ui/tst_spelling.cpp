#include "support/formfixture.h"
#include "text/textblocks.h"
#include "ui/richedit.h"
#include "ui/spellingcontrols.h"

#include <QAccessible>
#include <QAction>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QMenu>
#include <QScopeGuard>
#include <QTimer>

#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

// Spelling in the window, with the dictionaries installed on this machine
// (hunspell-en-us and hunspell-de-de among the test dependencies) and the
// personal word lists in a scratch configuration folder.
class SpellingTest : public QObject
{
    Q_OBJECT

    static QByteArray spellingOn(const QByteArray &language = "en_US")
    {
        return "[Spelling]\r\nCheck Spelling=1\r\nLanguage=" + language + "\r\n";
    }

    // The words underlined in the input line once the idle checks are done.
    static QList<std::pair<int, int>> markedInInputLine(TForm1 &form)
    {
        form.spelling()->checker().checkQueuedNow();
        const auto marked = form.Edit1->markedWords();
        form.spelling()->checker().checkQueuedNow();
        return form.Edit1->markedWords();
    }

    // The attributes a screen reader reads at a position of the journal.
    static QString journalAttributes(TForm1 &form, int offset)
    {
        QAccessibleInterface *journal = QAccessible::queryAccessibleInterface(form.RichEdit1);
        int start = 0;
        int end = 0;
        journal->textInterface()->attributes(offset, &start, &end);
        form.spelling()->checker().checkQueuedNow();
        return journal->textInterface()->attributes(offset, &start, &end);
    }

    // Columns of the widget's picture that hold the spell-check underline's red.
    static QList<int> redColumns(QWidget *w)
    {
        const QImage image = w->grab().toImage();
        QList<int> columns;
        for (int x = 0; x < image.width(); ++x)
            for (int y = 0; y < image.height(); ++y) {
                const QColor c = image.pixelColor(x, y);
                if (c.red() > 200 && c.red() - c.green() > 80 && c.red() - c.blue() > 80) {
                    columns.append(x);
                    break;
                }
            }
        return columns;
    }

    static int inputLineX(QLineEdit *edit, int pos)
    {
        const int keep = edit->cursorPosition();
        edit->setCursorPosition(pos);
        const int x = edit->inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x();
        edit->setCursorPosition(keep);
        return x;
    }

    // Opens a context menu with `open`, notes its items, runs `meanwhile`
    // while it is open and chooses `choice`.
    static QStringList chooseInMenu(const std::function<void()> &open, const QString &choice,
                                    const std::function<void()> &meanwhile = {})
    {
        QStringList items;
        QTimer::singleShot(0, [&] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            if (!menu)
                return;
            if (meanwhile)
                meanwhile();
            QAction *chosen = nullptr;
            for (QAction *a : menu->actions()) {
                items << (a->isSeparator() ? QStringLiteral("-") : a->text());
                if (a->text() == choice)
                    chosen = a;
            }
            menu->close();
            if (chosen)
                chosen->trigger();
        });
        open();
        return items;
    }

    static void rightClickInputLine(TForm1 &form, int pos)
    {
        const QPoint at(inputLineX(form.Edit1, pos) + 2, form.Edit1->height() / 2);
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, form.Edit1->mapToGlobal(at));
        QApplication::sendEvent(form.Edit1, &event);
    }

private slots:
    void initTestCase()
    {
        QLocale::setDefault(QLocale(QStringLiteral("en_US")));
        if (qEnvironmentVariableIsSet("JOTTERBLOOM_NO_DICTIONARIES"))
            return;
        if (spelling::Dictionaries().languages().isEmpty())
            QSKIP("no dictionary installed (hunspell-en-us)");
    }

    void misspeltWordsAreMarkedInTheInputLine()
    {
        FormFixture fx;
        fx.writeFile("jotterbloom.ini", spellingOn());
        TForm1 &form = fx.start();
        QVERIFY(showAndActivate(form));
        // Typed, as the checks then run in idle time between keystrokes.
        QTest::keyClicks(form.Edit1, "Thiss is a tset of mp3 https://exampel.com");
        const QList<std::pair<int, int>> expected{{0, 5}, {11, 15}};
        QTRY_COMPARE(form.Edit1->markedWords(), expected);

        // The underline lies under the marked words, and only there.
        const QList<int> red = redColumns(form.Edit1);
        QVERIFY(!red.isEmpty());
        for (int x : red)
            QVERIFY2(
                (x >= inputLineX(form.Edit1, 0) - 1 && x <= inputLineX(form.Edit1, 5) + 1) ||
                    (x >= inputLineX(form.Edit1, 11) - 1 && x <= inputLineX(form.Edit1, 15) + 1),
                qPrintable(QString::number(x)));

        // A screen reader reads the marks as text attributes, in runs.
        QAccessibleTextInterface *line =
            QAccessible::queryAccessibleInterface(form.Edit1)->textInterface();
        QVERIFY(line);
        int start = 0;
        int end = 0;
        QCOMPARE(line->attributes(2, &start, &end), QStringLiteral("invalid:spelling;"));
        QCOMPARE(std::pair(start, end), std::pair(0, 5));
        QCOMPARE(line->attributes(7, &start, &end), QString());
        QCOMPARE(std::pair(start, end), std::pair(5, 11));
        QCOMPARE(line->text(0, 5), QStringLiteral("Thiss"));

        // Switched off from the menu, the marks go.
        chooseInMenu([&] { rightClickInputLine(form, 2); }, QStringLiteral("Check Spelling"));
        QVERIFY(!form.spelling()->isOn());
        QVERIFY(form.Edit1->markedWords().isEmpty());
        QVERIFY(redColumns(form.Edit1).isEmpty());
    }

    void theJournalIsMarkedOnlyWhileEditIsOn()
    {
        FormFixture fx;
        fx.writeFile("jotterbloom.ini", spellingOn());
        fx.writeFile("JotterBloom.txt",
                     "v 2010-05-09 v\r\n\r\nA wrng word, see www.exampel.com\r\n");
        TForm1 &form = fx.start();
        QVERIFY(showAndActivate(form));
        // "wrng", after the header, an empty line and "A ": a screen reader
        // counts each line break as one character.
        const int wrong = 16 + 2;
        QCOMPARE(journalAttributes(form, wrong), QString());
        QVERIFY(redColumns(form.RichEdit1->viewport()).isEmpty());

        QTest::mouseClick(form.CheckBox2, Qt::LeftButton);
        QVERIFY(form.CheckBox2->isChecked());
        QCOMPARE(journalAttributes(form, wrong), QStringLiteral("invalid:spelling;"));
        QAccessibleInterface *journal = QAccessible::queryAccessibleInterface(form.RichEdit1);
        int start = 0;
        int end = 0;
        journal->textInterface()->attributes(wrong + 2, &start, &end);
        QCOMPARE(std::pair(start, end), std::pair(wrong, wrong + 4));
        for (int clean : {0, 2, 16, wrong + 6, wrong + 20}) // header, "A", "word", the address
            QVERIFY2(journalAttributes(form, clean).isEmpty(), qPrintable(QString::number(clean)));
        QTRY_VERIFY(!redColumns(form.RichEdit1->viewport()).isEmpty());

        QTest::mouseClick(form.CheckBox2, Qt::LeftButton);
        QCOMPARE(journalAttributes(form, wrong), QString());
        QTRY_VERIFY(redColumns(form.RichEdit1->viewport()).isEmpty());
    }

    void aSuggestionReplacesTheWordAsOneUndoStep()
    {
        FormFixture fx;
        fx.writeFile("jotterbloom.ini", spellingOn());
        fx.writeFile("JotterBloom.txt", "my speling\r\n");
        TForm1 &form = fx.start();
        QVERIFY(showAndActivate(form));

        // The input line, with the mouse.
        // Opened before the idle checks came round: the word is judged then.
        form.Edit1->setText("teh end");
        QStringList items = chooseInMenu([&] { rightClickInputLine(form, 1); }, "the");
        QVERIFY2(items.indexOf("the") >= 0 && items.indexOf("the") < 5,
                 qPrintable(items.join(',')));
        QCOMPARE(items.mid(items.indexOf("Add to Dictionary"), 3),
                 (QStringList{"Add to Dictionary", "Ignore", "-"}));
        QCOMPARE(items.mid(items.size() - 2), (QStringList{"Check Spelling", "Language"}));
        QCOMPARE(form.Edit1->text(), QStringLiteral("the end"));
        form.Edit1->undo();
        QCOMPARE(form.Edit1->text(), QStringLiteral("teh end"));

        // The journal, with the keyboard: Shift+F10 on the word.
        QTest::mouseClick(form.CheckBox2, Qt::LeftButton);
        form.RichEdit1->setFocus();
        form.RichEdit1->setSelStart(5);
        items = chooseInMenu(
            [&] { QTest::keyClick(form.RichEdit1, Qt::Key_F10, Qt::ShiftModifier); }, "spelling");
        const qsizetype font = items.indexOf("Font");
        QVERIFY2(items.indexOf("spelling") >= 0 && items.indexOf("spelling") < 5,
                 qPrintable(items.join(',')));
        // The journal's own items keep their order, spelling's go around them.
        QCOMPARE(items.mid(font - 3),
                 (QStringList{"Add to Dictionary", "Ignore", "-", "Font", "About", "Exit", "-",
                              "Check Spelling", "Language"}));
        QCOMPARE(form.RichEdit1->text(), QStringLiteral("my spelling\r\n"));
        QTest::keyClick(form.RichEdit1, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(form.RichEdit1->text(), QStringLiteral("my speling\r\n"));
        // Once closed, the menu holds its own items again.
        QTRY_COMPARE(form.PopupMenu1->actions(),
                     (QList<QAction *>{form.Font1, form.About1, form.Exit1}));
    }

    // In an input line that is full, a suggestion longer than its word does
    // not fit: the line is left as it is, never given a cut suggestion.
    void aSuggestionThatDoesNotFitTheInputLineIsNotCut()
    {
        FormFixture fx;
        fx.writeFile("jotterbloom.ini", spellingOn());
        TForm1 &form = fx.start();
        QVERIFY(showAndActivate(form));
        const QString full = "speling " + QString(form.Edit1->maxLength() - 8, u'a');
        form.Edit1->setText(full);
        QCOMPARE(form.Edit1->text(), full);
        form.Edit1->setCursorPosition(0);
        const QStringList items = chooseInMenu([&] { rightClickInputLine(form, 2); }, "spelling");
        QVERIFY2(items.contains("spelling"), qPrintable(items.join(',')));
        QCOMPARE(form.Edit1->text(), full);
    }

    // The journal changes while its menu is open (a note handed over by a
    // second start lands at the top, an edit moves the word or takes it): a
    // suggestion then goes where the word is now, or nowhere.
    void aSuggestionFollowsTheWordWhenTheJournalChangesMeanwhile_data()
    {
        QTest::addColumn<QString>("change"); // what is done while the menu is open
        QTest::addColumn<bool>("replaced");  // the word still there, so replaced
        QTest::newRow("a note handed over") << "note" << true;
        QTest::newRow("text put before the word") << "before" << true;
        QTest::newRow("text put after it") << "after" << true;
        QTest::newRow("the word edited") << "inside" << false;
        QTest::newRow("the word taken") << "remove" << false;
        QTest::newRow("the journal read anew") << "reload" << false;
    }
    void aSuggestionFollowsTheWordWhenTheJournalChangesMeanwhile()
    {
        QFETCH(QString, change);
        QFETCH(bool, replaced);
        FormFixture fx;
        fx.writeFile("jotterbloom.ini", spellingOn());
        fx.writeFile("JotterBloom.txt", "my speling\r\n");
        TForm1 &form = fx.start();
        QVERIFY(showAndActivate(form));
        QTest::mouseClick(form.CheckBox2, Qt::LeftButton);
        form.RichEdit1->setFocus();
        form.RichEdit1->setSelStart(5);
        text::JournalDocument &doc = form.RichEdit1->document();
        QString after;
        const auto meanwhile = [&] {
            using Origin = text::JournalDocument::Origin;
            if (change == "note")
                QVERIFY(form.takeHandedOverNote(QStringLiteral("A note"), "note-1"));
            else if (change == "before")
                doc.replace(0, 0, u"oh ", Origin::User);
            else if (change == "after")
                doc.replace(doc.length(), 0, u"no ", Origin::User);
            else if (change == "inside")
                doc.replace(7, 0, u"x", Origin::User);
            else if (change == "remove")
                doc.replace(3, 7, u"", Origin::User);
            else
                doc.load(text::TextBuffer(QStringLiteral("my speling\r\n")));
            after = form.RichEdit1->text();
        };
        const QStringList items =
            chooseInMenu([&] { QTest::keyClick(form.RichEdit1, Qt::Key_F10, Qt::ShiftModifier); },
                         "spelling", meanwhile);
        QVERIFY2(items.contains("spelling"), qPrintable(items.join(',')));
        QVERIFY(!replaced || after.contains("speling"));
        QCOMPARE(form.RichEdit1->text(),
                 replaced ? QString(after).replace("speling", "spelling") : after);
    }

    // A long line with no blank near a block's edge is cut inside a word:
    // the halves are no words, neither marked nor offered for a suggestion
    // that would replace half of one. The menu opened again at once holds
    // spelling's items once.
    void aWordCutByALongLinesBlockIsNotOffered()
    {
        const auto run = [](int words) { return QStringLiteral("xspeling,").repeated(words); };
        // Blanks far from the cut at 8192, which falls after an "x".
        const QString line = run(780) + u' ' + run(280) + u' ' + run(10) + u' ' + run(1000);
        FormFixture fx;
        fx.writeFile("jotterbloom.ini", spellingOn());
        fx.writeFile("JotterBloom.txt", line.toUtf8() + "\r\n");
        TForm1 &form = fx.start();
        QVERIFY(showAndActivate(form));
        QTest::mouseClick(form.CheckBox2, Qt::LeftButton);
        const text::TextBlock second = std::as_const(*form.RichEdit1)
                                           .document()
                                           .blocks()
                                           .blockAt(text::TextBlocks::kBlockLength + 1);
        QCOMPARE(line.mid(second.start - 1, 8), QStringLiteral("xspeling"));
        form.RichEdit1->setFocus();
        const qsizetype secondBlank = 780 * 9 + 1 + 280 * 9;
        // The half after the cut, then a whole word between the block's blanks.
        for (const auto &[at, offered] :
             {std::pair(second.start + 1, false), std::pair(secondBlank + 3, true)}) {
            form.RichEdit1->setSelStart(at);
            const QStringList items = chooseInMenu(
                [&] { QTest::keyClick(form.RichEdit1, Qt::Key_F10, Qt::ShiftModifier); },
                "nothing");
            QVERIFY2(items.count("Add to Dictionary") == (offered ? 1 : 0),
                     qPrintable(items.join(u',')));
            QCOMPARE(items.count("Check Spelling"), 1);
        }
        QCOMPARE(form.RichEdit1->text(), line + "\r\n");
    }

    void addedWordsAreKeptForTheNextStartIgnoredOnesForTheRun()
    {
        FormFixture fx;
        fx.writeFile("jotterbloom.ini", spellingOn());
        {
            TForm1 &form = fx.start();
            QVERIFY(showAndActivate(form));
            form.Edit1->setText("Zorblaxia Quuxwort");
            QCOMPARE(markedInInputLine(form).size(), 2);
            chooseInMenu([&] { rightClickInputLine(form, 2); }, "Add to Dictionary");
            // The Menu key asks at the caret, wherever the mouse is.
            form.Edit1->setCursorPosition(12);
            chooseInMenu(
                [&] {
                    QContextMenuEvent key(QContextMenuEvent::Keyboard, QPoint(1, 1),
                                          form.Edit1->mapToGlobal(QPoint(1, 1)));
                    QApplication::sendEvent(form.Edit1, &key);
                },
                "Ignore");
            QCOMPARE(markedInInputLine(form), (QList<std::pair<int, int>>{}));
            QVERIFY(form.close());
        }
        QFile personal(qEnvironmentVariable("XDG_CONFIG_HOME") + "/enchant/en_US.dic");
        QVERIFY(personal.open(QIODevice::ReadOnly));
        QVERIFY(personal.readAll().contains("Zorblaxia"));

        TForm1 &again = fx.start();
        QVERIFY(showAndActivate(again));
        again.Edit1->setText("Zorblaxia Quuxwort");
        QCOMPARE(markedInInputLine(again), (QList<std::pair<int, int>>{{10, 18}}));
    }

    void theSwitchAndTheLanguageAreKeptAcrossARestart()
    {
        FormFixture fx;
        {
            TForm1 &form = fx.start();
            ui::SpellingControls &spelling = *form.spelling();
            QVERIFY(!spelling.isOn()); // off until the user turns it on
            QVERIFY(!spelling.switchAction()->isChecked());
            spelling.switchAction()->trigger();
            QVERIFY(spelling.isOn());
            QAction *german = nullptr;
            for (QAction *a : spelling.languageMenu()->actions())
                if (a->text() == "German (Germany)")
                    german = a;
            if (!german)
                QSKIP("no German dictionary installed (hunspell-de-de)");
            german->trigger();
            QVERIFY(form.close());
        }
        QVERIFY(fx.readFile("jotterbloom.ini").contains(spellingOn("de_DE")));
        TForm1 &again = fx.start();
        QVERIFY(again.spelling()->isOn());
        QVERIFY(again.spelling()->switchAction()->isChecked());
        QCOMPARE(again.spelling()->checker().effectiveLanguage(), QStringLiteral("de_DE"));
        again.Edit1->setText("Das Haus ist grosss");
        QCOMPARE(markedInInputLine(again), (QList<std::pair<int, int>>{{13, 19}}));
    }

    // A language in the settings file that names no installed dictionary,
    // however odd, is kept as read (the settings file's values are read up
    // to 2047 characters) and the default one is used; enchant never sees it.
    void anOddLanguageInTheSettingsUsesTheDefault_data()
    {
        QTest::addColumn<QByteArray>("language");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("a path") << QByteArray("../../etc/passwd");
        QTest::newRow("10 KB") << QByteArray(10240, 'x');
        QTest::newRow("a NUL after a tag") << QByteArray("en_US\0de", 8);
        QTest::newRow("not installed") << QByteArray("xx_XX");
        QTest::newRow("a tag enchant reads as another") << QByteArray("de_DE.UTF-8@euro");
    }
    void anOddLanguageInTheSettingsUsesTheDefault()
    {
        QFETCH(QByteArray, language);
        FormFixture fx;
        fx.writeFile("jotterbloom.ini", spellingOn(language));
        TForm1 &form = fx.start();
        QVERIFY(showAndActivate(form));
        QVERIFY(form.spelling()->isOn());
        QCOMPARE(form.spelling()->checker().effectiveLanguage(), QStringLiteral("en_US"));
        QTest::keyClicks(form.Edit1, "Thiss is");
        QCOMPARE(markedInInputLine(form), (QList<std::pair<int, int>>{{0, 5}}));
        QVERIFY(form.close());
        QVERIFY(fx.readFile("jotterbloom.ini").contains(spellingOn(language.left(2047))));
    }

    // A dictionary whose files are damaged (here: folders where its files
    // should be, which no one can read, root included) loads as one that
    // knows no word, and a dictionary folder that cannot be read is passed
    // over; the window goes on, marks and all.
    void aDamagedDictionaryNeitherCrashesNorFreezes()
    {
        const QString folder = qEnvironmentVariable("XDG_CONFIG_HOME") + "/enchant/hunspell";
        QVERIFY(QDir().mkpath(folder + "/xx_XX.dic"));
        QVERIFY(QDir().mkpath(folder + "/xx_XX.aff"));
        FormFixture fx;
        fx.writeFile("jotterbloom.ini", spellingOn("xx_XX"));
        TForm1 &form = fx.start();
        QVERIFY(showAndActivate(form));
        QTest::keyClicks(form.Edit1, "any words");
        markedInInputLine(form);
        QCOMPARE(form.Edit1->text(), QStringLiteral("any words"));
        QVERIFY(form.close());
        QDir(folder).removeRecursively();

        // A dictionary folder no one may read (root still may): passed over.
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QFile::setPermissions(folder, {}));
        fx.writeFile("jotterbloom.ini", spellingOn("de_DE"));
        TForm1 &again = fx.start();
        QVERIFY(showAndActivate(again));
        QTest::keyClicks(again.Edit1, "Das Hauss");
        const auto marked = markedInInputLine(again);
        QVERIFY(
            QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        if (again.spelling()->isOn())
            QCOMPARE(marked, (QList<std::pair<int, int>>{{4, 9}}));
        QVERIFY(again.close());
    }

    // Something that is no file where enchant reads the personal word lists
    // would keep it reading for good as the dictionary opens, and a list
    // another user put there (a link in a shared folder) would take the
    // user's words into whatever it points to: spelling stays off and says
    // why, and the window goes on.
    void aWordListThatIsNoFileOrNotTheUsersLeavesSpellingOff_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");
        QTest::newRow("a named pipe for the word list") << "en_US.dic"
                                                        << "pipe";
        QTest::newRow("a named pipe for the words taken out") << "en_US.exc"
                                                              << "pipe";
        QTest::newRow("a link to an endless device") << "en_US.dic"
                                                     << "zero";
        QTest::newRow("another user's link to a file of the user") << "en_US.dic"
                                                                   << "link";
        QTest::newRow("another user's list") << "en_US.dic"
                                             << "file";
    }
    void aWordListThatIsNoFileOrNotTheUsersLeavesSpellingOff()
    {
        QFETCH(QString, name);
        QFETCH(QString, kind);
        const QString folder = qEnvironmentVariable("XDG_CONFIG_HOME") + "/enchant";
        const QString path = folder + u'/' + name;
        const QByteArray bytes = QFile::encodeName(path);
        QVERIFY(QDir().mkpath(folder));
        QFile::remove(path); // a list an earlier test wrote
        const auto removeList = qScopeGuard([&] { QFile::remove(path); });
        QTemporaryDir elsewhere;
        const QString victim = elsewhere.filePath("JotterBloom.txt");
        if (kind == "pipe") {
            QCOMPARE(::mkfifo(bytes.constData(), 0600), 0);
        } else if (kind == "zero") {
            QVERIFY(QFile::link("/dev/zero", path));
        } else {
            QFile made(kind == "link" ? victim : path);
            QVERIFY(made.open(QIODevice::WriteOnly));
            made.write("word\n");
            made.close();
            if (kind == "link")
                QVERIFY(QFile::link(victim, path));
            if (::lchown(bytes.constData(), 65534, 65534) != 0)
                QSKIP("files can be given to another user only by root");
        }
        FormFixture fx;
        fx.writeFile("jotterbloom.ini", spellingOn());
        TForm1 &form = fx.start();
        QVERIFY(showAndActivate(form));
        ui::SpellingControls &spelling = *form.spelling();
        QVERIFY(!spelling.isOn());
        QVERIFY2(spelling.switchAction()->toolTip().contains(path),
                 qPrintable(spelling.switchAction()->toolTip()));
        QTest::keyClicks(form.Edit1, "Thiss");
        QVERIFY(form.Edit1->markedWords().isEmpty());
        QVERIFY(form.close());
        // Kept on, for when the list is mended.
        QVERIFY(fx.readFile("jotterbloom.ini").contains(spellingOn()));
    }

    // A link to a file of the user that another user put where the word list
    // is after the dictionary opened: Add to Dictionary writes nothing
    // through it, and the word counts for the run.
    void aWordAddedAfterTheListWasSwappedStaysInTheRun()
    {
        const QString path = qEnvironmentVariable("XDG_CONFIG_HOME") + "/enchant/en_US.dic";
        QFile::remove(path);
        const auto removeList = qScopeGuard([&] { QFile::remove(path); });
        QTemporaryDir elsewhere;
        const QString victim = elsewhere.filePath("JotterBloom.txt");
        FormFixture fx;
        fx.writeFile("jotterbloom.ini", spellingOn());
        TForm1 &form = fx.start();
        QVERIFY(showAndActivate(form));
        QVERIFY(form.spelling()->isOn());
        {
            QFile made(victim);
            QVERIFY(made.open(QIODevice::WriteOnly));
            made.write("v 2010-05-09 v\n");
        }
        QFile::remove(path); // made empty as the dictionary opened
        QVERIFY(QFile::link(victim, path));
        if (::lchown(QFile::encodeName(path).constData(), 65534, 65534) != 0)
            QSKIP("files can be given to another user only by root");
        form.Edit1->setText("Zorblaxia");
        chooseInMenu([&] { rightClickInputLine(form, 2); }, "Add to Dictionary");
        QCOMPARE(markedInInputLine(form), (QList<std::pair<int, int>>{}));
        QFile after(victim);
        QVERIFY(after.open(QIODevice::ReadOnly));
        QCOMPARE(after.readAll(), QByteArray("v 2010-05-09 v\n"));
    }

    // A language whose dictionary went away since the start fails to load
    // and says why; choosing another then turns spelling on again, as the
    // user still wants it.
    void aLanguageThatFailsToLoadLeavesTheOthersToChoose()
    {
        const QString folder = qEnvironmentVariable("XDG_CONFIG_HOME") + "/enchant/hunspell";
        QVERIFY(QDir().mkpath(folder));
        const auto write = [&](const QString &name, const QByteArray &bytes) {
            QFile f(folder + u'/' + name);
            return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
        };
        QVERIFY(write("xx_XX.aff", "SET UTF-8\n"));
        QVERIFY(write("xx_XX.dic", "1\nword\n"));
        FormFixture fx;
        fx.writeFile("jotterbloom.ini", spellingOn());
        TForm1 &form = fx.start();
        QVERIFY(showAndActivate(form));
        QDir(folder).removeRecursively();
        ui::SpellingControls &spelling = *form.spelling();
        const auto choose = [&](const QString &tag) {
            for (QAction *a : spelling.languageMenu()->actions())
                if (a->data().toString() == tag)
                    return a->trigger(), true;
            return false;
        };
        QVERIFY(choose("xx_XX"));
        QVERIFY(!spelling.isOn());
        QVERIFY2(spelling.switchAction()->toolTip().contains("could not be loaded"),
                 qPrintable(spelling.switchAction()->toolTip()));
        QVERIFY(choose("en_US"));
        QVERIFY(spelling.isOn());
        QVERIFY(spelling.switchAction()->isChecked());
        QTest::keyClicks(form.Edit1, "Thiss");
        QCOMPARE(markedInInputLine(form), (QList<std::pair<int, int>>{{0, 5}}));
    }

    // Run by tst_spelling_without_dictionaries, where every dictionary
    // folder of the system is hidden.
    void withoutADictionaryTheSwitchIsDisabledWithAReason()
    {
        if (!qEnvironmentVariableIsSet("JOTTERBLOOM_NO_DICTIONARIES"))
            QSKIP("run by tst_spelling_without_dictionaries");
        FormFixture fx;
        fx.writeFile("jotterbloom.ini", spellingOn());
        TForm1 &form = fx.start();
        QVERIFY(showAndActivate(form));
        ui::SpellingControls &spelling = *form.spelling();
        QVERIFY(!spelling.isOn());
        QVERIFY(!spelling.switchAction()->isEnabled());
        QVERIFY(!spelling.switchAction()->isChecked());
        QVERIFY2(spelling.switchAction()->toolTip().contains("no dictionary is installed"),
                 qPrintable(spelling.switchAction()->toolTip()));
        QVERIFY(!spelling.languageMenu()->isEnabled());
        form.Edit1->setText("Thiss");
        QVERIFY(form.Edit1->markedWords().isEmpty());
        // The user's wish is kept for when a dictionary is installed.
        QVERIFY(form.close());
        QVERIFY(fx.readFile("jotterbloom.ini").contains(spellingOn()));
    }
};

int main(int argc, char **argv)
{
    // Enchant finds the personal word lists through the configuration
    // folder, read once per process: a scratch one, before anything asks.
    // Its aspell provider keeps a list of its own in the home folder
    // (~/.aspell.en.pws): a scratch one too.
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    qputenv("HOME", QFile::encodeName(config.path()));
    qunsetenv("ENCHANT_CONFIG_DIR");
    QApplication app(argc, argv);
    SpellingTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_spelling.moc"
