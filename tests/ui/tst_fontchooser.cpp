#include "ui/fontchooser.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QFontDialog>
#include <QFontInfo>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>

using settings::kWindowTextColor;
using settings::storedRgb;
using ui::JournalFont;

// The font dialog alone. The test command runs it twice: without a platform
// theme, and under the GTK one as on GNOME desktops, whose own default font
// the dialog must not fall back on.
class FontChooserTest : public QObject
{
    Q_OBJECT

    static QPushButton *okButton(ui::FontChooser &dialog)
    {
        auto *box = dialog.findChild<QDialogButtonBox *>(QString(), Qt::FindDirectChildrenOnly);
        return box ? box->button(QDialogButtonBox::Ok) : nullptr;
    }
    static QListView *faceList(ui::FontChooser &dialog)
    {
        return dialog.fontPane()->findChild<QListView *>();
    }

private slots:
    // The dialog opens on the face, style and size the journal is drawn in,
    // also for a face this system lacks, and OK without a change changes
    // nothing: the face keeps its stored name.
    void theDialogOpensOnTheFontTheJournalIsDrawnIn_data()
    {
        QTest::addColumn<QString>("family");
        QTest::addColumn<int>("pointSize");
        QTest::addColumn<bool>("bold");
        QTest::addColumn<int>("desktopPointSize"); // 0: the desktop's font as it is
        QTest::newRow("the design font") << "MS Sans Serif" << 8 << false << 0;
        QTest::newRow("the design font, the desktop's at 16 point")
            << "MS Sans Serif" << 8 << false << 16;
        QTest::newRow("a face it lacks, 16 point") << "No Such Face" << 16 << false << 0;
        QTest::newRow("a face it lacks, bold") << "No Such Face" << 10 << true << 0;
        QTest::newRow("a face it has") << "DejaVu Serif" << 12 << false << 0;
    }
    void theDialogOpensOnTheFontTheJournalIsDrawnIn()
    {
        QFETCH(QString, family);
        QFETCH(int, pointSize);
        QFETCH(bool, bold);
        QFETCH(int, desktopPointSize);
        const QFont desktopFont = QApplication::font();
        const auto restore = qScopeGuard([&] { QApplication::setFont(desktopFont); });
        if (desktopPointSize > 0) {
            QFont large = desktopFont;
            large.setPointSize(desktopPointSize);
            QApplication::setFont(large);
        }
        JournalFont start = ui::designJournalFont();
        start.font.setFamily(family);
        start.font.setPointSize(pointSize);
        start.font.setBold(bold);
        const QFontInfo drawn(start.font);

        ui::FontChooser dialog(start);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const QFont shown = dialog.fontPane()->currentFont();
        QCOMPARE(shown.family(), drawn.family());
        QCOMPARE(shown.pointSize(), pointSize);
        QCOMPARE(shown.bold(), bold);
        QVERIFY(!shown.italic());
        QCOMPARE(QFontInfo(shown).styleName(), drawn.styleName());

        const JournalFont kept = dialog.selectedFont();
        QCOMPARE(kept.font.family(), family);
        QCOMPARE(kept.font, start.font);
        QCOMPARE(kept.color, start.color);
    }

    // Enter right after opening confirms: the face list has the focus and
    // OK is the default button.
    void enterAtOnceConfirms()
    {
        ui::FontChooser dialog(ui::designJournalFont());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QVERIFY(faceList(dialog));
        QCOMPARE(dialog.focusWidget(), faceList(dialog));
        QVERIFY(okButton(dialog) && okButton(dialog)->isDefault());
        QTest::keyClick(dialog.focusWidget(), Qt::Key_Return);
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.selectedFont().font.family(), QStringLiteral("MS Sans Serif"));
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
};

QTEST_MAIN(FontChooserTest)
#include "tst_fontchooser.moc"
