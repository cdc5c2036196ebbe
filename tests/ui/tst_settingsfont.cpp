#include "support/formfixture.h"
#include "ui/fontchooser.h"
#include "ui/richedit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontDialog>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using settings::kWindowTextColor;
using settings::storedRgb;
using ui::JournalFont;

namespace
{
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
        QCOMPARE(fx.readFile("jotterbloom.ini"),
                 QByteArray("[Font]\r\nName=MS Sans Serif\r\nColor=-16777208\r\n"
                            "[RichEdit]\r\nAuto Copy=1\r\n"));
    }

    void storedSettingsComeBackAtStartUp()
    {
        FormFixture fx;
        fx.writeFile(
            "jotterbloom.ini",
            "; mine\r\n[Font]\r\nName=DejaVu Serif\r\nColor=$FF\r\n[RichEdit]\r\nAuto Copy=0\r\n");
        TForm1 &form = fx.start();
        QCOMPARE(form.RichEdit1->journalFont().font.family(), QStringLiteral("DejaVu Serif"));
        QCOMPARE(form.RichEdit1->journalFont().color, 255);
        QCOMPARE(form.RichEdit1->palette().color(QPalette::Text), QColor(Qt::red));
        QVERIFY(!form.CheckBox1->isChecked());
        QVERIFY(form.close());
        // Written back key by key: the comment stays, values keep their lines.
        QCOMPARE(fx.readFile("jotterbloom.ini"),
                 QByteArray("; mine\r\n[Font]\r\nName=DejaVu Serif\r\nColor=255\r\n"
                            "[RichEdit]\r\nAuto Copy=0\r\n"));
    }

    void theFontCommandGivesTheWholeJournalTheChosenFont()
    {
        FormFixture fx;
        fx.writeFile("JotterBloom.txt", "some\r\njournal");
        TForm1 &form = fx.start();

        fx.prompts.fontChoice = std::nullopt; // Cancel
        form.Font1->trigger();
        QCOMPARE(form.RichEdit1->journalFont().font.family(), QStringLiteral("MS Sans Serif"));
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
        TForm1 &again = fx.start();
        const JournalFont font = again.RichEdit1->journalFont();
        QCOMPARE(font.font.family(), QStringLiteral("Arial"));
        QCOMPARE(font.color, storedRgb(0, 0, 255));
        QCOMPARE(font.font.pointSize(), 8);
        QVERIFY(!font.font.bold());
    }

    void aFailedSettingsWriteIsShownButTheJournalIsStillSaved()
    {
        FormFixture fx;
        QVERIFY(QDir().mkdir(fx.settingsPath()));
        fx.writeFile("JotterBloom.txt", "keep me");
        TForm1 &form = fx.start();
        form.Edit1->setText("new note");
        QTest::mouseClick(form.Button2, Qt::LeftButton);
        QVERIFY(form.close());
        QCOMPARE(fx.prompts.texts("error"),
                 QStringList{"Unable to write to " + fx.settingsPath() + "."});
        QVERIFY(fx.readFile("JotterBloom.txt").contains("new note\r\n"));
        QVERIFY(fx.readFile("JotterBloom.txt").endsWith("keep me"));
    }

    void theFontDialogOffersTheSixteenColours()
    {
        ui::FontChooser dialog(ui::designJournalFont());
        QComboBox *colors = dialog.colorList();
        QCOMPARE(colors->count(), 17); // the current window-text colour, then the sixteen
        QCOMPARE(colors->currentIndex(), 0);
        QCOMPARE(dialog.selectedFont().color, kWindowTextColor); // untouched: colour kept
        QStringList names;
        for (int i = 1; i < colors->count(); ++i)
            names << colors->itemText(i);
        QCOMPARE(names, (QStringList{"Black", "Maroon", "Green", "Olive", "Navy", "Purple", "Teal",
                                     "Gray", "Silver", "Red", "Lime", "Yellow", "Blue", "Fuchsia",
                                     "Aqua", "White"}));
        colors->setCurrentIndex(colors->findText("Blue"));
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPointSize(14);
        font.setUnderline(true);
        font.setStrikeOut(true);
        dialog.fontPane()->setCurrentFont(font);
        const JournalFont chosen = dialog.selectedFont();
        QCOMPARE(chosen.color, storedRgb(0, 0, 255));
        QCOMPARE(chosen.font.pointSize(), 14);
        QVERIFY(chosen.font.underline() && chosen.font.strikeOut());

        ui::FontChooser again(chosen);
        QCOMPARE(again.colorList()->count(), 16);
        QCOMPARE(again.colorList()->currentText(), QStringLiteral("Blue"));
    }

    // Esc cancels and Enter confirms the whole dialog from every control of
    // the font pane, which is a dialog of its own and must not close alone.
    void escAndEnterActOnTheWholeFontDialog_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("result");
        QTest::newRow("Esc") << int(Qt::Key_Escape) << int(QDialog::Rejected);
        QTest::newRow("Enter") << int(Qt::Key_Return) << int(QDialog::Accepted);
    }
    void escAndEnterActOnTheWholeFontDialog()
    {
        QFETCH(int, key);
        QFETCH(int, result);
        const QList<QWidget *> controls =
            ui::FontChooser(ui::designJournalFont()).fontPane()->findChildren<QWidget *>();
        for (int i = 0; i < controls.size(); ++i) {
            ui::FontChooser dialog(ui::designJournalFont());
            QWidget *control = dialog.fontPane()->findChildren<QWidget *>().at(i);
            if (!control->isVisibleTo(&dialog) || control->focusPolicy() == Qt::NoFocus)
                continue;
            dialog.show();
            QVERIFY(QTest::qWaitForWindowExposed(&dialog));
            control->setFocus();
            QTest::keyClick(control, Qt::Key(key));
            QVERIFY2(!dialog.isVisible(), qPrintable(control->metaObject()->className()));
            QCOMPARE(dialog.result(), result);
            QVERIFY(dialog.fontPane()->isVisibleTo(&dialog));
        }
    }

    // Choosing another family keeps the chosen style wherever the family has
    // it, even after passing a family that lacks it.
    void anotherFamilyKeepsTheChosenStyle()
    {
        if (!QFontDatabase::families().contains("DejaVu Math TeX Gyre"))
            QSKIP("needs the DejaVu fonts");
        JournalFont start = ui::designJournalFont();
        start.font = QFontDatabase::font("DejaVu Sans", "Bold", 10);
        ui::FontChooser dialog(start);
        QListView *families = dialog.fontPane()->findChildren<QListView *>().value(0);
        QVERIFY(families);
        for (const QString family : {"DejaVu Math TeX Gyre", "DejaVu Serif"}) {
            const QModelIndexList rows = families->model()->match(
                families->model()->index(0, 0), Qt::DisplayRole, family, 1, Qt::MatchExactly);
            QCOMPARE(rows.size(), 1);
            families->setCurrentIndex(rows.first());
        }
        QCOMPARE(dialog.selectedFont().font.family(), QStringLiteral("DejaVu Serif"));
        QVERIFY(dialog.selectedFont().font.bold());
        QVERIFY(!dialog.selectedFont().font.italic());
    }

    // The dialog stands beside the main window on a 1366 x 768 screen, has no
    // resize grip in its middle, and its sample shows the chosen colour.
    void theFontDialogFitsAndShowsTheColour()
    {
        ui::FontChooser dialog(ui::designJournalFont());
        // Right of the main window (521 wide at x 192) with room to spare.
        QVERIFY(dialog.width() <= 1366 - 192 - 521 - 50 && dialog.height() <= 768 - 200);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QVERIFY(!dialog.fontPane()->isSizeGripEnabled());
        dialog.colorList()->setCurrentIndex(dialog.colorList()->findText("Red"));
        const auto edits = dialog.fontPane()->findChildren<QLineEdit *>();
        const auto sample = std::find_if(edits.begin(), edits.end(), [](QLineEdit *e) {
            return e->alignment() == Qt::AlignCenter;
        });
        QVERIFY(sample != edits.end());
        QCOMPARE((*sample)->palette().color(QPalette::Text), QColor(255, 0, 0));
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
        int seenIcon = -1;
        qsizetype buttons = -1;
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
        QCOMPARE(seenText, QStringLiteral("\"x\" Not Found."));
        QCOMPARE(seenIcon, icon);
        QCOMPARE(buttons, qsizetype(1));
    }
};

QTEST_MAIN(SettingsFontTest)
#include "tst_settingsfont.moc"
