#pragma once

#include "text/textbuffer.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDate>
#include <QList>
#include <QString>

#include <vector>

// Merging two versions of the journal, as two machines or two programs left
// them. The journal is read as entries: each begins at its header line
// ("v 2010-05-09 v") and runs to the next header; whatever stands above the
// first header is a piece of its own, without a date. Entries are compared
// whole, as bytes, so a merge costs little more than reading the versions
// when only a few entries differ: what all versions share at the top and at
// the bottom is passed by with memcmp before any entry is looked at.
//
// Every journal handed in is in the form the text keeps and the program
// saves: UTF-8 with CR LF line breaks, no byte-order mark (journalBytes).
namespace journal
{

// A text's bytes in one piece.
QByteArray journalBytes(const text::TextBuffer &text);
QByteArray journalBytes(const text::TextSnapshot &text);
// A file's bytes as the journal reads them (any line breaks, a byte-order
// mark, UTF-16, Windows-1252 bytes: textio's rules). Bytes already in the
// journal's form come back as they are, without a copy.
QByteArray journalBytesOfFile(const QByteArray &fileBytes);

// One piece of a journal split at its entry headers.
struct JournalPiece {
    qsizetype offset = 0;
    qsizetype size = 0;
    QDate date; // the header's date; invalid for the text above the first header
};

// The journal's pieces in [from, to) (to = -1: the end); from must start a
// line.
std::vector<JournalPiece> splitJournal(QByteArrayView journal, qsizetype from = 0,
                                       qsizetype to = -1);

// One change to our journal: `removed` code units at `position` become
// `inserted`.
struct MergeEdit {
    qsizetype position = 0;
    qsizetype removed = 0;
    QString inserted;

    bool operator==(const MergeEdit &) const = default;
};

struct MergeResult {
    // What turns our journal into the merged one, from its end backwards:
    // each applies at positions of our text as it was, so the caret,
    // selection and what was typed elsewhere stay where they are.
    std::vector<MergeEdit> edits;
    // Changes that could not both be kept: both sides changed an entry
    // where the changes overlap, one side removed what the other changed,
    // or theirs is empty (a journal emptied elsewhere is far more often a
    // file cut short than a wish). Ours stays there, and the other version
    // has to be kept elsewhere.
    bool conflict = false;
    QList<QDate> conflicts;    // the dates of the entries in conflict
    int entriesAdded = 0;      // entries of theirs that came in
    bool sameAsTheirs = false; // the merged journal is theirs' text exactly
};

// A three-way merge: what ours and theirs each changed since base, both
// applied. Entries either side added go where they were added, new ones on
// top in date order (ours first within one day); edits to one entry that do
// not overlap both apply; overlapping ones keep ours and are reported.
// Removing an entry is a change like any other, except that a theirs with
// nothing in it removes nothing.
MergeResult mergeJournals(QByteArrayView base, QByteArrayView ours, QByteArrayView theirs);

// A merge without a common version (a sync engine's conflict copy): the
// entries of other that ours does not hold are added, in date order.
MergeResult mergeMissingEntries(QByteArrayView ours, QByteArrayView other);

// Applies a merge's edits to a text.
void applyMerge(text::TextBuffer &text, const MergeResult &merge);

} // namespace journal
