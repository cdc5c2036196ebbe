/*
 * Drives the form through its widgets and actions, and checks its start-up state, its menus, when
 * its buttons are enabled, how it closes and what it reports. What a test puts in the fixture's
 * folder before start() shapes the load; what it puts there afterwards shapes the save, which
 * happens on close. Messages and questions go to fx.prompts, which records their texts and gives
 * the preset answer. The last two tests need no form and check the error box's text and caption
 * alone.
 */
#include "app/errorbox.h"
#include "support/formfixture.h"
#include "ui/richedit.h"

#include <QAction>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QLocalServer>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

class WindowTest : public QObject
{
    Q_OBJECT

private slots:
    void theWindowStartsInItsDesignState()
    {
        FormFixture fx;
        TForm1 &form = fx.start();
        QCOMPARE(form.windowTitle(), QStringLiteral("JotterBloom"));
        // Equal minimum and maximum sizes are what keep the window from being resized. They leave
        // the frame out, while pos() below counts it in.
        QCOMPARE(form.minimumSize(), QSize(521, 381));
        QCOMPARE(form.maximumSize(), QSize(521, 381));
        QCOMPARE(form.pos(), QPoint(192, 133));
        QVERIFY(!(form.windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(form.windowFlags() & Qt::WindowMinimizeButtonHint);
        QVERIFY(form.windowIcon().availableSizes().contains(QSize(128, 128)));

        struct Control {
            QWidget *widget;
            QString caption;
            QRect place;
            QString hint;
            bool enabled;
        };
        // Add and Search start disabled because the input line is empty. Keep the rows in tab
        // order, with Button2 before Button1, as the focus walk after the loop relies on it.
        const QList<Control> controls = {
            {form.Edit1, QString(), {7, 8, 505, 21}, QString(), true},
            {form.Button2, "Add", {128, 40, 75, 25}, "Add notes", false},
            {form.Button1, "Search", {216, 40, 75, 25}, "Search for text", false},
            {form.Button3, "Exit", {304, 40, 75, 25}, "DUH?", true},
            {form.RichEdit1, QString(), {0, 76, 521, 305}, QString(), true},
            {form.CheckBox1,
             "Auto Copy",
             {416, 48, 73, 17},
             "Highlighting with mouse automatically copies to clipboard",
             true},
            {form.CheckBox2, "Edit", {40, 48, 41, 17}, "Make text editable", true},
        };
        for (const Control &c : controls) {
            // Reading by property name serves widgets of different classes without a cast; one
            // that has no such property gives an empty string.
            const QString caption = c.widget->property("text").toString();
            // The text of an input line is its content and not a caption, so it is checked
            // separately further down.
            if (!qobject_cast<QLineEdit *>(c.widget))
                QCOMPARE(caption, c.caption);
            if (qobject_cast<QCheckBox *>(c.widget)) { // grows to fit its caption
                QCOMPARE(c.widget->pos(), c.place.topLeft());
                QCOMPARE(c.widget->height(), c.place.height());
                QVERIFY(c.widget->width() >= c.place.width());
                // The last pixel column of the window is 520. For the box at x = 416 this allows a
                // width of at most 105, since 416 + 105 - 1 = 520.
                QVERIFY(c.widget->geometry().right() < 521);
            } else {
                QCOMPARE(c.widget->geometry(), c.place);
            }
            QCOMPARE(c.widget->toolTip(), c.hint);
            QCOMPARE(c.widget->isEnabled(), c.enabled);
        }
        // Tab order follows the table's order.
        const auto nextTabStop = [](QWidget *w) {
            // The focus chain is a ring that also holds widgets Tab passes over, so these are
            // skipped. Only the focus policy is looked at, not isEnabled(), so the disabled Add
            // and Search count as stops.
            do
                w = w->nextInFocusChain();
            while (!(w->focusPolicy() & Qt::TabFocus));
            return w;
        };
        for (qsizetype i = 0; i + 1 < controls.size(); ++i)
            QCOMPARE(nextTabStop(controls[i].widget), controls[i + 1].widget);

        QVERIFY(form.Edit1->text().isEmpty());
        QVERIFY(form.CheckBox1->isChecked());
        QVERIFY(!form.CheckBox2->isChecked());
        QVERIFY(form.RichEdit1->isReadOnly());
        QVERIFY(form.RichEdit1->text().isEmpty());
        QCOMPARE(form.RichEdit1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        QCOMPARE(form.RichEdit1->journalFont().font.family(), QStringLiteral("MS Sans Serif"));
        QCOMPARE(form.RichEdit1->journalFont().font.pointSize(), 8);
        QCOMPARE(form.Edit1->font().pointSize(), 9);
        // Starting with neither a journal nor a settings file is a normal first run and must not
        // bring up a message.
        QVERIFY(fx.prompts.shown.isEmpty());
    }

    void theContextMenusHoldTheirItems()
    {
        FormFixture fx;
        TForm1 &form = fx.start();
        QStringList items;
        for (QAction *a : form.PopupMenu1->actions())
            items << a->text();
        QCOMPARE(items, (QStringList{"Font", "About", "Exit"}));
        QCOMPARE(form.PopupMenu2->actions(), QList<QAction *>{form.Exit2});
        // Both Exit items carry Esc. Qt triggers neither of two actions whose equal shortcuts are
        // active at the same time, so the Esc rows of the closing test below press the key in
        // three different places.
        QCOMPARE(form.Exit1->shortcut(), QKeySequence(Qt::Key_Escape));
        QCOMPARE(form.Exit2->shortcut(), QKeySequence(Qt::Key_Escape));

        // A right click on a button shows the window's menu.
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QWidget *shown = nullptr;
        // The menu runs its own event loop while the event is being sent. The timer, queued
        // beforehand, fires in that loop, notes the open menu and closes it, so `shown` is set by
        // the time sendEvent returns.
        QTimer::singleShot(0, this, [&] {
            shown = QApplication::activePopupWidget();
            if (shown)
                shown->close();
        });
        const QPoint at = form.Button3->rect().center();
        QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, at, form.Button3->mapToGlobal(at));
        QApplication::sendEvent(form.Button3, &menuEvent);
        QCOMPARE(shown, form.PopupMenu2);
    }

    void searchAndAddAreEnabledExactlyWhileTheInputLineHoldsText()
    {
        FormFixture fx;
        TForm1 &form = fx.start();
        QVERIFY(showAndActivate(form));
        // One letter typed and deleted again crosses the border between empty and not empty in
        // both directions.
        QTest::keyClick(form.Edit1, Qt::Key_A);
        QVERIFY(form.Button1->isEnabled() && form.Button2->isEnabled());
        QTest::keyClick(form.Edit1, Qt::Key_Backspace);
        QVERIFY(!form.Button1->isEnabled() && !form.Button2->isEnabled());
    }

    void everyWayToCloseSavesSettingsAndJournal_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Exit button") << "button";
        QTest::newRow("Exit item of the journal's menu") << "exit1";
        QTest::newRow("Exit item of the window's menu") << "exit2";
        QTest::newRow("Esc in the input line") << "esc-edit";
        QTest::newRow("Esc in the journal") << "esc-journal";
        QTest::newRow("Esc on a check box") << "esc-checkbox";
        QTest::newRow("close box") << "closebox";
    }
    void everyWayToCloseSavesSettingsAndJournal()
    {
        QFETCH(QString, how);
        FormFixture fx;
        fx.writeFile("JotterBloom.txt", "line one\nline two");
        TForm1 &form = fx.start();
        QVERIFY(showAndActivate(form));
        // The words from the table pick the branch. The last one takes whatever is left, and there
        // anything but "esc-edit" and "esc-journal" means CheckBox2, so a misspelt word in a new
        // row would quietly test Esc on the check box.
        if (how == "button")
            QTest::mouseClick(form.Button3, Qt::LeftButton);
        else if (how == "exit1")
            form.Exit1->trigger();
        else if (how == "exit2")
            form.Exit2->trigger();
        else if (how == "closebox")
            form.close();
        else {
            // The casts give all branches of the conditional one common type, which pointers to
            // different widget classes do not have.
            QWidget *target = how == "esc-edit"      ? static_cast<QWidget *>(form.Edit1)
                              : how == "esc-journal" ? static_cast<QWidget *>(form.RichEdit1)
                                                     : static_cast<QWidget *>(form.CheckBox2);
            target->setFocus();
            // Focus may arrive only after events have run, and the key has to be pressed with the
            // target already focused.
            QTRY_COMPARE(QApplication::focusWidget(), target);
            QTest::keyClick(target, Qt::Key_Escape);
        }
        QTRY_VERIFY(!form.isVisible());
        // The file came with a bare line feed and is saved with CR LF; no line break is added
        // after the last line.
        QCOMPARE(fx.readFile("JotterBloom.txt"), QByteArray("line one\r\nline two"));
        QVERIFY(fx.readFile("jotterbloom.ini").contains("Auto Copy=1"));
        QVERIFY(fx.prompts.shown.isEmpty());
    }

    void closingWithoutAJournalFileCreatesIt()
    {
        FormFixture fx;
        TForm1 &form = fx.start();
        QVERIFY(form.close());
        QVERIFY(QFile::exists(fx.notesPath()));
        QCOMPARE(fx.readFile("JotterBloom.txt"), QByteArray());
    }

    void aJournalThatCannotBeOpenedIsReportedAndTheWindowRuns()
    {
        FormFixture fx;
        QVERIFY(QDir().mkdir(fx.notesPath()));
        TForm1 &form = fx.start();
        QCOMPARE(fx.prompts.texts("error").size(), 1);
        const QString text = fx.prompts.texts("error").first();
        // Only the fixed beginning and the final full stop are compared; the reason between them
        // is left open.
        QVERIFY2(text.startsWith(QStringLiteral("Cannot open file \"%1\". ").arg(fx.notesPath())),
                 qPrintable(text));
        QVERIFY(text.endsWith(u'.'));
        QVERIFY(form.RichEdit1->text().isEmpty());
        // The rest of start-up still happened before the load.
        QVERIFY(!form.Button1->isEnabled());
    }

    // What stands at the notes path and is no file (here a socket) is never
    // replaced; the close offers a copy beside it instead.
    void somethingThatIsNoFileIsNeverReplaced_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("closes");
        QTest::addColumn<bool>("copied");
        QTest::newRow("Cancel keeps the window open")
            << int(Prompts::Answer::Cancel) << false << false;
        QTest::newRow("No closes without saving") << int(Prompts::Answer::No) << true << false;
        QTest::newRow("Yes saves a copy") << int(Prompts::Answer::Yes) << true << true;
    }
    void somethingThatIsNoFileIsNeverReplaced()
    {
        QFETCH(int, answer);
        QFETCH(bool, closes);
        QFETCH(bool, copied);
        FormFixture fx;
        QLocalServer socket; // exists at the notes path, and opening it fails
        // Listening has to begin before start(), so that the load meets the socket. As a local of
        // the test it lasts through the close; QLocalServer removes the socket when it is
        // destroyed.
        QVERIFY(socket.listen(fx.notesPath()));
        TForm1 &form = fx.start();
        QCOMPARE(fx.prompts.texts("error").size(), 1);
        // The note gives the copy something to be recognised by.
        form.Edit1->setText(QStringLiteral("kept"));
        form.Button2->click();
        // Must be set before close(), which asks the question while it runs.
        fx.prompts.answer = Prompts::Answer(answer);
        QCOMPARE(form.close(), closes);
        // The question is asked once, whichever answer follows.
        QCOMPARE(fx.prompts.texts("question"),
                 QStringList{QStringLiteral("%1 cannot be replaced: Not a regular file: a socket. "
                                            "Save the journal shown as a copy beside it?")
                                 .arg(fx.notesPath())});
        QVERIFY(!QFileInfo(fx.notesPath()).isFile());
        const QStringList copies =
            QDir(fx.dir.path()).entryList({"JotterBloom.copy-*.txt"}, QDir::Files);
        QCOMPARE(copies.size(), copied ? 1 : 0);
        if (copied)
            QVERIFY(fx.readFile(copies.first()).contains("kept"));
    }

    void aJournalThatCannotBeReplacedKeepsTheWindowOpen()
    {
        FormFixture fx;
        TForm1 &form = fx.start();
        // Made only after start(), so the load finds no obstacle and the save is the first to meet
        // the folder.
        QVERIFY(QDir().mkdir(fx.notesPath()));
        QVERIFY(!form.close()); // Cancel, when asked for a copy instead
        QCOMPARE(fx.prompts.texts("question").size(), 1);
        QVERIFY(
            fx.prompts.texts("question")
                .first()
                .startsWith(QStringLiteral("%1 cannot be replaced: Not a regular file: a folder.")
                                .arg(fx.notesPath())));
        // The settings were written first.
        QVERIFY(QFile::exists(fx.settingsPath()));
        // Once the obstacle is gone, the next close goes through.
        QVERIFY(QDir().rmdir(fx.notesPath()));
        // The refused close must leave the form able to close later: this is the same form, not a
        // new start.
        QVERIFY(form.close());
        QVERIFY(QFile::exists(fx.notesPath()));
    }

    void theErrorBoxAppendsAFullStopByItsRule_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        // The last character's place in the character order decides. '!' (33) and '-' (45) come
        // before '.' (46) and get nothing added, nor does '.' itself; '/' (47), letters and "é"
        // come after it and get a full stop. An empty message has no last character and stays
        // empty.
        QTest::newRow("letter") << "Failed to Save Stream"
                                << "Failed to Save Stream.";
        QTest::newRow("full stop") << "Done."
                                   << "Done.";
        QTest::newRow("exclamation mark comes before it") << "Oops!"
                                                          << "Oops!";
        QTest::newRow("hyphen comes before it") << "a-"
                                                << "a-";
        QTest::newRow("slash comes after it") << "a/"
                                              << "a/.";
        QTest::newRow("non-ASCII") << "é"
                                   << "é.";
        QTest::newRow("empty") << ""
                               << "";
    }
    void theErrorBoxAppendsAFullStopByItsRule()
    {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QCOMPARE(errorBoxText(message), shown);
    }

    void theErrorBoxIsCaptionedWithTheProgramName()
    {
        // The expected text is the name of this test program and has to change along with it.
        QCOMPARE(applicationTitle(), QStringLiteral("tst_window"));
    }
};

QTEST_MAIN(WindowTest)
#include "tst_window.moc"
