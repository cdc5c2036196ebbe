/*
 * Drives ui::TRichEdit the way a user and the program do, by key, mouse, wheel, drop and input
 * method events or by direct calls, and reads the outcome back from its text, selection,
 * rectangles, scroll bar, clipboard and accessibility interface. Each test builds its own editor,
 * so no text, caret or undo history passes from one to the next, while the clipboard and the
 * storage's memory limit are shared by the whole process. A new editor refuses typing, so tests
 * that edit by hand first call setJournalReadOnly(false). Tests that scroll or use the mouse show
 * the widget and wait for its window. Qt Test runs a slot once for each row that its twin ending
 * in _data adds.
 */
#include "text/textblocks.h"
#include "ui/richedit.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

// The editor's positions count each line break as two characters.
class RichEditTest : public QObject
{
    Q_OBJECT
private slots:
    // Loading, searching and selecting have to agree on one count. In "ab\r\ncd\r\n\r\nef" the
    // lines start at 0, 4, 8 and 10, and the whole is 6 letters plus 3 breaks of 2, so 12.
    void positionsCountLineBreaksAsTwo()
    {
        ui::TRichEdit edit;
        edit.loadText(QStringLiteral("ab\r\ncd\r\n\r\nef"));
        QCOMPARE(edit.text(), QStringLiteral("ab\r\ncd\r\n\r\nef"));
        QCOMPARE(edit.textLength(), qsizetype(12));
        QCOMPARE(edit.findText(QStringLiteral("ef"), 0, 0x7FFFFFFF), qsizetype(10));
        // selectRange() takes two positions, not a start and a length: 4 to 12 gives a length of
        // 8, from "c" to the end of the text.
        edit.selectRange(4, 12);
        QCOMPARE(edit.selStart(), qsizetype(4));
        QCOMPARE(edit.selLength(), qsizetype(8));
        QCOMPARE(edit.selText(), QStringLiteral("cd\r\n\r\nef"));
        // setSelStart() comes first, as setSelLength() then measures from the new start: 1
        // character from 11 is the "f".
        edit.setSelStart(11);
        edit.setSelLength(1);
        QCOMPARE(edit.selText(), QStringLiteral("f"));
    }

    // The CR is at 2 and the LF at 3, so position 3 would split the break. It is moved back to 2,
    // the end of "ab", and not on to 4, so an insertion there cannot separate the two characters.
    void aPositionBetweenCrAndLfFallsOnTheLineEnd()
    {
        ui::TRichEdit edit;
        edit.loadText(QStringLiteral("ab\r\ncd"));
        edit.setSelStart(3);
        QCOMPARE(edit.selStart(), qsizetype(2));
    }

    // "new\r\nlines\r\n" is 3 + 2 + 5 + 2 = 12 characters, so the caret ends up just before "old".
    void insertingAtTheTopLeavesTheCaretAfterTheText()
    {
        ui::TRichEdit edit;
        edit.loadText(QStringLiteral("old"));
        QVERIFY(edit.insertAtTop(QStringLiteral("new\r\nlines\r\n")));
        QCOMPARE(edit.text(), QStringLiteral("new\r\nlines\r\nold"));
        QCOMPARE(edit.selStart(), qsizetype(12));
    }

    // The limit applies to the program's insertions too, and a line break counts as two against
    // it. A text that does not fit is refused whole, with false as the result, and is not cut to
    // fill what is left.
    void anInsertionPastTheTextLimitChangesNothing()
    {
        ui::TRichEdit edit;
        QCOMPARE(edit.textLimit(), qsizetype(0x7FFFFFF0));
        edit.loadText(QStringLiteral("12345"));
        edit.setTextLimit(10);
        QVERIFY(edit.insertAtTop(QStringLiteral("ab\r\n"))); // 5 + 2 + 2 = 9
        // 9 characters are in and 3 more would make 12, over the limit of 10, although one more
        // character would still fit.
        QVERIFY(!edit.insertAtTop(QStringLiteral("c\r\n")));
        QCOMPARE(edit.text(), QStringLiteral("ab\r\n12345"));
    }

    // The protection is on without being asked for: the first keys arrive before any call to
    // setJournalReadOnly(). It holds back the user's keys only, as insertAtTop() succeeds in the
    // same state.
    void readOnlyRefusesTypingButNotTheProgram()
    {
        ui::TRichEdit edit;
        edit.show();
        // Keys are meant for the widget with the focus, so the window has to be up before
        // setFocus().
        QVERIFY(QTest::qWaitForWindowExposed(&edit));
        edit.loadText(QStringLiteral("journal"));
        edit.setFocus();
        QTest::keyClicks(&edit, "typed");
        QCOMPARE(edit.text(), QStringLiteral("journal"));
        QVERIFY(edit.insertAtTop(QStringLiteral("added\r\n")));
        QCOMPARE(edit.text(), QStringLiteral("added\r\njournal"));
        edit.setJournalReadOnly(false);
        // The insertion left the caret after its own text, so the caret is put back to 0 for the
        // "x" to land in front.
        edit.setSelStart(0);
        QTest::keyClicks(&edit, "x");
        QCOMPARE(edit.text(), QStringLiteral("xadded\r\njournal"));
    }

    // A copy with nothing selected must not replace what the user copied earlier with an empty
    // text. The second half, with a selection, shows that copying itself works and that the first
    // result was no accident.
    void copyWithoutASelectionLeavesTheClipboard()
    {
        ui::TRichEdit edit;
        edit.loadText(QStringLiteral("some text"));
        QApplication::clipboard()->setText(QStringLiteral("before"));
        edit.setSelStart(2);
        edit.copyToClipboard();
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("before"));
        edit.selectRange(0, 4);
        edit.copyToClipboard();
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("some"));
    }

    // The clipboard's text is made when it is asked for, as the selection
    // was when copied: with LF line breaks, and changes after the copy
    // left out.
    void aCopyIsTheSelectionAsItWasWhenCopied()
    {
        ui::TRichEdit edit;
        edit.loadText(QStringLiteral("one\r\ntwo three"));
        edit.setJournalReadOnly(false);
        // Positions 0 to 8 cover "one", the break at 3 and 4, and "two" at 5 to 7.
        edit.selectRange(0, 8);
        edit.copyToClipboard();
        // The letter goes inside the range that was copied. A clipboard text read from the live
        // journal by its old positions would then come out as "oxne\ntw".
        edit.setSelStart(1);
        QTest::keyClicks(&edit, "x");
        QCOMPARE(edit.text(), QStringLiteral("oxne\r\ntwo three"));
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("one\ntwo"));
    }

    // Another program that pastes asks for UTF-8 bytes, which are made
    // from the journal's bytes: the same text as the string, LF line breaks.
    void aCopyGivesTheSameTextAsBytes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("ASCII lines") << QStringLiteral("one\r\ntwo\r\n\r\nthree");
        // Characters of two, three and four UTF-8 bytes, so positions in the string and in the
        // bytes drift apart.
        QTest::newRow("not ASCII") << QStringLiteral("café\r\n日記 🌸 Grüße");
        // Half a pair has no valid UTF-8 form, so something must stand in for it. The expected
        // bytes come from QString::toUtf8(), which holds the editor to the same replacement.
        QTest::newRow("a surrogate of its own")
            << QStringLiteral("a") + QChar(0xD800) + QStringLiteral("\r\nb");
    }
    void aCopyGivesTheSameTextAsBytes()
    {
        QFETCH(QString, text);
        ui::TRichEdit edit;
        edit.loadText(text);
        edit.selectRange(0, text.size());
        edit.copyToClipboard();
        const QMimeData *copied = QApplication::clipboard()->mimeData();
        QVERIFY(copied);
        QString lf = text;
        // Every CR in the rows is followed by an LF, so dropping the CRs leaves exactly one LF for
        // each break.
        lf.remove(u'\r');
        QCOMPARE(copied->text(), lf);
        // data() takes the path of a program asking for raw bytes, text() above that of one asking
        // for a string; both must give the same content.
        QCOMPARE(copied->data(QStringLiteral("text/plain")), lf.toUtf8());
    }

    // "from" is where the caret starts. "cursor" and "anchor" are the ends of the selection
    // expected after the key, and equal values mean a bare caret.
    void keysMoveTheCaret_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("cursor");
        QTest::addColumn<int>("anchor");
        // The lines start at 0, 4 and 8, the breaks are at 2 and 6, and the text ends at 10.
        const QString lines = QStringLiteral("ab\r\ncd\r\nef");
        const int none = Qt::NoModifier;
        QTest::newRow("right steps over a line break")
            << lines << 2 << int(Qt::Key_Right) << none << 4 << 4;
        QTest::newRow("left steps back over it")
            << lines << 4 << int(Qt::Key_Left) << none << 2 << 2;
        // Column 1 of the first line is position 1, and column 1 of the second is 4 + 1 = 5. The
        // next row comes to the same place from 9, which is 8 + 1.
        QTest::newRow("down keeps the column") << lines << 1 << int(Qt::Key_Down) << none << 5 << 5;
        QTest::newRow("up keeps the column") << lines << 9 << int(Qt::Key_Up) << none << 5 << 5;
        QTest::newRow("home") << lines << 5 << int(Qt::Key_Home) << none << 4 << 4;
        QTest::newRow("end") << lines << 4 << int(Qt::Key_End) << none << 6 << 6;
        QTest::newRow("ctrl+end") << lines << 0 << int(Qt::Key_End) << int(Qt::ControlModifier)
                                  << 10 << 10;
        QTest::newRow("ctrl+home")
            << lines << 9 << int(Qt::Key_Home) << int(Qt::ControlModifier) << 0 << 0;
        QTest::newRow("shift extends")
            << lines << 0 << int(Qt::Key_Down) << int(Qt::ShiftModifier) << 4 << 0;
        // With no row above, the caret keeps its column and does not jump to the line's start; the
        // row after this one checks the same at the bottom.
        QTest::newRow("up on the first line stays")
            << lines << 1 << int(Qt::Key_Up) << none << 1 << 1;
        QTest::newRow("down on the last line stays")
            << lines << 9 << int(Qt::Key_Down) << none << 9 << 9;
        // Word moves stop where Qt's editors stop.
        const int ctrl = Qt::ControlModifier;
        QTest::newRow("ctrl+right goes to the next word's start")
            << "one two" << 0 << int(Qt::Key_Right) << ctrl << 4 << 4;
        // The two blanks after "ab" are passed over, but the break at 4 stops the move, so it does
        // not reach "cd" at 6.
        QTest::newRow("ctrl+right from the last word goes to the line's end")
            << "ab  \r\ncd" << 0 << int(Qt::Key_Right) << ctrl << 4 << 4;
        // The break is a stop of its own: from 2 the caret goes to 4, before the two blanks of the
        // next line, and not on to "cd" at 6.
        QTest::newRow("ctrl+right at a line's end goes to the next line's start")
            << "ab\r\n  cd" << 2 << int(Qt::Key_Right) << ctrl << 4 << 4;
        QTest::newRow("shift+ctrl+right selects the word and the blanks after it")
            << "alpha charlie" << 0 << int(Qt::Key_Right) << (ctrl | int(Qt::ShiftModifier)) << 6
            << 0;
        QTest::newRow("ctrl+left starts the word")
            << "one two" << 6 << int(Qt::Key_Left) << ctrl << 4 << 4;
        QTest::newRow("ctrl+left at a line's start goes to the line before's end")
            << "ab\r\ncd" << 4 << int(Qt::Key_Left) << ctrl << 2 << 2;
        // The character takes two UTF-16 units, 1 and 2. Stopping at 2 would leave the caret
        // inside it, and typing there would break the pair.
        QTest::newRow("a surrogate pair is one step")
            << QString::fromUtf16(u"a\U0001D11Eb") << 1 << int(Qt::Key_Right) << none << 3 << 3;
        // The thumb and its skin tone are two pairs that show as one picture, so the step is 4
        // units, from 1 to 5. Stepping by code point would stop at 3.
        QTest::newRow("an emoji with a skin tone is one step")
            << QString::fromUtf16(u"a👍🏽b") << 1 << int(Qt::Key_Right) << none << 5 << 5;
        QTest::newRow("shift+right selects a flag whole")
            << QString::fromUtf16(u"a🇺🇸b") << 1 << int(Qt::Key_Right) << int(Qt::ShiftModifier) << 5
            << 1;
        // The plain arrows move by what is seen. In a right-to-left line the earlier character
        // lies to the right, so Right goes from 2 to 1, and in the next row Left goes from 2 to 3.
        QTest::newRow("right moves right in Hebrew, back in the text")
            << QString::fromUtf16(u"שלום עולם") << 2 << int(Qt::Key_Right) << none << 1 << 1;
        QTest::newRow("left moves on in Arabic")
            << QString::fromUtf16(u"مرحبا بالعالم") << 2 << int(Qt::Key_Left) << none << 3 << 3;
        // Word moves do not follow the screen direction: Right goes forward past the 4 letters and
        // the blank to 5, where the second word starts.
        QTest::newRow("ctrl+right keeps to the text's order in Hebrew")
            << QString::fromUtf16(u"שלום עולם") << 0 << int(Qt::Key_Right)
            << int(Qt::ControlModifier) << 5 << 5;
        // Position 4 is the end of the Hebrew line, which is its left edge on screen. Left moves
        // on in the text there, over the break at 4 and 5, to 6.
        QTest::newRow("left at a Hebrew line's visual left goes to the next line")
            << QString::fromUtf16(u"שלום\r\nabc") << 4 << int(Qt::Key_Left) << none << 6 << 6;
    }
    void keysMoveTheCaret()
    {
        QFETCH(QString, text);
        QFETCH(int, from);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(int, cursor);
        QFETCH(int, anchor);
        ui::TRichEdit edit;
        edit.resize(300, 200);
        edit.loadText(text);
        edit.setSelStart(from);
        QTest::keyClick(&edit, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        // -1 stands for "something is selected", so a key that should give a bare caret but leaves
        // a selection fails even if the selection starts at the right place.
        const qsizetype caret = edit.selLength() == 0 ? edit.selStart() : -1;
        if (cursor == anchor) {
            QCOMPARE(caret, qsizetype(cursor));
        } else {
            // selStart() and selLength() give the range without its direction, so the two ends are
            // put in order before comparing.
            QCOMPARE(edit.selStart(), qsizetype(qMin(cursor, anchor)));
            QCOMPARE(edit.selLength(), qsizetype(qAbs(cursor - anchor)));
        }
    }

    // Keys with a selection or a word to act on. "[" and "]" mark the
    // selection before (anchor first) or "|" the caret; the result likewise.
    void editingKeys_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("after");
        const int none = Qt::NoModifier;
        const int ctrl = Qt::ControlModifier;
        // An arrow without Shift drops the selection and takes the caret to that side of it,
        // without a further step. The row after this one has the cursor on the left, so the side
        // is picked by the key and not by where the cursor was.
        QTest::newRow("left puts the caret at a selection's start")
            << "alpha [charlie] delta" << int(Qt::Key_Left) << none << "alpha |charlie delta";
        QTest::newRow("right puts it at the end")
            << "alpha ]charlie[ delta" << int(Qt::Key_Right) << none << "alpha charlie| delta";
        // The anchor stays at 6 and only the cursor moves, from 13 to 12.
        QTest::newRow("shift+left still extends")
            << "alpha [charlie] delta" << int(Qt::Key_Left) << int(Qt::ShiftModifier)
            << "alpha [charli]e delta";
        QTest::newRow("ctrl+backspace deletes the word before")
            << "one two| three" << int(Qt::Key_Backspace) << ctrl << "one | three";
        // Only the part of the word before the caret goes: the caret is at 6 and the word starts
        // at 4, so "tw" is deleted and the "o" stays.
        QTest::newRow("ctrl+backspace inside a word")
            << "one tw|o three" << int(Qt::Key_Backspace) << ctrl << "one |o three";
        // The blank after the word is deleted with it, as the deletion runs to where Ctrl+Right
        // would stop: from 4 to 8.
        QTest::newRow("ctrl+delete deletes to the next word's start")
            << "one |two three" << int(Qt::Key_Delete) << ctrl << "one |three";
        // The selection takes the place of the word: "ne t" goes and the "wo" that a word deletion
        // would reach is kept.
        QTest::newRow("ctrl+delete with a selection deletes it")
            << "o[ne t]wo" << int(Qt::Key_Delete) << ctrl << "o|wo";
    }
    void editingKeys()
    {
        QFETCH(QString, before);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, after);
        // Turns the marked text into the plain text and two positions in it. Without a "[" the "|"
        // marks both, and a text with neither mark is not handled, so each row must have one.
        const auto parse = [](QString marked) {
            qsizetype anchor = marked.indexOf(u'[');
            if (anchor < 0)
                anchor = marked.indexOf(u'|');
            marked.remove(anchor, 1);
            qsizetype cursor = marked.indexOf(u']');
            if (cursor < 0) {
                cursor = anchor;
            } else {
                marked.remove(cursor, 1);
                // The anchor was measured while the "]" was still in the text, so one that stands
                // before it counts for one too many. In "alpha ]charlie[ delta" the "[" is at 14
                // and the "]" at 6, which gives anchor 13 and cursor 6.
                anchor -= cursor < anchor ? 1 : 0;
            }
            return std::tuple(marked, anchor, cursor);
        };
        const auto [text, anchor, cursor] = parse(before);
        ui::TRichEdit edit;
        edit.resize(300, 200);
        edit.loadText(text);
        edit.setJournalReadOnly(false);
        // The anchor goes first and the cursor second, which may be the smaller one; this is how a
        // backward selection is made.
        edit.selectRange(anchor, cursor);
        QTest::keyClick(&edit, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QString shown = edit.text();
        const qsizetype from = edit.selStart();
        const qsizetype to = from + edit.selLength();
        if (from == to) {
            shown.insert(from, u'|');
        } else {
            // The end mark goes in first, because a mark put in at the start would push the end
            // along by one. The "[" is written at the lower position whichever end the cursor is
            // at.
            shown.insert(to, u']');
            shown.insert(from, u'[');
        }
        QCOMPARE(shown, after);
    }

    // The search selects "charlie"; Left, then a typed X lands before it.
    void typingAfterLeftOnASelectionGoesToItsStart()
    {
        ui::TRichEdit edit;
        edit.loadText(QStringLiteral("alpha charlie"));
        edit.setJournalReadOnly(false);
        edit.selectRange(6, 13);
        // The selection is dropped by this key. If it were still there, the X would replace
        // "charlie" and leave "alpha X".
        QTest::keyClick(&edit, Qt::Key_Left);
        QTest::keyClicks(&edit, "X");
        QCOMPARE(edit.text(), QStringLiteral("alpha Xcharlie"));
    }

    // Shift+F10 opens the context menu, as the Menu key does.
    void shiftF10OpensTheContextMenu()
    {
        ui::TRichEdit edit;
        edit.resize(300, 200);
        edit.show();
        QVERIFY(QTest::qWaitForWindowExposed(&edit));
        QMenu menu;
        menu.addAction(QStringLiteral("Font"));
        edit.setPopupMenu(&menu);
        bool shown = false;
        // Set up before the key because the result is checked straight after keyClick(): the
        // lambda has to run while the key is still being handled, in the event loop of the open
        // menu. Closing the menu lets that loop, and so keyClick(), come to an end.
        QTimer::singleShot(0, &menu, [&] {
            shown = menu.isVisible();
            menu.close();
        });
        QTest::keyClick(&edit, Qt::Key_F10, Qt::ShiftModifier);
        QVERIFY(shown);
    }

    // A move of the caret ends the typing that undoes as one step.
    void aCaretMoveEndsTheTypingStep()
    {
        ui::TRichEdit edit;
        edit.loadText(QStringLiteral("ab"));
        edit.setJournalReadOnly(false);
        edit.setSelStart(1);
        QTest::keyClicks(&edit, "xy");
        // Left and then Right bring the caret back to 3, where the typing stopped. The "z" follows
        // on from "xy" in the text, so only the move itself can be what separates the two steps.
        QTest::keyClick(&edit, Qt::Key_Left);
        QTest::keyClick(&edit, Qt::Key_Right);
        QTest::keyClicks(&edit, "z");
        QCOMPARE(edit.text(), QStringLiteral("axyzb"));
        QTest::keyClick(&edit, Qt::Key_Z, Qt::ControlModifier);
        // The first undo takes the "z" alone and the second takes "xy" together.
        QCOMPARE(edit.text(), QStringLiteral("axyb"));
        QTest::keyClick(&edit, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(edit.text(), QStringLiteral("ab"));
    }

    // End on a wrapped row: before the blank the row wrapped at, after the
    // last character of a row wrapped inside a word, never inside a pair.
    void endOnAWrappedRowStopsAtItsEdge_data()
    {
        QTest::addColumn<QString>("text");
        // The texts have to be wider than the view, 200 pixels here, so that there is a second row
        // to find. This one is made of pairs alone, so an End that counted single units could stop
        // in the middle of one.
        QTest::newRow("emoji") << QString::fromUtf16(u"😀").repeated(200);
        QTest::newRow("one long word") << QStringLiteral("x").repeated(400);
        QTest::newRow("words") << QStringLiteral("word ").repeated(80);
    }
    void endOnAWrappedRowStopsAtItsEdge()
    {
        QFETCH(QString, text);
        ui::TRichEdit edit;
        edit.resize(200, 300);
        edit.show();
        QVERIFY(QTest::qWaitForWindowExposed(&edit));
        edit.loadText(text);
        // Where the second row starts, found by walking character by character.
        qsizetype nextRow = 0;
        // Two positions are on the same row when their rectangles have the same y. The step is 2
        // over a pair, so nextRow is never inside one. The walk relies on the text wrapping, since
        // nothing else ends it.
        while (edit.positionRect(nextRow).y() == edit.positionRect(0).y())
            nextRow += text[nextRow].isHighSurrogate() ? 2 : 1;
        // At a wrap the end of one row and the start of the next are the same position. After a
        // blank the caret goes in front of that blank; inside a word there is none, so the
        // position itself is expected.
        const qsizetype expected = text[nextRow - 1] == u' ' ? nextRow - 1 : nextRow;
        edit.setSelStart(0);
        QTest::keyClick(&edit, Qt::Key_End);
        QCOMPARE(edit.selStart(), expected);
    }

    // A paragraph that starts right to left runs and is aligned from the
    // right, each by its own direction.
    void paragraphsAlignByTheirDirection_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("fromTheRight");
        QTest::newRow("Hebrew") << QString::fromUtf16(u"שלום עולם") << true;
        // A digit has no strong direction, so the paragraph takes its direction from the first
        // Arabic letter after it.
        QTest::newRow("Arabic after a digit") << QString::fromUtf16(u"1 مرحبا بالعالم") << true;
        QTest::newRow("English") << QStringLiteral("hello world") << false;
        // The first strong letter is Latin, so the Hebrew word further on does not turn the
        // paragraph.
        QTest::newRow("English with Hebrew inside") << QString::fromUtf16(u"say שלום now") << false;
    }
    void paragraphsAlignByTheirDirection()
    {
        QFETCH(QString, text);
        QFETCH(bool, fromTheRight);
        ui::TRichEdit edit;
        edit.resize(300, 200);
        // The line in front is left to right, so the result shows that the direction is worked out
        // for each paragraph and not once for the journal. It takes 13 characters and 2 for its
        // break, hence the 15 below.
        edit.loadText(QStringLiteral("left to right\r\n") + text);
        const int start = edit.positionRect(15).x(); // where the paragraph starts
        const int width = edit.viewport()->width();
        // The two checks together also rule out a start somewhere in the middle: it must be within
        // 20 pixels of the expected side.
        QCOMPARE(start > width - 20, fromTheRight);
        QCOMPARE(start < 20, !fromTheRight);
    }

    // Whatever a key or an input method delivers goes in as typed.
    void typedTextGoesInWhole_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("throughInputMethod");
        // The halves of a pair, the non-joiner and private-use characters are all ones that
        // QChar::isPrint() turns down when asked about a single unit. A filter of that kind on
        // typed text would lose each of these rows.
        QTest::newRow("emoji key") << QString::fromUtf16(u"😀") << false;
        QTest::newRow("CJK extension B key") << QString::fromUtf16(u"𠀀") << false;
        QTest::newRow("zero-width non-joiner key") << QString::fromUtf16(u"\u200c") << false;
        QTest::newRow("private-use key") << QString::fromUtf16(u"\ue000") << false;
        QTest::newRow("Persian through an input method")
            << QString::fromUtf16(u"می\u200cخواهم") << true;
    }
    void typedTextGoesInWhole()
    {
        QFETCH(QString, typed);
        QFETCH(bool, throughInputMethod);
        ui::TRichEdit edit;
        edit.loadText(QStringLiteral("ab"));
        edit.setJournalReadOnly(false);
        edit.setSelStart(1);
        if (throughInputMethod) {
            QInputMethodEvent event;
            // A commit string is finished text, without the preedit stage that an input method may
            // show before it.
            event.setCommitString(typed);
            QApplication::sendEvent(&edit, &event);
        } else {
            // With Key_unknown the key code says nothing, so the text that the event carries is
            // what has to decide.
            QKeyEvent event(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, typed);
            QApplication::sendEvent(&edit, &event);
        }
        // The text must be whole and also in place, between the "a" and the "b" and not at an end.
        QCOMPARE(edit.text(), u'a' + typed + u'b');
    }

    // An edit that runs out of memory goes in not at all and is reported.
    void anEditWithoutMemoryChangesNothing()
    {
        ui::TRichEdit edit;
        edit.loadText(QStringLiteral("journal\r\n").repeated(1000));
        edit.setJournalReadOnly(false);
        edit.setSelStart(3);
        QSignalSpy failed(&edit, &ui::TRichEdit::failed);
        // The clipboard is filled and the journal loaded before the limit is set, so that the
        // paste is what meets it.
        QApplication::clipboard()->setText(QString(4 << 20, u'p'));
        text::TextStorage::setMemoryLimit(4 << 20);
        QTest::keyClick(&edit, Qt::Key_V, Qt::ControlModifier);
        // The limit is not tied to this editor, so it is set back to 0 at once: a failed check
        // below leaves the test early, and later tests would otherwise run under it.
        text::TextStorage::setMemoryLimit(0);
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.first().first().toString(), QStringLiteral("Out of memory"));
        QCOMPARE(edit.text(), QStringLiteral("journal\r\n").repeated(1000));
        // The failed paste must not leave a step in the undo history. It also shows that
        // loadText() is not a step, as undoing it would take the journal away.
        QTest::keyClick(&edit, Qt::Key_Z, Qt::ControlModifier); // nothing to undo
        QCOMPARE(edit.text(), QStringLiteral("journal\r\n").repeated(1000));
    }

    // The six edits below (typing, Return, Backspace, Delete, cut, paste) make five undo steps,
    // because the Backspace and the Delete join. The history is then walked back one step at a
    // time.
    void editingUndoesAndRedoesStepByStep()
    {
        ui::TRichEdit edit;
        edit.loadText(QStringLiteral("ab\r\ncd"));
        edit.setJournalReadOnly(false);
        edit.setSelStart(2);
        QTest::keyClicks(&edit, "xy");
        // The caret is at 4, after "abxy", so Return puts its break in front of the one already
        // there and the caret goes to 6.
        QTest::keyClick(&edit, Qt::Key_Return);
        QCOMPARE(edit.text(), QStringLiteral("abxy\r\n\r\ncd"));
        QTest::keyClick(&edit, Qt::Key_Backspace); // the line break goes whole
        QCOMPARE(edit.text(), QStringLiteral("abxy\r\ncd"));
        QTest::keyClick(&edit, Qt::Key_Delete); // one step with the Backspace it meets
        QCOMPARE(edit.text(), QStringLiteral("abxycd"));
        edit.selectRange(0, 2);
        QTest::keyClick(&edit, Qt::Key_X, Qt::ControlModifier);
        QCOMPARE(edit.text(), QStringLiteral("xycd"));
        // The cut left the caret at 0, where the "ab" had been. Pasting at the end gives a text
        // different from the one before the cut, so the two steps can be told apart.
        edit.setSelStart(4);
        QTest::keyClick(&edit, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(edit.text(), QStringLiteral("xycdab"));

        // The texts after each undo, latest first: without the paste, without the cut, without
        // both deletions, without the Return, and without the typed "xy". No entry has one break
        // left by the Delete alone being undone.
        const QStringList history = {"xycd", "abxycd", "abxy\r\n\r\ncd", "abxy\r\ncd", "ab\r\ncd"};
        for (const QString &before : history) {
            QTest::keyClick(&edit, Qt::Key_Z, Qt::ControlModifier);
            QCOMPARE(edit.text(), before);
        }
        QTest::keyClick(&edit, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(edit.text(), QStringLiteral("abxy\r\ncd")); // typing was one step
    }

    // A run of Backspaces or of Deletes undoes as one step, as a run of
    // typing does; the typing before it is a step of its own.
    void aRunOfDeletionsIsOneUndoStep_data()
    {
        // "deleted" holds the text that is left after the three deletions, not the part that was
        // taken out.
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("deleted");
        QTest::newRow("backspace") << int(Qt::Key_Backspace) << "note: he";
        QTest::newRow("delete") << int(Qt::Key_Delete) << "note: lo";
    }
    void aRunOfDeletionsIsOneUndoStep()
    {
        QFETCH(int, key);
        ui::TRichEdit edit;
        edit.loadText(QStringLiteral("note: "));
        edit.setJournalReadOnly(false);
        QTest::keyClick(&edit, Qt::Key_End);
        QTest::keyClicks(&edit, "hello");
        // Backspace works from the end, where the typing left the caret. Delete needs text after
        // the caret, so it starts at 6, in front of "hello", and takes "hel".
        if (key == Qt::Key_Delete)
            edit.setSelStart(6);
        for (int i = 0; i < 3; ++i)
            QTest::keyClick(&edit, Qt::Key(key));
        QTEST(edit.text(), "deleted");
        QTest::keyClick(&edit, Qt::Key_Z, Qt::ControlModifier);
        // One undo brings back all three characters, and only the next one removes the typed
        // "hello". If the deletions joined the typing, the first undo would already give "note: ".
        QCOMPARE(edit.text(), QStringLiteral("note: hello"));
        QTest::keyClick(&edit, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(edit.text(), QStringLiteral("note: "));
    }

    // A double click selects a word and a third click the line with its
    // line break; a drag after them extends by whole words or lines. A
    // double click right of a line's end never takes the line break.
    void clicksSelectWordsAndLines_data()
    {
        QTest::addColumn<int>("clicks");
        QTest::addColumn<int>("at");     // the position clicked at
        QTest::addColumn<int>("dragTo"); // where the drag goes, or -1
        QTest::addColumn<int>("anchor");
        QTest::addColumn<int>("cursor");
        // alpha beta gamma | Second line here. | Third line.
        // 0     6    11     18                  37
        QTest::newRow("a double click selects the word") << 2 << 7 << -1 << 6 << 10;
        QTest::newRow("a triple click selects the line and its break") << 3 << 7 << -1 << 0 << 18;
        // The drag ends inside "gamma", at 13, and takes the word whole: from 6 to 16.
        QTest::newRow("double click and drag on") << 2 << 7 << 13 << 6 << 16;
        // Dragging back turns the selection round. The anchor moves to the far end of the word
        // first clicked, 16, so that "gamma" stays selected while the cursor goes to the start of
        // "alpha".
        QTest::newRow("double click and drag back") << 2 << 13 << 2 << 16 << 0;
        // The drag ends in the second line, which is taken with its break at 35 and 36, up to 37.
        QTest::newRow("triple click and drag on") << 3 << 7 << 25 << 0 << 37;
        QTest::newRow("triple click and drag back") << 3 << 25 << 3 << 37 << 0;
        // The character before the line's end at 35 is a full stop and not part of a word, so
        // nothing is selected and the caret stays there.
        QTest::newRow("a double click right of a line ending in a full stop")
            << 2 << -35 << -1 << 35 << 35;
        // Here the line ends in "gamma", which is selected from 11 up to the break at 16.
        QTest::newRow("a double click right of a line ending in a word")
            << 2 << -16 << -1 << 11 << 16;
    }
    void clicksSelectWordsAndLines()
    {
        QFETCH(int, clicks);
        QFETCH(int, at);
        QFETCH(int, dragTo);
        ui::TRichEdit edit;
        edit.resize(400, 200);
        edit.show();
        QVERIFY(QTest::qWaitForWindowExposed(&edit));
        edit.loadText(QStringLiteral("alpha beta gamma\r\nSecond line here.\r\nThird line."));
        QWidget *view = edit.viewport();
        // A negative position is clicked far right of it, past the line's end.
        const auto pointAt = [&](int pos) {
            // One pixel to the right of the middle of the position's rectangle, towards the
            // character that starts there and away from the one before it.
            const QPoint p = edit.positionRect(qAbs(pos)).center() + QPoint(1, 0);
            return pos < 0 ? QPoint(view->width() - 10, p.y()) : p;
        };
        const QPoint p = pointAt(at);
        QTest::mouseClick(view, Qt::LeftButton, {}, p);
        // The button is down again when the double click arrives. The event is sent by hand
        // because QTest::mouseDClick() also releases the button, which would end the drag before
        // it began.
        QTest::mousePress(view, Qt::LeftButton, {}, p);
        QMouseEvent doubleClick(QEvent::MouseButtonDblClick, p, view->mapToGlobal(p),
                                Qt::LeftButton, Qt::LeftButton, {});
        QApplication::sendEvent(view, &doubleClick);
        if (clicks == 3) {
            // The third click is a release and a new press at the same point. It too leaves the
            // button down, so the drag and the release below serve both cases.
            QTest::mouseRelease(view, Qt::LeftButton, {}, p);
            QTest::mousePress(view, Qt::LeftButton, {}, p);
        }
        const QPoint end = dragTo >= 0 ? pointAt(dragTo) : p;
        if (dragTo >= 0)
            QTest::mouseMove(view, end);
        QTest::mouseRelease(view, Qt::LeftButton, {}, end);
        QFETCH(int, anchor);
        QFETCH(int, cursor);
        // Only the range is compared; the columns keep anchor and cursor apart to show which way
        // the selection runs.
        QCOMPARE(edit.selStart(), qsizetype(qMin(anchor, cursor)));
        QCOMPARE(edit.selLength(), qsizetype(qAbs(cursor - anchor)));
    }

    // Tab types a tab while the journal is editable; Ctrl+Tab, and Tab in a
    // protected journal, move the focus on.
    void tabTypesATabOnlyWhileEditable()
    {
        QWidget window;
        auto *edit = new ui::TRichEdit(&window);
        auto *next = new QPushButton(QStringLiteral("next"), &window);
        edit->setGeometry(0, 0, 300, 200);
        next->setGeometry(0, 210, 100, 30);
        window.show();
        // QApplication::focusWidget() gives a widget only while the window is active, so being on
        // screen is not enough here.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        edit->loadText(QStringLiteral("ab"));
        edit->setFocus();
        // The key goes to whichever widget has the focus, not to a fixed one, so the test follows
        // the focus as a real keyboard would.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), next);
        QCOMPARE(edit->text(), QStringLiteral("ab"));

        edit->setJournalReadOnly(false);
        edit->setFocus();
        edit->setSelStart(1);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), edit);
        QCOMPARE(edit->text(), QStringLiteral("a\tb"));
        // The journal is still editable here, so Ctrl+Tab is the way out for a user without a
        // mouse, and the text must stay as it was.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ControlModifier);
        QCOMPARE(QApplication::focusWidget(), next);
        QCOMPARE(edit->text(), QStringLiteral("a\tb"));
    }

    // Text dropped from another program goes in at the drop point as one
    // undo step, while the journal is editable. A drop the journal cannot
    // take (past the text limit) is refused, so a program that moved the
    // text out keeps it.
    void textDroppedFromOutsideGoesInAtThePoint()
    {
        ui::TRichEdit edit;
        edit.resize(400, 200);
        edit.show();
        QVERIFY(QTest::qWaitForWindowExposed(&edit));
        edit.loadText(QStringLiteral("alpha beta"));
        QMimeData data;
        // The dropped text has a bare LF, as other programs may give it; the journal must take it
        // as CR LF.
        data.setText(QStringLiteral("new\nline "));
        QWidget *view = edit.viewport();
        // Position 6 is the start of "beta". The point lies just inside its rectangle, as one on
        // the edge could fall to a neighbour.
        const QPointF at = edit.positionRect(6).topLeft() + QPointF(0.5, 2);
        const auto drop = [&] {
            QDragEnterEvent enter(at.toPoint(), Qt::MoveAction, &data, Qt::LeftButton, {});
            QApplication::sendEvent(view, &enter);
            QDropEvent dropped(at, Qt::MoveAction, &data, Qt::LeftButton, {});
            QApplication::sendEvent(view, &dropped);
            // Either event can turn the drop down. The drop is sent even after a refused enter, so
            // the text is compared as well to show that nothing went in.
            return enter.isAccepted() && dropped.isAccepted();
        };
        QVERIFY(!drop()); // protected
        QCOMPARE(edit.text(), QStringLiteral("alpha beta"));
        edit.setJournalReadOnly(false);
        QVERIFY(drop());
        QCOMPARE(edit.text(), QStringLiteral("alpha new\r\nline beta"));
        // One undo removes the dropped text with its line break, both lines at once.
        QTest::keyClick(&edit, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(edit.text(), QStringLiteral("alpha beta"));
        // The journal is back at 10 characters, so the limit is 13. The drop needs 3 + 2 + 5 = 10
        // more, the break counted as two, and must be refused whole.
        edit.setTextLimit(edit.textLength() + 3);
        QVERIFY(!drop());
        QCOMPARE(edit.text(), QStringLiteral("alpha beta"));
    }

    // 60 words make 300 characters, far wider than 200 pixels. The end must be on a lower row,
    // more than 20 pixels down, and still inside the view's width, not out to its right.
    void longLinesWrapAtTheViewsWidth()
    {
        ui::TRichEdit edit;
        edit.resize(200, 300);
        edit.show();
        QVERIFY(QTest::qWaitForWindowExposed(&edit));
        const QString words = QStringLiteral("word ").repeated(60);
        edit.loadText(words);
        QVERIFY(edit.positionRect(words.size()).y() > edit.positionRect(0).y() + 20);
        QVERIFY(edit.positionRect(words.size()).x() < edit.viewport()->width());
    }

    void theViewScrollsByLineAndFollowsTheCaret()
    {
        ui::TRichEdit edit;
        edit.resize(300, 200);
        edit.show();
        QVERIFY(QTest::qWaitForWindowExposed(&edit));
        QString text;
        for (int i = 0; i < 1000; ++i)
            text += QStringLiteral("line %1\r\n").arg(i);
        edit.loadText(text);
        QScrollBar *bar = edit.verticalScrollBar();
        // The bar counts in parts of a line, so every line number below is multiplied by its
        // single step.
        const int perLine = bar->singleStep(); // the bar's steps per line
        // At its maximum the bar shows the last lines and not an empty view, so the maximum is
        // short of 1000 lines by about a viewful. The bounds are loose because the height of a row
        // depends on the font.
        QVERIFY(bar->maximum() > 980 * perLine && bar->maximum() < 1000 * perLine);
        bar->setValue(500 * perLine);
        QCOMPARE(edit.firstVisibleLine(), qsizetype(500));

        edit.setFocus();
        edit.setSelStart(0);
        // Moving the caret by setSelStart() is followed by an explicit scrollCaret(), whereas the
        // keys below are expected to bring the caret into view themselves.
        edit.scrollCaret();
        QCOMPARE(edit.firstVisibleLine(), qsizetype(0));
        QTest::keyClick(&edit, Qt::Key_PageDown);
        QVERIFY(edit.firstVisibleLine() > 5);
        QVERIFY(edit.viewport()->rect().contains(edit.cursorRect().center()));
        QTest::keyClick(&edit, Qt::Key_End, Qt::ControlModifier);
        QCOMPARE(edit.selStart(), edit.textLength());
        QVERIFY(edit.viewport()->rect().contains(edit.cursorRect().center()));
        QCOMPARE(bar->value(), bar->maximum());

        // An entry added on top keeps the view where it is.
        bar->setValue(300 * perLine);
        QVERIFY(edit.insertAtTop(QStringLiteral("new\r\n")));
        QCOMPARE(edit.firstVisibleLine(), qsizetype(300));
    }

    // Every row of a paragraph taller than the view comes on screen by each
    // way of scrolling, from the top to the bottom of the journal.
    void everyRowOfATallLineCanBeScrolledTo_data()
    {
        QTest::addColumn<QString>("way");
        QTest::newRow("wheel") << "wheel";
        QTest::newRow("scroll bar arrow") << "arrow";
        QTest::newRow("dragging the scroll bar") << "drag";
    }
    void everyRowOfATallLineCanBeScrolledTo()
    {
        QFETCH(QString, way);
        ui::TRichEdit edit;
        edit.resize(300, 200);
        edit.show();
        QVERIFY(QTest::qWaitForWindowExposed(&edit));
        // 6000 characters on one line, wrapped into far more rows than 200 pixels can show.
        const QString paragraph = QStringLiteral("word ").repeated(1200);
        edit.loadText(QStringLiteral("top\r\n") + paragraph + QStringLiteral("\r\nbottom"));
        QScrollBar *bar = edit.verticalScrollBar();
        const QRect view = edit.viewport()->rect();
        QSet<qsizetype> unseen;
        // The paragraph starts at 5, after "top" and its break, and each word takes 5 characters,
        // so the set holds the start of every word. Each row has at least one, so a row that is
        // skipped leaves its words behind.
        for (qsizetype pos = 5; pos < 5 + paragraph.size(); pos += 5)
            unseen.insert(pos);
        const auto look = [&] {
            for (auto it = unseen.begin(); it != unseen.end();) {
                const QRect r = edit.positionRect(*it);
                // A word counts as seen only when its rectangle lies wholly in the view; a null
                // rectangle or a row cut off by an edge does not count. erase() returns the next
                // element, so the loop steps on by itself only when it keeps one.
                it = !r.isNull() && view.contains(r) ? unseen.erase(it) : std::next(it);
            }
        };
        look();
        // Until the view stops moving at the end of the journal.
        QRect end;
        for (int step = 0; step < 100000; ++step) {
            // The bar at its maximum is not enough to stop, as the view may still move inside the
            // tall paragraph. The end of the text must also have stayed in the same place over the
            // last step. The null check makes sure that at least one step is taken.
            if (bar->value() == bar->maximum() && !end.isNull() &&
                edit.positionRect(edit.textLength()) == end)
                break;
            end = edit.positionRect(edit.textLength());
            if (way == "wheel") {
                // An angle delta of -120 is one notch of an ordinary wheel, turned down.
                QWheelEvent wheel(QPointF(50, 50), edit.viewport()->mapToGlobal(QPointF(50, 50)),
                                  QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                                  Qt::NoScrollPhase, false);
                QApplication::sendEvent(edit.viewport(), &wheel);
            } else if (way == "arrow") {
                bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
            } else {
                // The smallest step that the bar can make, less than a line, so the view has to
                // show places within the paragraph too.
                bar->setValue(bar->value() + 1);
            }
            // Looking after every step is what catches a jump: rows passed over between two looks
            // stay in the set.
            look();
        }
        QCOMPARE(bar->value(), bar->maximum());
        QVERIFY2(unseen.isEmpty(), qPrintable(QString::number(unseen.size()) + " never shown"));
    }

    // A line far longer than a block is laid out in blocks: the caret moves
    // across them row by row and typing lands where the caret is.
    void aVeryLongLineIsEditedAcrossItsBlocks()
    {
        ui::TRichEdit edit;
        edit.resize(300, 200);
        edit.show();
        QVERIFY(QTest::qWaitForWindowExposed(&edit));
        // The repeat count makes the line longer than two full blocks whatever kBlockLength is, so
        // the walk down has to cross from one block to another.
        const QString line =
            QStringLiteral("abcdefghi ").repeated(2 * text::TextBlocks::kBlockLength / 10 + 7);
        edit.loadText(line + QStringLiteral("\r\nend"));
        edit.setJournalReadOnly(false);
        edit.setFocus();
        qsizetype previous = -1;
        int rows = 0;
        while (edit.selStart() < line.size()) {
            // Each Down must bring the caret forward. One that stuck at the edge of a block, or
            // went back there, fails here at once and does not run on to the limit of 100000.
            QVERIFY(edit.selStart() > previous);
            QVERIFY(edit.viewport()->rect().contains(edit.cursorRect().center()));
            previous = edit.selStart();
            QTest::keyClick(&edit, Qt::Key_Down);
            QVERIFY(++rows < 100000);
        }
        QVERIFY(rows > 100);
        QTest::keyClick(&edit, Qt::Key_Up);
        QTest::keyClick(&edit, Qt::Key_End);
        // Read back and not worked out, because where a row ends depends on the font.
        const qsizetype rowEnd = edit.selStart();
        QTest::keyClicks(&edit, "!");
        QCOMPARE(edit.text().mid(rowEnd, 1), QStringLiteral("!"));
        // The 6 are the line break, "end" and the typed "!": 2 + 3 + 1.
        QCOMPARE(edit.textLength(), line.size() + 6);
        QTest::keyClick(&edit, Qt::Key_Home, Qt::ControlModifier);
        QCOMPARE(edit.selStart(), qsizetype(0));
        QCOMPARE(edit.firstVisibleLine(), qsizetype(0));
    }

    // A drag that ends just past the view's bottom selects to the row just
    // below the view, not to the journal's end; held there, the view goes on
    // scrolling (and selecting) without the mouse moving, and back up when it
    // is held above the view.
    void aDragPastTheViewSelectsRowByRow()
    {
        ui::TRichEdit edit;
        edit.resize(300, 200);
        edit.show();
        QVERIFY(QTest::qWaitForWindowExposed(&edit));
        QString text;
        // The number is padded to three digits, so all lines have the same length and line n
        // starts at position n * 10.
        for (int i = 0; i < 200; ++i)
            text += QStringLiteral("line %1\r\n").arg(i, 3, 10, QChar(u'0'));
        edit.loadText(text);
        const int lineLength = 10; // "line 000" and its line break
        QWidget *view = edit.viewport();
        const QPoint onLine5 = edit.positionRect(5 * lineLength).center() + QPoint(1, 0);
        QTest::mousePress(view, Qt::LeftButton, {}, onLine5);
        QTest::mouseMove(view, QPoint(onLine5.x(), view->height() + 5));
        const qsizetype end = edit.selStart() + edit.selLength();
        QVERIFY2(end < 25 * lineLength, qPrintable(QString::number(end)));
        QVERIFY(end > 8 * lineLength);
        QTest::mouseMove(view, QPoint(onLine5.x(), view->height() + 70)); // far: fast
        // QTRY_VERIFY runs the event loop while it waits, so the view can scroll by itself with
        // the mouse held still.
        QTRY_VERIFY(edit.firstVisibleLine() > 40);
        QVERIFY(edit.selStart() + edit.selLength() > 40 * lineLength);
        QTest::mouseMove(view, QPoint(onLine5.x(), -40));
        QTRY_COMPARE(edit.firstVisibleLine(), qsizetype(0));
        QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(onLine5.x(), -40));
        QCOMPARE(edit.selStart(), qsizetype(0));
        QCOMPARE(edit.selLength(), qsizetype(5 * lineLength));
    }

    // Screen readers are offered the text with one "\n" for each line
    // break, every offset turned into the editor's positions and back.
    void screenReadersReadTheText()
    {
        ui::TRichEdit edit;
        edit.loadText(QStringLiteral("first line\r\nsecond line\r\n\r\nend"));
        edit.selectRange(12, 18); // "second"
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(&edit);
        QVERIFY(iface);
        QAccessibleTextInterface *text = iface->textInterface();
        QVERIFY(text);
        // The text has 30 characters in the editor's count and three breaks, each one shorter
        // here, so 27. An offset is its position less the number of breaks before it: "second" is
        // at 12 to 18 in the editor and at 11 to 17 here.
        QCOMPARE(text->characterCount(), 27);
        QCOMPARE(text->text(0, 27), QStringLiteral("first line\nsecond line\n\nend"));
        QCOMPARE(iface->text(QAccessible::Value), text->text(0, 27));
        QCOMPARE(text->text(11, 17), QStringLiteral("second"));
        int start = -1, end = -1;
        text->selection(0, &start, &end);
        QCOMPARE(std::pair(start, end), std::pair(11, 17));
        // selectRange() leaves the cursor at its second argument, position 18, which is offset 17.
        QCOMPARE(text->cursorPosition(), 17);
        QCOMPARE(text->textAtOffset(13, QAccessible::LineBoundary, &start, &end),
                 QStringLiteral("second line"));
        // The line is given without its break, which is at offset 22.
        QCOMPARE(std::pair(start, end), std::pair(11, 22));
        QCOMPARE(text->textAtOffset(13, QAccessible::WordBoundary, &start, &end),
                 QStringLiteral("second"));
        // The character before the start of the second line is the break itself, one offset long.
        QCOMPARE(text->textBeforeOffset(11, QAccessible::CharBoundary, &start, &end),
                 QStringLiteral("\n"));
        QCOMPARE(std::pair(start, end), std::pair(10, 11));
        QCOMPARE(text->textAfterOffset(13, QAccessible::LineBoundary, &start, &end), QString());
        // An empty line is a line too: it comes back as an empty range at 23 and is not skipped in
        // favour of "end".
        QCOMPARE(std::pair(start, end), std::pair(23, 23)); // the empty line
        QCOMPARE(text->textAfterOffset(23, QAccessible::LineBoundary, &start, &end),
                 QStringLiteral("end"));
        // Offsets 24 to 27 come after three breaks, so they are positions 27 to 30.
        text->setSelection(0, 24, 27);
        QCOMPARE(edit.selText(), QStringLiteral("end"));
        text->setCursorPosition(22);
        // Only the first break lies before offset 22, so the position is one more.
        QCOMPARE(edit.selStart(), qsizetype(23)); // before the second line's break
        QVERIFY(iface->state().readOnly && iface->state().multiLine);
    }

    // A screen reader may ask for any range, even all of a huge journal:
    // it gets a bounded piece from the range's start, never the whole text.
    void screenReadersAskingForHugeRangesGetAPiece()
    {
        ui::TRichEdit edit;
        const QString line = QString(98, u'w') + QStringLiteral("\r\n");
        edit.loadText(line.repeated(2000)); // 200,000 characters
        QAccessibleTextInterface *text =
            QAccessible::queryAccessibleInterface(&edit)->textInterface();
        const int count = text->characterCount();
        // Each line is 98 letters and a break that counts as one here, so 99 and not 100.
        QCOMPARE(count, 2000 * 99);
        // The ranges also go past both ends of the text. From INT_MIN to INT_MAX the length itself
        // does not fit in an int, so the ends have to be brought into the text before one is taken
        // from the other.
        for (const auto &[from, to] :
             {std::pair(0, count), std::pair(-5, INT_MAX), std::pair(INT_MIN, INT_MAX)}) {
            const QString piece = text->text(from, to);
            QVERIFY(piece.size() <= ui::TRichEdit::kLongestWholeText);
            // The piece must start at the beginning of the text and run past the first break, so
            // an empty or very short answer does not pass.
            QVERIFY(piece.startsWith(QString(98, u'w') + u'\n' + u'w'));
        }
        // A start near the end is honoured: the piece is counted from there, and the end is cut
        // back to the text's own. The last three characters are two letters and the final break.
        QCOMPARE(text->text(count - 3, INT_MAX), QStringLiteral("ww\n"));
        // A range whose end comes before its start gives an empty text; the two are not swapped.
        QCOMPARE(text->text(5, 2), QString());
    }
};

// Makes the application object and runs the private slots of the class. The class is defined in a
// .cpp file, so the code that moc makes for its Q_OBJECT has to be included after it, as below.
QTEST_MAIN(RichEditTest)
#include "tst_richedit.moc"
