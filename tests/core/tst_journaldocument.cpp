#include "text/journaldocument.h"
#include "text/textstorage.h"
#include "textio/textcodec.h"

#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>

using text::JournalDocument;
using text::TextBuffer;
using Origin = text::JournalDocument::Origin;

namespace
{

// Runs one change written as "t POS TEXT" (typing), "u POS LENGTH TEXT" (the
// user's replacement), "e POS TEXT" (an added entry), "d POS" (the deletion
// of one character, by Backspace or Delete), "v FROM LENGTH TO" (a drag and
// drop), "x POS LENGTH TEXT" (a version from elsewhere merged in) or "f POS
// LENGTH TEXT" (a conflict copy folded in); "\n" in TEXT stands for a line
// break. "m" is a move of the caret, "z" an undo, "y" a redo.
void run(JournalDocument &doc, const QString &op)
{
    if (op == QStringLiteral("m")) {
        doc.endRun();
        return;
    }
    if (op == QStringLiteral("z") || op == QStringLiteral("y")) {
        QVERIFY(op == QStringLiteral("z") ? doc.undo() : doc.redo());
        return;
    }
    const QStringList parts = op.split(u' ');
    const QString kind = parts[0];
    if (kind == "d") {
        QVERIFY(doc.replace(parts[1].toLongLong(), 1, u"", Origin::Deleting));
        return;
    }
    if (kind == "v") {
        doc.move(parts[1].toLongLong(), parts[2].toLongLong(), parts[3].toLongLong(), Origin::User);
        return;
    }
    const bool withLength = kind == "u" || kind == "x" || kind == "f";
    const qsizetype pos = parts[1].toLongLong();
    const qsizetype length = withLength ? parts[2].toLongLong() : 0;
    QString text = parts.mid(withLength ? 3 : 2).join(u' ');
    text.replace(QStringLiteral("\\n"), QStringLiteral("\n"));
    const Origin origin = kind == "t"   ? Origin::Typing
                          : kind == "u" ? Origin::User
                          : kind == "x" ? Origin::Merge
                          : kind == "f" ? Origin::Program
                                        : Origin::Entry;
    QVERIFY(doc.replace(pos, length, text, origin));
}

} // namespace

class JournalDocumentTest : public QObject
{
    Q_OBJECT
private slots:
    // Each undo takes back one step: typed characters in a row are one step;
    // anything else (a move, a replacement, an added entry) is one of its
    // own. Redo goes forward again; a new change ends the redo history.
    void undoTakesBackOneStepAtATime_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QStringList>("ops");
        QTest::addColumn<QStringList>("undone"); // the text after each undo
        QTest::newRow("typing in a row is one step")
            << "ab" << QStringList{"t 1 x", "t 2 y", "t 3 z"} << QStringList{"ab"};
        QTest::newRow("a caret move ends the typing step")
            << "ab" << QStringList{"t 1 x", "m", "t 2 y"} << QStringList{"axb", "ab"};
        QTest::newRow("backspaces in a row are one step")
            << "hello" << QStringList{"d 4", "d 3", "d 2"} << QStringList{"hello"};
        QTest::newRow("deletes in a row are one step")
            << "hello" << QStringList{"d 1", "d 1", "d 1"} << QStringList{"hello"};
        QTest::newRow("a caret move ends the deleting step")
            << "hello" << QStringList{"d 4", "m", "d 3"} << QStringList{"hell", "hello"};
        QTest::newRow("deleting after typing is a step of its own")
            << "ab" << QStringList{"t 2 x", "t 3 y", "d 3", "t 3 z"}
            << QStringList{"abx", "abxy", "ab"};
        QTest::newRow("deleting elsewhere starts a step")
            << "hello" << QStringList{"d 4", "d 1"} << QStringList{"hell", "hello"};
        QTest::newRow("a drag and drop is one step, forth or back")
            << "one two\nthree" << QStringList{"v 3 6 14", "v 8 6 0"}
            << QStringList{"onethree two\r\n", "one two\r\nthree"};
        QTest::newRow("typing elsewhere starts a step")
            << "ab" << QStringList{"t 1 x", "t 0 y"} << QStringList{"axb", "ab"};
        QTest::newRow("a replacement is a step of its own")
            << "abc" << QStringList{"t 3 d", "u 0 2 X", "t 2 e"}
            << QStringList{"Xcd", "abcd", "abc"};
        QTest::newRow("an added entry is one step")
            << "old" << QStringList{"e 0 v\\n\\nnote\\n", "t 0 x"}
            << QStringList{"v\r\n\r\nnote\r\nold", "old"};
        QTest::newRow("line breaks of any kind are CR LF")
            << "ab" << QStringList{"u 1 0 \\n", "u 0 1 \r"} << QStringList{"a\r\nb", "ab"};
    }
    void undoTakesBackOneStepAtATime()
    {
        QFETCH(QString, start);
        QFETCH(QStringList, ops);
        QFETCH(QStringList, undone);
        JournalDocument doc;
        doc.load(TextBuffer(start));
        for (const QString &op : ops)
            run(doc, op);
        const QString end = doc.text().toString();
        for (const QString &text : undone) {
            QVERIFY(doc.undo());
            QCOMPARE(doc.text().toString(), text);
        }
        QVERIFY(!doc.canUndo());
        QCOMPARE(doc.undo(), std::nullopt);
        while (doc.redo()) {
        }
        QCOMPARE(doc.text().toString(), end);
        QVERIFY(doc.undo());
        run(doc, "u 0 0 new");
        QVERIFY(!doc.canRedo());
    }

    // Text from elsewhere (a merged version, a folded conflict copy) is no
    // undo step: undo takes back the user's steps only, moved past it, and
    // never that text. A step the merge reached into, and every step older,
    // is gone; so is a redo step it reached into, and every one after it.
    void aChangeFromElsewhereIsNoUndoStep_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QStringList>("ops");
        QTest::addColumn<QStringList>("undone"); // the text after each undo
        QTest::addColumn<QString>("redone");     // the text once everything is redone
        QTest::newRow("merged before the user's steps")
            << "one two" << QStringList{"t 7 x", "m", "u 0 3 1", "x 0 0 new "}
            << QStringList{"new one twox", "new one two"} << "new 1 twox";
        QTest::newRow("merged after the user's steps")
            << "one two" << QStringList{"t 0 x", "m", "t 1 y", "x 9 0 !"}
            << QStringList{"xone two!", "one two!"} << "xyone two!";
        QTest::newRow("merged between two steps, replacing text")
            << "one two three" << QStringList{"t 0 a", "m", "t 14 b", "x 5 3 2"}
            << QStringList{"aone 2 three", "one 2 three"} << "aone 2 threeb";
        QTest::newRow("merged after a step that changed the length")
            << "abcdef" << QStringList{"t 4 XY", "m", "u 0 2 Q", "x 5 0 +"}
            << QStringList{"abcdXY+ef", "abcd+ef"} << "QcdXY+ef";
        QTest::newRow("merged right at a step's start and end")
            << "ab" << QStringList{"t 1 cd", "x 1 0 <", "x 4 0 >"} << QStringList{"a<>b"}
            << "a<cd>b";
        QTest::newRow("merged into typing: it and every older step are gone")
            << "ab" << QStringList{"u 0 0 X", "t 3 one", "x 4 0 -"} << QStringList{} << "Xabo-ne";
        QTest::newRow("overlapping an older step: the newer one stays")
            << "abcdef" << QStringList{"t 6 gh", "m", "u 0 1 A", "x 5 2 Z"}
            << QStringList{"abcdeZh"} << "AbcdeZh";
        QTest::newRow("taking the place of a deletion")
            << "abcdef" << QStringList{"d 2", "x 1 2 -"} << QStringList{} << "a-ef";
        QTest::newRow("typing, a merge, typing on: one step")
            << "ab" << QStringList{"t 2 x", "x 0 0 N", "t 4 y"} << QStringList{"Nab"} << "Nabxy";
        QTest::newRow("between the two halves of a drag and drop")
            << "one two three" << QStringList{"v 8 5 0", "x 9 0 +"} << QStringList{"one +two three"}
            << "threeone +two ";
        QTest::newRow("a folded conflict copy is no step either")
            << "ab" << QStringList{"t 2 x", "f 0 0 v\\n\\nnote\\n"}
            << QStringList{"v\r\n\r\nnote\r\nab"} << "v\r\n\r\nnote\r\nabx";
        QTest::newRow("redo moved past a merge")
            << "one" << QStringList{"t 3 X", "z", "x 0 0 N"} << QStringList{} << "NoneX";
        QTest::newRow("an undo and a redo step, both moved past a merge")
            << "abc" << QStringList{"u 0 1 XY", "m", "u 3 1 C", "z", "x 4 0 !"}
            << QStringList{"abc!"} << "XYbC!";
        QTest::newRow("merged into a redo step: it and every later one are gone")
            << "abc" << QStringList{"u 0 1 A", "u 1 1 B", "u 2 1 C", "z", "z", "z", "x 1 1 Z"}
            << QStringList{} << "AZc";
    }
    void aChangeFromElsewhereIsNoUndoStep()
    {
        QFETCH(QString, start);
        QFETCH(QStringList, ops);
        QFETCH(QStringList, undone);
        JournalDocument doc;
        doc.load(TextBuffer(start));
        for (const QString &op : ops)
            run(doc, op);
        for (const QString &text : undone) {
            QVERIFY(doc.undo());
            QCOMPARE(doc.text().toString(), text);
        }
        QVERIFY(!doc.canUndo());
        while (doc.redo()) {
        }
        QTEST(doc.text().toString(), "redone");
    }

    // Every change is announced once, with what was removed and inserted.
    void everyChangeIsAnnouncedOnce()
    {
        JournalDocument doc;
        doc.load(TextBuffer(u"one two"));
        QSignalSpy changed(&doc, &JournalDocument::changed);
        QVERIFY(doc.replace(4, 3, u"2\n", Origin::User));
        QVERIFY(doc.undo());
        QCOMPARE(changed.size(), 2);
        const auto made = changed[0][0].value<text::TextEdit>();
        QCOMPARE(made.pos, qsizetype(4));
        QCOMPARE(made.removed, QStringLiteral("two"));
        QCOMPARE(made.inserted, QStringLiteral("2\r\n"));
        const auto back = changed[1][0].value<text::TextEdit>();
        QCOMPARE(back.removed, QStringLiteral("2\r\n"));
        QCOMPARE(back.inserted, QStringLiteral("two"));
    }

    // A change past the text limit, or one without memory, changes nothing
    // and announces nothing.
    void aRefusedChangeLeavesEverythingAsItWas_data()
    {
        QTest::addColumn<qsizetype>("limit");
        QTest::addColumn<int>("inserted");
        QTest::addColumn<bool>("outOfMemory");
        QTest::newRow("exactly at the limit is taken") << qsizetype(10) << 5 << false;
        QTest::newRow("one past the limit") << qsizetype(10) << 6 << false;
        QTest::newRow("no memory for it")
            << JournalDocument::kDefaultTextLimit << (4 << 20) << true;
    }
    void aRefusedChangeLeavesEverythingAsItWas()
    {
        QFETCH(qsizetype, limit);
        QFETCH(int, inserted);
        QFETCH(bool, outOfMemory);
        JournalDocument doc;
        doc.load(TextBuffer(u"12345"));
        doc.setTextLimit(limit);
        QVERIFY(doc.replace(0, 0, u"x", Origin::User));
        QVERIFY(doc.replace(0, 1, u"", Origin::User));
        QSignalSpy changed(&doc, &JournalDocument::changed);
        const bool fits = doc.length() + inserted <= limit;
        bool taken = false;
        text::TextStorage::setMemoryLimit(outOfMemory ? (1 << 20) : 0);
        try {
            taken = doc.replace(2, 0, QString(inserted, u'n'), Origin::User);
        } catch (const std::bad_alloc &) {
            QVERIFY(outOfMemory);
        }
        text::TextStorage::setMemoryLimit(0);
        QCOMPARE(taken, fits && !outOfMemory);
        if (!taken) {
            QCOMPARE(doc.text().toString(), QStringLiteral("12345"));
            QCOMPARE(changed.size(), 0);
            QVERIFY(doc.undo()); // the history is as it was: the deletion, then the x
            QCOMPARE(doc.text().toString(), QStringLiteral("x12345"));
        }
    }

    // Positions: a line break and a surrogate pair are one character; a word
    // move goes past the word and the blanks after it, or back to the word's
    // start; a line's end and start are stops of their own.
    void positionRules_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("pos");
        QTest::addColumn<int>("next");
        QTest::addColumn<int>("previous");
        QTest::addColumn<int>("previousWord");
        QTest::addColumn<int>("nextWord");
        QTest::addColumn<int>("wordAtFrom");
        QTest::addColumn<int>("wordAtTo");
        QTest::newRow("inside a word") << "one two" << 5 << 6 << 4 << 4 << 7 << 4 << 7;
        QTest::newRow("on a blank") << "one two" << 3 << 4 << 2 << 0 << 4 << 0 << 3;
        QTest::newRow("before a line break") << "ab\r\ncd" << 2 << 4 << 1 << 0 << 4 << 0 << 2;
        QTest::newRow("after a line break") << "ab\r\ncd" << 4 << 5 << 2 << 2 << 6 << 4 << 6;
        QTest::newRow("between CR and LF snaps back")
            << "ab\r\ncd" << 3 << 4 << 1 << 0 << 4 << 0 << 2;
        QTest::newRow("a surrogate pair")
            << QString::fromUtf16(u"a😀b") << 1 << 3 << 0 << 0 << 3 << 0 << 1;
        QTest::newRow("inside a pair snaps back")
            << QString::fromUtf16(u"a😀b") << 2 << 3 << 0 << 0 << 3 << 0 << 1;
        QTest::newRow("a lone low surrogate is one character")
            << QStringLiteral("a") + QChar(0xDC00) + u'b' << 2 << 3 << 1 << 1 << 3 << 2 << 3;
        QTest::newRow("underscores and digits") << "x a_1 y" << 3 << 4 << 2 << 2 << 6 << 2 << 5;
        // Unicode keeps a number's point and a word's apostrophe inside it;
        // a run of punctuation is one stop.
        QTest::newRow("a decimal number") << "pi 3.14 x" << 4 << 5 << 3 << 3 << 8 << 3 << 7;
        QTest::newRow("an apostrophe") << "I don't." << 3 << 4 << 2 << 2 << 7 << 2 << 7;
        QTest::newRow("a run of punctuation") << "a... b" << 2 << 3 << 1 << 1 << 5 << 2 << 3;
        // A double click past a line's end takes the word that ends there, or
        // nothing: never the line break.
        QTest::newRow("a line's end after a full stop")
            << "here.\r\nx" << 5 << 7 << 4 << 4 << 7 << 5 << 5;
        QTest::newRow("a line's end after a blank")
            << "here \r\nx" << 5 << 7 << 4 << 0 << 7 << 5 << 5;
        QTest::newRow("a line's end after a word")
            << "here\r\nx" << 4 << 6 << 3 << 0 << 6 << 0 << 4;
        // A character as the user sees it is one step, however many code points.
        QTest::newRow("an emoji with a skin tone")
            << QString::fromUtf16(u"a👍🏽 b") << 1 << 5 << 0 << 0 << 6 << 0 << 1;
        QTest::newRow("a flag") << QString::fromUtf16(u"a🇺🇸 b") << 1 << 5 << 0 << 0 << 6 << 0 << 1;
        QTest::newRow("a family of joined emoji")
            << QString::fromUtf16(u"a👨‍👩‍👧 b") << 9 << 10 << 1 << 1 << 10 << 9 << 10;
        QTest::newRow("a decomposed é")
            << QString::fromUtf16(u"café x") << 3 << 5 << 2 << 0 << 6 << 0 << 5;
        // A letter's marks belong to its word.
        QTest::newRow("Devanagari")
            << QString::fromUtf16(u"x नमस्ते y") << 4 << 8 << 3 << 2 << 9 << 2 << 8;
        QTest::newRow("Arabic with its vowel marks")
            << QString::fromUtf16(u"بِكُمْ x") << 0 << 2 << 0 << 0 << 7 << 0 << 6;
    }
    void positionRules()
    {
        QFETCH(QString, text);
        QFETCH(int, pos);
        JournalDocument doc;
        doc.load(TextBuffer(text));
        QTEST(int(doc.nextPosition(pos)), "next");
        QTEST(int(doc.previousPosition(pos)), "previous");
        QTEST(int(doc.previousWordStart(pos)), "previousWord");
        QTEST(int(doc.nextWordStart(pos)), "nextWord");
        const auto [from, to] = doc.wordAt(pos);
        QTEST(int(from), "wordAtFrom");
        QTEST(int(to), "wordAtTo");
    }

    // Random changes agree with a plain string, and undoing them all gives the
    // text back as it was loaded.
    void randomChangesAgreeWithAStringAndUndoToTheStart()
    {
        QRandomGenerator rng(11);
        const QString start = QStringLiteral("line\r\n").repeated(300);
        JournalDocument doc;
        doc.load(TextBuffer(start));
        QString model = start;
        const QStringList pieces = {"a", "\r\n", "xy\nz", "é😀", "  ", "\r"};
        for (int step = 0; step < 500; ++step) {
            const qsizetype pos = doc.snap(rng.bounded(int(model.size() + 1)));
            const qsizetype end = doc.snap(qMin(model.size(), pos + rng.bounded(20)));
            const QString piece =
                rng.bounded(3) ? pieces[rng.bounded(int(pieces.size()))] : QString();
            const Origin origin = rng.bounded(2) ? Origin::Typing : Origin::User;
            QVERIFY(doc.replace(pos, qMax<qsizetype>(0, end - pos), piece, origin));
            model.replace(pos, qMax<qsizetype>(0, end - pos), textio::normalizeLineBreaks(piece));
            QCOMPARE(doc.text().toString(), model);
        }
        while (doc.undo()) {
        }
        QCOMPARE(doc.text().toString(), start);
    }

    // Random typing with merges in between: every undo and redo takes out
    // exactly the text it put there (so it is at the place it was moved to),
    // and no undo takes out merged text (the § that only merges bring).
    void randomMergesNeverComeOutByUndo()
    {
        QRandomGenerator rng(5);
        JournalDocument doc;
        doc.load(TextBuffer(QStringLiteral("line\r\n").repeated(6)));
        QString shadow = doc.text().toString();
        bool faithful = true;
        connect(&doc, &JournalDocument::changed, this, [&](const text::TextEdit &edit) {
            faithful = faithful && shadow.mid(edit.pos, edit.removed.size()) == edit.removed;
            shadow.replace(edit.pos, edit.removed.size(), edit.inserted);
        });
        const auto pick = [&] { return doc.snap(rng.bounded(int(doc.length() + 1))); };
        for (int step = 0; step < 1000; ++step) {
            const qsizetype pos = pick();
            const qsizetype end = doc.snap(qMin(doc.length(), pos + rng.bounded(6)));
            switch (rng.bounded(6)) {
            case 0:
                QVERIFY(doc.replace(pos, end - pos, u"§", Origin::Merge));
                break;
            case 1:
                (void)doc.undo();
                break;
            case 2:
                (void)doc.redo();
                break;
            default:
                QVERIFY(
                    doc.replace(pos, end - pos, rng.bounded(2) ? u"ab" : u"\n", Origin::Typing));
            }
            QVERIFY(faithful);
        }
        // Undo may bring back a § the typing took out, never take one out.
        qsizetype merged = shadow.count(u'§');
        while (doc.undo()) {
            QVERIFY(shadow.count(u'§') >= merged);
            merged = shadow.count(u'§');
        }
        QVERIFY(faithful);
        QCOMPARE(doc.text().toString(), shadow);
    }
};

QTEST_GUILESS_MAIN(JournalDocumentTest)
#include "tst_journaldocument.moc"
