#include "notes/richedit.h"

#include <QApplication>
#include <QClipboard>
#include <QTest>

// The editor's positions count each line break as two characters.
class RichEditTest : public QObject
{
    Q_OBJECT
private slots:
    void positionsCountLineBreaksAsTwo()
    {
        TRichEdit edit;
        edit.loadText(QStringLiteral("ab\r\ncd\r\n\r\nef"));
        QCOMPARE(edit.text(), QStringLiteral("ab\r\ncd\r\n\r\nef"));
        QCOMPARE(edit.textLength(), qsizetype(12));
        QCOMPARE(edit.findText(QStringLiteral("ef"), 0, 0x7FFFFFFF), qsizetype(10));
        edit.selectRange(4, 12);
        QCOMPARE(edit.selStart(), qsizetype(4));
        QCOMPARE(edit.selLength(), qsizetype(8));
        QCOMPARE(edit.selText(), QStringLiteral("cd\r\n\r\nef"));
        edit.setSelStart(11);
        edit.setSelLength(1);
        QCOMPARE(edit.selText(), QStringLiteral("f"));
    }

    void aPositionBetweenCrAndLfFallsOnTheLineEnd()
    {
        TRichEdit edit;
        edit.loadText(QStringLiteral("ab\r\ncd"));
        edit.setSelStart(3);
        QCOMPARE(edit.selStart(), qsizetype(2));
    }

    void insertingAtTheTopLeavesTheCaretAfterTheText()
    {
        TRichEdit edit;
        edit.loadText(QStringLiteral("old"));
        QVERIFY(edit.insertLineAtTop(QStringLiteral("new\r\nlines")));
        QCOMPARE(edit.text(), QStringLiteral("new\r\nlines\r\nold"));
        QCOMPARE(edit.selStart(), qsizetype(12));
    }

    void anInsertionPastTheTextLimitChangesNothing()
    {
        TRichEdit edit;
        QCOMPARE(edit.textLimit(), qsizetype(0x7FFFFFF0));
        edit.loadText(QStringLiteral("12345"));
        edit.setTextLimit(10);
        QVERIFY(edit.insertLineAtTop(QStringLiteral("ab"))); // 5 + 2 + 2 = 9
        QVERIFY(!edit.insertLineAtTop(QStringLiteral("c")));
        QCOMPARE(edit.text(), QStringLiteral("ab\r\n12345"));
    }

    void readOnlyRefusesTypingButNotTheProgram()
    {
        TRichEdit edit;
        edit.show();
        QVERIFY(QTest::qWaitForWindowExposed(&edit));
        edit.loadText(QStringLiteral("journal"));
        edit.setFocus();
        QTest::keyClicks(&edit, "typed");
        QCOMPARE(edit.text(), QStringLiteral("journal"));
        QVERIFY(edit.insertLineAtTop(QStringLiteral("added")));
        QCOMPARE(edit.text(), QStringLiteral("added\r\njournal"));
        edit.setJournalReadOnly(false);
        edit.setSelStart(0);
        QTest::keyClicks(&edit, "x");
        QCOMPARE(edit.text(), QStringLiteral("xadded\r\njournal"));
    }

    void copyWithoutASelectionLeavesTheClipboard()
    {
        TRichEdit edit;
        edit.loadText(QStringLiteral("some text"));
        QApplication::clipboard()->setText(QStringLiteral("before"));
        edit.setSelStart(2);
        edit.copyToClipboard();
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("before"));
        edit.selectRange(0, 4);
        edit.copyToClipboard();
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("some"));
    }
};

QTEST_MAIN(RichEditTest)
#include "tst_richedit.moc"
