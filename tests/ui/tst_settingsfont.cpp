/*
 * Drives the main form through a fixture and checks how the journal's font and the settings travel
 * between jotterbloom.ini, the RichEdit and the font dialog. Files are written before start(),
 * which loads them, and the settings file is compared byte for byte after close(), which writes
 * it. Dialog answers are set in fx.prompts before the command is triggered, and what the dialog
 * was opened on is read back from there. The last test needs no form: it opens the real message
 * boxes and reads them while they are up.
 */
#include "support/formfixture.h"
#include "ui/richedit.h"

#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using settings::kWindowTextColor;
using settings::storedRgb;
using ui::JournalFont;

namespace
{
// Differs from the start-up font in face, size, weight and colour, so one test can see all four
// applied and another can see which of them are lost on a restart.
JournalFont arial14BoldBlue()
{
    QFont font(QStringLiteral("Arial"));
    font.setPointSize(14);
    font.setBold(true);
    return {font, storedRgb(0, 0, 255)};
}
} // namespace

class SettingsFontTest : public QObject
{
    Q_OBJECT
private slots:
    void withoutASettingsFileTheCloseCreatesIt()
    {
        FormFixture fx;
        TForm1 &form = fx.start();
        QCOMPARE(form.RichEdit1->journalFont().color, kWindowTextColor);
        QVERIFY(form.CheckBox1->isChecked());
        QVERIFY(form.close());
        // The default colour is written as a signed decimal, and the settings read as defaults are
        // written out too, so the new file is complete.
        QCOMPARE(fx.readFile("jotterbloom.ini"),
                 QByteArray("[Font]\r\nName=MS Sans Serif\r\nColor=-16777208\r\n"
                            "[RichEdit]\r\nAuto Copy=1\r\n"
                            "[Spelling]\r\nCheck Spelling=0\r\nLanguage=\r\n"));
    }

    void storedSettingsComeBackAtStartUp()
    {
        FormFixture fx;
        // The colour is given in hexadecimal and there is no [Spelling] section: on close $FF
        // comes back as the decimal 255, and the section is added at the end.
        fx.writeFile(
            "jotterbloom.ini",
            "; mine\r\n[Font]\r\nName=DejaVu Serif\r\nColor=$FF\r\n[RichEdit]\r\nAuto Copy=0\r\n");
        TForm1 &form = fx.start();
        QCOMPARE(form.RichEdit1->journalFont().font.family(), QStringLiteral("DejaVu Serif"));
        QCOMPARE(form.RichEdit1->journalFont().color, 255);
        // Red is held in the lowest byte of a stored colour, so 255 is pure red, not blue.
        QCOMPARE(form.RichEdit1->palette().color(QPalette::Text), QColor(Qt::red));
        QVERIFY(!form.CheckBox1->isChecked());
        QVERIFY(form.close());
        // Written back key by key: the comment stays, values keep their lines.
        QCOMPARE(fx.readFile("jotterbloom.ini"),
                 QByteArray("; mine\r\n[Font]\r\nName=DejaVu Serif\r\nColor=255\r\n"
                            "[RichEdit]\r\nAuto Copy=0\r\n"
                            "[Spelling]\r\nCheck Spelling=0\r\nLanguage=\r\n"));
    }

    // The font dialog opens on the journal's font, stored face and colour
    // included, so OK without a change keeps them.
    void theFontDialogOpensOnTheJournalsFont()
    {
        FormFixture fx;
        fx.writeFile("jotterbloom.ini", "[Font]\r\nName=No Such Face\r\nColor=255\r\n");
        TForm1 &form = fx.start();
        form.Font1->trigger();
        // QFont::family() returns the name asked for, not the face Qt substitutes, so a font that
        // is not installed keeps its stored name.
        QCOMPARE(fx.prompts.fontDialogOpenedOn.font.family(), QStringLiteral("No Such Face"));
        QCOMPARE(fx.prompts.fontDialogOpenedOn.color, 255);
        fx.prompts.fontChoice = fx.prompts.fontDialogOpenedOn; // OK, untouched
        form.Font1->trigger();
        QVERIFY(form.close());
        QCOMPARE(fx.readFile("jotterbloom.ini"),
                 QByteArray("[Font]\r\nName=No Such Face\r\nColor=255\r\n"
                            "[RichEdit]\r\nAuto Copy=1\r\n"
                            "[Spelling]\r\nCheck Spelling=0\r\nLanguage=\r\n"));
    }

    void theFontCommandGivesTheWholeJournalTheChosenFont()
    {
        FormFixture fx;
        fx.writeFile("JotterBloom.txt", "some\r\njournal");
        TForm1 &form = fx.start();

        fx.prompts.fontChoice = std::nullopt; // Cancel
        form.Font1->trigger();
        QCOMPARE(form.RichEdit1->journalFont().font.family(), QStringLiteral("MS Sans Serif"));
        // Cancel must not select the journal either; an accepted choice does, as the selText()
        // check below shows.
        QCOMPARE(form.RichEdit1->selLength(), qsizetype(0));

        fx.prompts.fontChoice = arial14BoldBlue();
        form.Font1->trigger();
        QCOMPARE(fx.prompts.fontDialogOpenedOn.font.family(), QStringLiteral("MS Sans Serif"));
        const JournalFont shown = form.RichEdit1->journalFont();
        QCOMPARE(shown.font.family(), QStringLiteral("Arial"));
        QCOMPARE(shown.font.pointSize(), 14);
        QVERIFY(shown.font.bold());
        QCOMPARE(shown.color, storedRgb(0, 0, 255));
        QCOMPARE(form.RichEdit1->font().pointSize(), 14);
        QCOMPARE(form.RichEdit1->selText(), QStringLiteral("some\r\njournal"));

        // The next time the dialog opens on the last choice.
        fx.prompts.fontChoice = std::nullopt;
        form.Font1->trigger();
        QCOMPARE(fx.prompts.fontDialogOpenedOn.font.family(), QStringLiteral("Arial"));
        QCOMPARE(fx.prompts.fontDialogOpenedOn.color, storedRgb(0, 0, 255));
    }

    void onlyFaceAndColourSurviveARestart()
    {
        FormFixture fx;
        fx.prompts.fontChoice = arial14BoldBlue();
        fx.start().Font1->trigger();
        QVERIFY(fx.form->close());
        // A second start on the same fixture reads the settings file the first form wrote as it
        // closed.
        TForm1 &again = fx.start();
        const JournalFont font = again.RichEdit1->journalFont();
        QCOMPARE(font.font.family(), QStringLiteral("Arial"));
        QCOMPARE(font.color, storedRgb(0, 0, 255));
        // Only Name and Color are stored, so the size falls back from 14 to 8 and bold is dropped.
        QCOMPARE(font.font.pointSize(), 8);
        QVERIFY(!font.font.bold());
    }

    void aFailedSettingsWriteIsShownButTheJournalIsStillSaved()
    {
        FormFixture fx;
        // A folder in the settings file's place cannot be opened for writing, so the write fails
        // whatever the user's rights.
        QVERIFY(QDir().mkdir(fx.settingsPath()));
        fx.writeFile("JotterBloom.txt", "keep me");
        TForm1 &form = fx.start();
        form.Edit1->setText("new note");
        QTest::mouseClick(form.Button2, Qt::LeftButton);
        QVERIFY(form.close());
        // Comparing the whole list also proves that the error is shown exactly once.
        QCOMPARE(fx.prompts.texts("error"),
                 QStringList{"Unable to write to " + fx.settingsPath() + "."});
        QVERIFY(fx.readFile("JotterBloom.txt").contains("new note\r\n"));
        QVERIFY(fx.readFile("JotterBloom.txt").endsWith("keep me"));
    }

    void theRealBoxesHaveTheirCaptionsIconsAndOneButton_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<int>("icon");
        QTest::newRow("information") << "information"
                                     << "Information" << int(QMessageBox::Information);
        QTest::newRow("about") << "about"
                               << "About" << int(QMessageBox::NoIcon);
        // The error box is captioned with the running program's name, which here is the test's
        // own.
        QTest::newRow("error") << "error"
                               << "tst_settingsfont" << int(QMessageBox::Critical);
    }
    void theRealBoxesHaveTheirCaptionsIconsAndOneButton()
    {
        QFETCH(QString, kind);
        QFETCH(QString, caption);
        QFETCH(int, icon);
        WidgetPrompts prompts;
        QString seenCaption, seenText;
        // QMessageBox::NoIcon is 0, so starting at -1 keeps a box that was never seen from passing
        // as one without an icon.
        int seenIcon = -1;
        qsizetype buttons = -1;
        // Has to be queued before the prompt is called: the call blocks until its box closes, and
        // the timer fires in the box's own event loop. Without the accept() below, the test would
        // hang there.
        QTimer::singleShot(0, this, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            seenCaption = box->windowTitle();
            seenText = box->text();
            seenIcon = box->icon();
            buttons = box->buttons().size();
            box->accept();
        });
        if (kind == "information")
            prompts.information(nullptr, "\"x\" Not Found.");
        else if (kind == "about")
            prompts.about(nullptr, "\"x\" Not Found.", "1.2");
        else
            prompts.error(nullptr, "\"x\" Not Found.");
        QCOMPARE(seenCaption, caption);
        // The about box is also given "1.2", but its main text must still be the message alone.
        QCOMPARE(seenText, QStringLiteral("\"x\" Not Found."));
        QCOMPARE(seenIcon, icon);
        QCOMPARE(buttons, qsizetype(1));
    }
};

// Supplies the QApplication that widgets need. The moc include has to follow the class, because a
// Q_OBJECT class defined in a .cpp file gets its meta-object code that way.
QTEST_MAIN(SettingsFontTest)
#include "tst_settingsfont.moc"
