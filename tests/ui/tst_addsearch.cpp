/*
 * Drives the window as a user would, by typing, clicking and pasting, to check how notes enter the
 * journal and how the search moves through it. Each test builds its own FormFixture, so it starts
 * in a fresh scratch directory with the global SearchStart at 0. A journal file has to be written
 * before start(), because the window reads it while starting up. Results are read from the
 * controls, from SearchStart and from the recorded prompts.
 */
#include "journal/entry.h"
#include "support/formfixture.h"
#include "ui/richedit.h"

#include <QCheckBox>
#include <QClipboard>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

class AddSearchTest : public QObject
{
    Q_OBJECT

private slots:
    void addingPutsAWholeEntryOnTopOfAnEmptyJournal()
    {
        FormFixture fx;
        TForm1 &form = fx.start();
        // Focus takes effect only in an active window, so tests that type or check the focus need
        // this step; those that only use addNote() do without it.
        QVERIFY(showAndActivate(form));
        form.Edit1->setFocus();
        QTest::keyClicks(form.Edit1, "hello");
        QTest::mouseClick(form.Button2, Qt::LeftButton);

        QCOMPARE(form.RichEdit1->text(), journal::composeEntry(QDate(2010, 5, 9), "hello"));
        // The header has 14 characters and its CR LF two more, so the first empty line starts at
        // 16, where the caret is expected below.
        QVERIFY(form.RichEdit1->text().startsWith("v 2010-05-09 v\r\n\r\n\r\n\r\nhello\r\n"));
        QVERIFY(form.Edit1->text().isEmpty());
        QVERIFY(!form.Button1->isEnabled() && !form.Button2->isEnabled());
        // The caret stands at the start of the first empty line below the header.
        QCOMPARE(form.RichEdit1->selStart(), qsizetype(16));
        QCOMPARE(form.RichEdit1->selLength(), qsizetype(0));
        QVERIFY(form.RichEdit1->isReadOnly());
        QVERIFY(!QFile::exists(fx.notesPath())); // nothing is written until close
        QVERIFY(fx.prompts.shown.isEmpty());
    }

    // After Add the next note can be typed at once: the keys go to the input
    // line, not to the button the focus would pass to (Exit, whose blank
    // would close the window).
    void theNextNoteIsTypedRightAfterAdd()
    {
        FormFixture fx;
        TForm1 &form = fx.start();
        QVERIFY(showAndActivate(form));
        form.Edit1->setFocus();
        QTest::keyClicks(form.Edit1, "first note");
        QTest::mouseClick(form.Button2, Qt::LeftButton);
        // Nothing here sets the focus again: the keys go wherever Add left it. The wait keeps
        // keyClicks from getting a null widget.
        QTRY_VERIFY(QApplication::focusWidget() != nullptr);
        QTest::keyClicks(QApplication::focusWidget(), "second note");
        QVERIFY(form.isVisible());
        QCOMPARE(form.Edit1->text(), QStringLiteral("second note"));
        // Tab has to lead from the input line to Add, and the blank then presses it; the second
        // entry on top proves both.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QVERIFY(form.RichEdit1->text().startsWith("v 2010-05-09 v\r\n\r\n\r\n\r\nsecond note\r\n"));
    }

    // Enter in the input line adds the note as a click on Add does; with an
    // empty input line (Add disabled) it does nothing.
    void enterInTheInputLineAdds()
    {
        FormFixture fx;
        TForm1 &form = fx.start();
        QVERIFY(showAndActivate(form));
        form.Edit1->setFocus();
        QTest::keyClick(form.Edit1, Qt::Key_Return);
        QCOMPARE(form.RichEdit1->text(), QString());
        QTest::keyClicks(form.Edit1, "by enter");
        QTest::keyClick(form.Edit1, Qt::Key_Return);
        QCOMPARE(form.RichEdit1->text(), journal::composeEntry(QDate(2010, 5, 9), "by enter"));
        QVERIFY(form.Edit1->text().isEmpty());
        QCOMPARE(QApplication::focusWidget(), form.Edit1);
    }

    // The input line holds one line: each pasted line break becomes a blank,
    // so the entry keeps its 23 lines.
    void aPastedLineBreakBecomesABlank_data()
    {
        QTest::addColumn<QString>("pasted");
        QTest::addColumn<QString>("note");
        // CR LF is one break and gives one blank, not two; in the next row three single breaks
        // give three blanks, the last at the end of the note.
        QTest::newRow("CR LF") << "one\r\ntwo"
                               << "one two";
        QTest::newRow("CR, LF and a break at the end") << "a\rb\nc\n"
                                                       << "a b c ";
    }
    void aPastedLineBreakBecomesABlank()
    {
        QFETCH(QString, pasted);
        QFETCH(QString, note);
        FormFixture fx;
        TForm1 &form = fx.start();
        QVERIFY(showAndActivate(form));
        form.Edit1->setFocus();
        QApplication::clipboard()->setText(pasted);
        QTest::keyClick(form.Edit1, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(form.Edit1->text(), note);
        QTest::mouseClick(form.Button2, Qt::LeftButton);
        QCOMPARE(form.RichEdit1->text(), journal::composeEntry(QDate(2010, 5, 9), note));
        QCOMPARE(form.RichEdit1->text().count(QStringLiteral("\r\n")), 23);
    }

    void aPasteWithoutMemoryShowsTheErrorBoxAndChangesNothing()
    {
        FormFixture fx;
        fx.writeFile("JotterBloom.txt", "journal");
        TForm1 &form = fx.start();
        QVERIFY(showAndActivate(form));
        // The first test finds the journal read-only without this click; the paste needs it open
        // to edits to get as far as asking for memory.
        form.CheckBox2->click();
        form.RichEdit1->setFocus();
        QApplication::clipboard()->setText(QString(4 << 20, u'p'));
        // The limit is static and outlives the window. It is set only once the journal is loaded
        // and the clipboard filled, and goes back to 0 before the checks, since a failing QCOMPARE
        // leaves the function at once and later tests would inherit it.
        text::TextStorage::setMemoryLimit(4 << 20);
        QTest::keyClick(form.RichEdit1, Qt::Key_V, Qt::ControlModifier);
        text::TextStorage::setMemoryLimit(0);
        QCOMPARE(fx.prompts.texts("error"), QStringList{"Out of memory."});
        QCOMPARE(form.RichEdit1->text(), QStringLiteral("journal"));
    }

    void newerEntriesGoAboveOlderOnesAndTheJournalStaysUnchanged()
    {
        FormFixture fx;
        fx.writeFile("JotterBloom.txt", "old\r\njournal\r\n");
        TForm1 &form = fx.start();
        addNote(form, "first");
        // A note of blanks only is still a note: it gets an entry of its own and is not trimmed.
        addNote(form, "   ");
        addNote(form, "second");
        const QDate day(2010, 5, 9);
        QCOMPARE(form.RichEdit1->text(),
                 journal::composeEntry(day, "second") + journal::composeEntry(day, "   ") +
                     journal::composeEntry(day, "first") + "old\r\njournal\r\n");
        QVERIFY(form.close());
        QCOMPARE(QString::fromUtf8(fx.readFile("JotterBloom.txt")), form.RichEdit1->text());
    }

    void theDateIsTodays()
    {
        FormFixture fx;
        // Day and month both have one digit, so the check also covers the leading zeros and the
        // year-month-day order.
        fx.clock.day = QDate(2026, 1, 2);
        TForm1 &form = fx.start();
        addNote(form, "x");
        QVERIFY(form.RichEdit1->text().startsWith("v 2026-01-02 v\r\n"));
    }

    void anEntryTheJournalCannotTakeChangesNothing()
    {
        FormFixture fx;
        fx.writeFile("JotterBloom.txt", "old");
        TForm1 &form = fx.start();
        // An entry has 23 line breaks of two characters and a 14-character header, 60 in all
        // before the note is counted, so it cannot fit into 50.
        form.RichEdit1->setTextLimit(50);
        addNote(form, "too long for the limit");
        QCOMPARE(fx.prompts.texts("error"), QStringList{"RichEdit line insertion error."});
        QCOMPARE(form.RichEdit1->text(), QStringLiteral("old"));
        // The note stays in the input line and the buttons stay enabled, so the user loses nothing
        // and can try again.
        QCOMPARE(form.Edit1->text(), QStringLiteral("too long for the limit"));
        QVERIFY(form.Button1->isEnabled() && form.Button2->isEnabled());
    }

    void searchStepsThroughEveryOccurrence_data()
    {
        QTest::addColumn<QString>("journal");
        // Each step: the search text, then the expected selection start or "miss".
        QTest::addColumn<QStringList>("steps");
        QTest::newRow("case ignored, miss starts over")
            << "Apple apple" << QStringList{"APPLE=0", "APPLE=6", "APPLE=miss", "APPLE=0"};
        // Each search starts one character after the last hit's start, not after its end: from 1
        // it finds the hit at 1, from 3 only one letter is left, a miss.
        QTest::newRow("overlapping occurrences")
            << "aaaa" << QStringList{"aa=0", "aa=1", "aa=2", "aa=miss"};
        QTest::newRow("a hit exactly at the start position")
            << "aab" << QStringList{"a=0", "a=1", "a=miss"};
        // The hit at 4 leaves the position at 5, so "cat" is next found at 8 and not at 0; only
        // the miss after it brings the search back to the top.
        QTest::newRow("a new word goes on from the old position")
            << "cat dog cat dog" << QStringList{"dog=4", "cat=8", "cat=miss", "cat=0"};
        QTest::newRow("line breaks count as two") << "line\r\nApple" << QStringList{"apple=6"};
        QTest::newRow("empty journal") << "" << QStringList{"x=miss"};
    }
    void searchStepsThroughEveryOccurrence()
    {
        QFETCH(QString, journal);
        QFETCH(QStringList, steps);
        FormFixture fx;
        fx.writeFile("JotterBloom.txt", journal.toUtf8());
        TForm1 &form = fx.start();
        QVERIFY(showAndActivate(form));
        for (const QString &step : steps) {
            const QString what = step.section(u'=', 0, 0);
            const QString expected = step.section(u'=', 1);
            // A hit moves the focus to the journal, so it is put back for each step; the focus
            // checks then show what this click did.
            form.Edit1->setFocus();
            form.Edit1->setText(what);
            const qsizetype selStartBefore = form.RichEdit1->selStart();
            // Prompts pile up over the steps; without this a hit that follows a miss would still
            // see the old message.
            fx.prompts.shown.clear();
            QTest::mouseClick(form.Button1, Qt::LeftButton);
            if (expected == "miss") {
                QCOMPARE(fx.prompts.texts("information"),
                         QStringList{'"' + what + "\" Not Found."});
                QCOMPARE(SearchStart, 0);
                QCOMPARE(form.RichEdit1->selStart(), selStartBefore);
                QCOMPARE(QApplication::focusWidget(), form.Button1); // where the click put it
            } else {
                QVERIFY(fx.prompts.shown.isEmpty());
                QCOMPARE(form.RichEdit1->selStart(), expected.toLongLong());
                QCOMPARE(form.RichEdit1->selLength(), what.size());
                QCOMPARE(SearchStart, expected.toInt() + 1);
                QCOMPARE(QApplication::focusWidget(), form.RichEdit1);
            }
        }
    }

    // SearchStart is a plain offset from the top: "two" at 4 sets it to 5, and it stays 5 although
    // the new entry pushes the old text down.
    void addingDoesNotResetTheSearchPosition()
    {
        FormFixture fx;
        fx.writeFile("JotterBloom.txt", "one two");
        TForm1 &form = fx.start();
        form.Edit1->setText("two");
        QTest::mouseClick(form.Button1, Qt::LeftButton);
        QCOMPARE(SearchStart, 5);
        addNote(form, "three");
        QCOMPARE(SearchStart, 5);
    }

    void aHitFarDownIsScrolledIntoView()
    {
        FormFixture fx;
        QByteArray journal;
        for (int i = 0; i < 500; ++i)
            journal += "filler line\r\n";
        fx.writeFile("JotterBloom.txt", journal + "needle");
        TForm1 &form = fx.start();
        // The viewport has its real size only once the window is shown, and the last check depends
        // on that size.
        QVERIFY(showAndActivate(form));
        form.Edit1->setText("needle");
        QTest::mouseClick(form.Button1, Qt::LeftButton);
        const QRect caret = form.RichEdit1->cursorRect();
        QVERIFY(form.RichEdit1->viewport()->rect().contains(caret.center()));
    }
};

QTEST_MAIN(AddSearchTest)
#include "tst_addsearch.moc"
