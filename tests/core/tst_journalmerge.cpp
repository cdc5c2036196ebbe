/*
 * Checks how two versions of a journal become one, with a common base and without, along with
 * splitting a journal into entries and converting a file's bytes to the journal's form. Small
 * helpers build whole journals as UTF-8 bytes in memory, so no file is touched. A merge call
 * returns edits against our version rather than a finished text; merged() applies them, and the
 * tests compare the whole text as well as the flags and counts in the result. Ours goes in as it
 * stands, while the other versions mostly pass through journalBytesOfFile() first.
 */
#include "journal/entry.h"
#include "journal/journalmerge.h"
#include "textio/textcodec.h"

#include <QTest>

#include <functional>

namespace
{

// An entry of a day in May 2026, as Add writes it.
QByteArray e(int day, const QString &note)
{
    // The day has to exist in May, 1 to 31. The result is bytes because the merge functions take
    // UTF-8, not QString.
    return journal::composeEntry(QDate(2026, 5, day), note).toUtf8();
}

// An entry whose note has two lines far enough apart for edits to each not
// to touch.
QByteArray twoLines(int day, const char *first, const char *second)
{
    // Three line breaks end the first line and leave two empty lines before the second. Those
    // unchanged lines keep an edit of "first" and an edit of "second" from being neighbours.
    return e(day,
             QString::fromUtf8(first) + QStringLiteral("\r\n\r\n\r\n") + QString::fromUtf8(second));
}

QByteArray lfOnly(QByteArray text)
{
    // The argument is a copy, so replacing in place leaves the caller's bytes alone.
    return text.replace("\r\n", "\n");
}

// The text as a file in UTF-16 (little end first) with its byte-order mark.
QByteArray utf16(const QByteArray &text)
{
    const QString decoded = QString::fromUtf8(text);
    // size() counts UTF-16 code units of two bytes each, hence the doubling; a character outside
    // the basic plane already counts as two units. The length is passed because ASCII letters have
    // a zero byte here, at which a plain C string would end.
    return QByteArray("\xFF\xFE") +
           QByteArray(reinterpret_cast<const char *>(decoded.utf16()), decoded.size() * 2);
}

// The text has to be the same ours that was given to the merge, since the edits are positions in
// it. With another text they would land in the wrong places.
QString merged(const QByteArray &ours, const journal::MergeResult &result)
{
    text::TextBuffer text(QString::fromUtf8(ours));
    journal::applyMerge(text, result);
    return text.toString();
}

} // namespace

// Qt Test runs each slot ending in _data first, then the slot of the same name once for every row
// it added. QFETCH finds a value by its column's name and type, so a column and its fetch must be
// changed together.
class JournalMergeTest : public QObject
{
    Q_OBJECT

private slots:
    // Versions are given as the files hold them and read the journal's way.
    void threeWayMergeKeepsBothSidesChanges_data()
    {
        QTest::addColumn<QByteArray>("base");
        QTest::addColumn<QByteArray>("ours");
        QTest::addColumn<QByteArray>("theirs");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<bool>("conflict");

        // Both entries have the same date, so a date alone does not tell which entry is meant.
        const QByteArray old = e(1, "old") + twoLines(1, "first", "second");
        // Values follow the order of the columns: base, ours, theirs, expected, conflict. New
        // entries from both sides are ordered newest first, here day 3 above day 2, whichever side
        // they came from.
        QTest::newRow("both add on top, theirs newer")
            << old << e(2, "ours") + old << e(3, "theirs") + old
            << e(3, "theirs") + e(2, "ours") + old << false;
        QTest::newRow("both add on top, ours newer")
            << old << e(4, "ours") + old << e(3, "theirs") + old
            << e(4, "ours") + e(3, "theirs") + old << false;
        // On equal dates ours goes above theirs, and our own two entries keep their order, b above
        // a.
        QTest::newRow("both add on one day: ours first")
            << old << e(5, "ours b") + e(5, "ours a") + old << e(5, "theirs") + old
            << e(5, "ours b") + e(5, "ours a") + e(5, "theirs") + old << false;
        QTest::newRow("the same entry added on both sides goes in once")
            << old << e(5, "same") + old << e(6, "theirs") + e(5, "same") + old
            << e(6, "theirs") + e(5, "same") + old << false;
        // The new entry goes in directly above the one that theirs edited. An insertion that only
        // borders on a change must not count as a conflict.
        QTest::newRow("one edits an old entry while the other adds")
            << old << e(6, "new") + old << e(1, "old, edited") + twoLines(1, "first", "second")
            << e(6, "new") + e(1, "old, edited") + twoLines(1, "first", "second") << false;
        const QByteArray three = e(3, "three") + e(2, "two") + e(1, "one");
        QTest::newRow("one adds on top while the other edits an entry further down")
            << three << e(6, "new") + three << e(3, "three") + e(2, "two") + e(1, "one!")
            << e(6, "new") + e(3, "three") + e(2, "two") + e(1, "one!") << false;
        QTest::newRow("both edit entries far apart")
            << three << e(3, "three!") + e(2, "two") + e(1, "one")
            << e(3, "three") + e(2, "two") + e(1, "one!")
            << e(3, "three!") + e(2, "two") + e(1, "one!") << false;
        QTest::newRow("edits to two lines of one entry both apply")
            << old << e(1, "old") + twoLines(1, "first!", "second")
            << e(1, "old") + twoLines(1, "first", "second!")
            << e(1, "old") + twoLines(1, "first!", "second!") << false;
        // Only one version of a line can stay. Ours is kept, and the flag is the sign that
        // something of theirs was left out.
        QTest::newRow("both edit the same line: ours stays")
            << old << e(1, "ours") + twoLines(1, "first", "second")
            << e(1, "theirs") + twoLines(1, "first", "second")
            << e(1, "ours") + twoLines(1, "first", "second") << true;
        // A removal is taken over when ours still has the entry as the base had it. The next row
        // is the counterpart: once ours has edited that entry, the removal is a conflict.
        QTest::newRow("theirs removes an entry ours left")
            << old << old << twoLines(1, "first", "second") << twoLines(1, "first", "second")
            << false;
        QTest::newRow("theirs removes an entry ours edited: ours stays")
            << old << e(1, "edited") + twoLines(1, "first", "second")
            << twoLines(1, "first", "second") << e(1, "edited") + twoLines(1, "first", "second")
            << true;
        QTest::newRow("both sides identical")
            << old << e(2, "x") + old << e(2, "x") + old << e(2, "x") + old << false;
        // The base has no header at all, so its one line belongs to no entry and has no date to
        // sort by. Both new entries still go above it, newest first.
        QTest::newRow("text above the first header stays below new entries")
            << QByteArray("my notes\r\n") << e(2, "ours") + "my notes\r\n"
            << e(3, "theirs") + "my notes\r\n"
            << e(3, "theirs") + e(2, "ours") + "my notes\r\n"
            << false;
        // Line breaks have to be made equal before comparing. Otherwise every line of theirs would
        // differ from the base and the old entries would look edited.
        QTest::newRow("theirs with LF line breaks")
            << old << e(2, "ours") + old << lfOnly(e(3, "theirs") + old)
            << e(3, "theirs") + e(2, "ours") + old << false;
        QTest::newRow("theirs with a byte-order mark")
            << old << e(2, "ours") + old << "\xEF\xBB\xBF" + e(3, "caf\u00e9") + old
            << e(3, "caf\u00e9") + e(2, "ours") + old << false;
        QTest::newRow("theirs in UTF-16 with a byte-order mark")
            << old << e(2, "ours") + old << utf16(e(3, "caf\u00e9") + old)
            << e(3, "caf\u00e9") + e(2, "ours") + old << false;
        // Day 4 stays below day 1, where theirs put it: an entry's place in the file counts here,
        // and the merge does not sort the journal by date.
        QTest::newRow("theirs adds an entry out of date order below")
            << old << e(2, "ours") + old << old + e(4, "late") << e(2, "ours") + old + e(4, "late")
            << false;
        // The replacement hits both headers in old, as both are of day 1. With "0x" for a day
        // neither line is a header any more, so everything below the first header belongs to the
        // entry of day 3, and the change must still come through whole.
        QTest::newRow("theirs damages a header: an edit of the entry above")
            << e(3, "top") + old << e(3, "top") + old
            << e(3, "top") + QByteArray(old).replace("2026-05-01", "2026-05-0x")
            << e(3, "top") + QByteArray(old).replace("2026-05-01", "2026-05-0x") << false;
        // A journal edited by hand may end without a line break: what the
        // other side put below its last line stays on lines of its own.
        const QByteArray unended = e(2, "two") + "v 2026-05-01 v\r\n\r\n\r\n\r\none";
        // Ours lost only the final line break, yet the entry theirs added needs one before it.
        // Joined directly, the text would read "onev 2026-05-01 v", which is no header, and the
        // added entry would vanish into the note above it.
        QTest::newRow("ours ends without a line break, theirs adds an older entry below")
            << unended + "\r\n"
            << unended << unended + "\r\n" + e(1, "below") << unended + "\r\n" + e(1, "below")
            << false;
        QTest::newRow("theirs ends without a line break, ours adds an older entry below")
            << unended + "\r\n"
            << unended + "\r\n" + e(1, "below") << unended << unended + "\r\n" + e(1, "below")
            << false;
        // The last line is both the end of ours and the place where theirs goes on. The break
        // theirs put after "one" has to come along, or "more" would run into it.
        QTest::newRow("ours adds on top, theirs appends a line to a journal without a final break")
            << unended << e(3, "ours") + unended << unended + "\r\nmore"
            << e(3, "ours") + unended + "\r\nmore" << false;
        QTest::newRow("ours adds on top of a journal that ends without a line break")
            << unended << e(3, "ours") + unended << unended + "\r\n" + e(1, "below")
            << e(3, "ours") + unended + "\r\n" + e(1, "below") << false;
        // With nothing in common, all that either side holds counts as added, and the dates alone
        // decide the order.
        QTest::newRow("an empty base") << QByteArray() << e(2, "ours") << e(3, "theirs")
                                       << e(3, "theirs") + e(2, "ours") << false;
        // Ours removed the old entries and theirs left them as they were, so they go; only the
        // entry theirs added remains. Emptying is honoured on our side only, as the last row
        // shows.
        QTest::newRow("ours emptied")
            << old << QByteArray() << e(3, "theirs") + old << e(3, "theirs") << false;
        // An empty file from elsewhere is far more likely cut short than
        // meant: nothing of ours goes.
        QTest::newRow("theirs empty")
            << old << e(2, "ours") + old << QByteArray() << e(2, "ours") + old << true;
    }
    void threeWayMergeKeepsBothSidesChanges()
    {
        QFETCH(QByteArray, base);
        QFETCH(QByteArray, ours);
        QFETCH(QByteArray, theirs);
        QFETCH(QByteArray, expected);
        QFETCH(bool, conflict);
        // Ours is not converted, because the edits refer to it exactly as passed. It must
        // therefore already be in the journal's form: UTF-8 without a mark, with CR LF line
        // breaks.
        const journal::MergeResult result = journal::mergeJournals(
            journal::journalBytesOfFile(base), ours, journal::journalBytesOfFile(theirs));
        QCOMPARE(merged(ours, result), QString::fromUtf8(expected));
        QCOMPARE(result.conflict, conflict);
        // The flag says that the merged text equals theirs once theirs is in the journal's form,
        // so line breaks or a byte-order mark alone do not make it false. It holds when theirs
        // removes an entry ours left, and not when both sides add different entries.
        QCOMPARE(result.sameAsTheirs, !conflict && expected == journal::journalBytesOfFile(theirs));
    }

    // The window keeps the caret and what was typed: the merge changes only
    // the lines that changed, not the entries around them.
    void editsTouchOnlyTheLinesThatChanged()
    {
        const QByteArray old = e(2, "above") + twoLines(1, "first", "second");
        const QByteArray theirs = e(2, "above") + twoLines(1, "first", "second, edited");
        // Base and ours are the same, so every edit in the result comes from theirs.
        const journal::MergeResult result = journal::mergeJournals(old, old, theirs);
        QCOMPARE(result.edits.size(), size_t(1));
        // Searching the decoded text gives a position in code units, the measure the edits use.
        // The word occurs nowhere earlier, so the first hit is the start of the changed line.
        const qsizetype line = QString::fromUtf8(old).indexOf(QStringLiteral("second"));
        QCOMPARE(result.edits[0].position, line);
        QCOMPARE(result.edits[0].removed, qsizetype(8)); // "second" and its line break
        QCOMPARE(result.edits[0].inserted, QStringLiteral("second, edited\r\n"));
        QVERIFY(result.sameAsTheirs);

        // Positions count code units, not bytes: text above the change that
        // is not ASCII moves nothing.
        const QByteArray wide = e(2, "\u00e9\U0001F600") + twoLines(1, "first", "second");
        // The two characters in the note above take 2 + 4 = 6 bytes in UTF-8 but 1 + 2 = 3 code
        // units. A position counted in bytes would lie 3 too far, and the edit would cut into the
        // wrong text.
        const journal::MergeResult shifted = journal::mergeJournals(
            wide, wide, e(2, "\u00e9\U0001F600") + twoLines(1, "a", "second"));
        QCOMPARE(merged(wide, shifted),
                 QString::fromUtf8(e(2, "\u00e9\U0001F600") + twoLines(1, "a", "second")));
    }

    // A journal of many entries changed at both ends and in between on each
    // side: it is cut into parts at unchanged entries before any diff, and
    // every change still lands where it belongs.
    void aLongJournalChangedAllOverMergesWhole()
    {
        const auto journalOf = [](const std::function<QByteArray(int)> &entryAt) {
            QByteArray text;
            // Counting down puts entry 1000 at the top and entry 1 at the bottom.
            for (int k = 1000; k > 0; --k)
                text += entryAt(k);
            return text;
        };
        // The day runs from 1 to 28 and starts over, so the dates are not in order: entry 700 is
        // of day 1, entry 900 of day 5. The number in the note makes each entry unlike the others,
        // which leaves no doubt about which ones match.
        const auto old = [](int k) { return e(1 + k % 28, QStringLiteral("note %1").arg(k)); };
        const QByteArray base = journalOf(old);
        // Day 29 is later than any day the old entries can have, so this entry belongs on top.
        const QByteArray ours = e(29, "ours on top") + journalOf([&](int k) {
                                    return k == 700 ? e(1 + k % 28, "700, ours") : old(k);
                                });
        // The edited entries keep their headers; only the notes change. None of them is the one
        // ours edited, so no conflict may arise.
        const QByteArray theirs = journalOf([&](int k) {
                                      return k == 900 || k == 2 ? e(1 + k % 28, "theirs") : old(k);
                                  }) +
                                  e(1, "theirs at the bottom");
        const QByteArray expected = e(29, "ours on top") + journalOf([&](int k) {
                                        return k == 700             ? e(1 + k % 28, "700, ours")
                                               : k == 900 || k == 2 ? e(1 + k % 28, "theirs")
                                                                    : old(k);
                                    }) +
                                    e(1, "theirs at the bottom");
        const journal::MergeResult result = journal::mergeJournals(base, ours, theirs);
        QCOMPARE(merged(ours, result), QString::fromUtf8(expected));
        QVERIFY(!result.conflict);
        // What ours changed needs no edit, since the edits start from ours.
        QCOMPARE(result.edits.size(), size_t(3)); // theirs' two edits and the entry at the bottom
    }

    // A sync engine's conflict copy has no common version: what it holds
    // that the journal lacks is added, by date.
    void missingEntriesComeInByDate_data()
    {
        QTest::addColumn<QByteArray>("ours");
        QTest::addColumn<QByteArray>("copy");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<int>("added");

        const QByteArray old = e(2, "two") + e(1, "one");
        // Day 5 is newer than all of ours. The old entries, found in both, are not added a second
        // time.
        QTest::newRow("a newer entry goes on top")
            << e(4, "ours") + old << e(5, "copy") + old << e(5, "copy") + e(4, "ours") + old << 1;
        QTest::newRow("an older one goes below ours")
            << e(4, "ours") + old << e(3, "copy") + old << e(4, "ours") + e(3, "copy") + old << 1;
        // On equal dates the journal's own entry stays above the one from the copy, as in the
        // merge with a base.
        QTest::newRow("one of ours' day goes below ours")
            << e(4, "ours") + old << e(4, "copy") + old << e(4, "ours") + e(4, "copy") + old << 1;
        QTest::newRow("an entry between old ones")
            << e(4, "ours") + old << e(2, "two") + e(2, "copy") + e(1, "one")
            << e(4, "ours") + e(2, "two") + e(2, "copy") + e(1, "one") << 1;
        // Without a common version an edit cannot be told from a new entry:
        // both texts stay.
        QTest::newRow("an edited entry stays beside ours")
            << old << e(2, "two, edited") + e(1, "one")
            << e(2, "two") + e(2, "two, edited") + e(1, "one") << 1;
        const QByteArray unended = e(2, "two") + "v 2026-05-01 v\r\n\r\n\r\n\r\none";
        // The copy's last entry is the journal's, only with its line break:
        // it is held already.
        QTest::newRow("an older entry below a journal without a final line break")
            << unended << unended + "\r\n" + e(1, "below") << unended + "\r\n" + e(1, "below") << 1;
        const QByteArray twoUnended = "v 2026-05-02 v\r\n\r\n\r\n\r\ntwo";
        // The copy's entry was the last one there and had no line break to end it. Placed above
        // another entry it has to get one, or the header of day 1 would continue the line "two".
        QTest::newRow("a copy's last entry without a line break goes above an older one")
            << e(3, "three") + e(1, "one") << e(3, "three") + twoUnended
            << e(3, "three") + twoUnended + "\r\n" + e(1, "one") << 1;
        QTest::newRow("the same journal") << old << old << old << 0;
        // Without a base an empty copy is no sign of removal. It has nothing to add, so this is
        // not a conflict, unlike an empty theirs in the merge with a base.
        QTest::newRow("an empty copy") << old << QByteArray() << old << 0;
        QTest::newRow("an empty journal") << QByteArray() << old << old << 2;
        // The count shows that the copy was converted first: compared with their LF breaks, the
        // two old entries would seem missing as well and more than one would be added.
        QTest::newRow("a copy with LF line breaks")
            << e(4, "ours") + old << lfOnly(e(5, "copy") + old) << e(5, "copy") + e(4, "ours") + old
            << 1;
    }
    void missingEntriesComeInByDate()
    {
        QFETCH(QByteArray, ours);
        QFETCH(QByteArray, copy);
        QFETCH(QByteArray, expected);
        QFETCH(int, added);
        const journal::MergeResult result =
            journal::mergeMissingEntries(ours, journal::journalBytesOfFile(copy));
        QCOMPARE(merged(ours, result), QString::fromUtf8(expected));
        // This counts entries, not edits: an empty journal that receives both old entries reports
        // 2.
        QCOMPARE(result.entriesAdded, added);
        QVERIFY(!result.conflict);
    }

    // Lines that only look like a header do not start an entry.
    void entriesStartAtHeaderLinesOnly()
    {
        const QByteArray text = "above\r\nv 2026-05-02 v\r\nnote\r\nv 2026-13-01 v\r\n"
                                " v 2026-05-01 v\r\nv 2026-05-01 v";
        // The line with month 13 and the one with a leading space stay in the entry of 2 May. The
        // last line does start an entry, although no line break follows it.
        const std::vector<journal::JournalPiece> pieces = journal::splitJournal(text);
        QCOMPARE(pieces.size(), size_t(3));
        // Text above the first header gets a piece of its own, with an invalid date: "above" and
        // its line break make 5 + 2 = 7 bytes.
        QCOMPARE(pieces[0].size, qsizetype(7));
        QVERIFY(!pieces[0].date.isValid());
        QCOMPARE(pieces[1].date, QDate(2026, 5, 2));
        QCOMPARE(pieces[2].date, QDate(2026, 5, 1));
        // The last piece must reach the end of the text, or the tail of a journal would be lost
        // when pieces are put together.
        QCOMPARE(pieces[2].offset + pieces[2].size, text.size());
    }

    // A file is read into the journal's form as loading reads it, whichever
    // way is taken: as it is, line breaks only (UTF-8), or decoded.
    void aFileBecomesTheJournalsFormAsLoadingMakesIt_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::newRow("the journal's form") << QByteArray("v 2026-05-01 v\r\nnote é\r\n");
        QTest::newRow("LF") << QByteArray("v 2026-05-01 v\nnote é\n\n");
        QTest::newRow("CR, LF CR, CR CR LF") << QByteArray("a\rb\n\rc\r\r\nd\r");
        QTest::newRow("byte-order mark, CR LF") << QByteArray("\xEF\xBB\xBFnote\r\n");
        QTest::newRow("byte-order mark, LF") << QByteArray("\xEF\xBB\xBF日記\n🌸\n");
        QTest::newRow("byte-order mark only") << QByteArray("\xEF\xBB\xBF");
        // In UTF-8 the byte E9 opens a character of three bytes, and a line break cannot continue
        // it. The file is therefore not valid UTF-8 and cannot be taken over as it is.
        QTest::newRow("a Windows-1252 byte") << QByteArray("caf\xE9\nnote");
        // ED A0 80 would be U+D800, half of a surrogate pair, which UTF-8 does not allow. The next
        // two rows are invalid too: C0 AF spells "/" in two bytes where one is due, and E6 97
        // lacks its third byte.
        QTest::newRow("a surrogate written as UTF-8") << QByteArray("a\xED\xA0\x80\nb");
        QTest::newRow("an overlong form") << QByteArray("a\xC0\xAF\nb");
        QTest::newRow("cut inside a character") << QByteArray("a\n\xE6\x97");
        QTest::newRow("UTF-16") << utf16("v 2026-05-01 v\nnote\r\n");
        // The length is given because the literal contains a zero byte, at which the array would
        // otherwise end after "a".
        QTest::newRow("NUL") << QByteArray("a\0b\n", 4);
        QTest::newRow("empty") << QByteArray();
    }
    void aFileBecomesTheJournalsFormAsLoadingMakesIt()
    {
        QFETCH(QByteArray, file);
        // The long way round is the measure: decode, make the line breaks CR LF, encode again. Any
        // shortcut has to give the same bytes, or an unchanged file would look edited in a merge.
        QCOMPARE(journal::journalBytesOfFile(file),
                 textio::encodeText(textio::normalizeLineBreaks(textio::decodeText(file))));
    }
};

// No application object is created, as the tests work only on byte arrays and strings. The moc
// file has to be included below because the class with Q_OBJECT is defined in this source file and
// not in a header.
QTEST_APPLESS_MAIN(JournalMergeTest)
#include "tst_journalmerge.moc"
