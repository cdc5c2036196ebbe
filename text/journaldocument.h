#pragma once

#include "text/textblocks.h"
#include "text/textbuffer.h"

#include <QObject>

#include <optional>
#include <utility>
#include <vector>

namespace text
{

// One change of the journal: at pos, `removed` went and `inserted` came
// (line breaks as CR LF).
struct TextEdit {
    qsizetype pos = 0;
    QString removed;
    QString inserted;
};

// The journal while the program runs: its text, every change to it as one
// edit record with undo and redo, the text limit, and the rules for positions
// in it (characters, words).
//
// Every change, by the program or by the user, goes through replace() or
// undo()/redo() and is announced once, with its edit record (changed); a
// whole new text is announced by reset. Whatever follows the journal's
// changes (the view, a log of unsaved changes) hooks in there.
class JournalDocument : public QObject
{
    Q_OBJECT
public:
    static constexpr qsizetype kDefaultTextLimit = 0x7FFFFFF0;
    static constexpr size_t kUndoSteps = 1000;

    // Who makes a change, announced with it. Typing merges with the typing
    // just before it into one undo step, and deleting (Backspace, Delete: one
    // character, nothing selected) with the deleting just before it where the
    // two meet, as a run of either is one step in other editors.
    //
    // Text from elsewhere (Merge, and Program: a conflict copy's entries are
    // another machine's too) is no undo step: undone, another machine's
    // entry would leave the window, and the next save would take it off every
    // machine the journal is kept on. The user's undo steps are moved past it
    // instead; one whose text it changed, and every step older, can no longer
    // be undone as it was made and is dropped (redo steps likewise).
    enum class Origin {
        Program, // a sync engine's conflict copy folded in, at the start or while open
        User,
        Typing,
        Deleting,
        Entry,  // a dated entry added at the top (Add)
        Logged, // a change the log of unsaved changes holds already (one it gave back)
        Merge,  // text another copy of the program saved, taken in while open or at a save
    };
    // Whether a change by `origin` is an undo step of the user's.
    static bool makesUndoStep(Origin origin);

    JournalDocument() = default;
    ~JournalDocument() override;

    const TextBuffer &text() const { return m_text; }
    const TextBlocks &blocks() const { return m_blocks; }
    qsizetype length() const { return m_text.length(); }

    // Replaces the whole text; the history is emptied.
    void load(TextBuffer &&text);
    // Puts the text right where another program changed or cut short the
    // file its loaded bytes are mapped from, past the lease that held it
    // back (TextBuffer::mendLoadedBytes), and announces the text anew
    // (reset): what was lost is U+FFFD, every position stays where it was,
    // and so does the history. Happens by itself once the loss is found;
    // whoever reads the whole text (a save) calls it first.
    void mendLoadedBytes();

    qsizetype textLimit() const { return m_textLimit; }
    void setTextLimit(qsizetype limit) { m_textLimit = limit; }
    // Whether replacing `removed` characters by `added` keeps within the limit.
    bool fits(qsizetype removed, qsizetype added) const;

    // Replaces [pos, pos + length) by text (line breaks of any kind become CR
    // LF). Returns false, changing nothing, when the text would grow past its
    // limit. Throws std::bad_alloc, changing nothing, when memory runs out.
    bool replace(qsizetype pos, qsizetype length, QStringView text, Origin origin);

    // Moves [from, from + length) to `to` (a position outside it, in the text
    // as it is now) as one undo step: a drag and drop of the selection.
    // Throws std::bad_alloc, changing nothing, when memory runs out.
    void move(qsizetype from, qsizetype length, qsizetype to, Origin origin);

    // The typing or deleting running now ends: what is typed or deleted next
    // is an undo step of its own. A move of the caret or a click does this.
    void endRun();

    bool canUndo() const { return !m_undo.empty(); }
    bool canRedo() const { return !m_redo.empty(); }
    // Undoes or redoes the newest step and returns the change as it was made
    // now, or nothing when there is no step. Throws std::bad_alloc, changing
    // nothing, when memory runs out.
    std::optional<TextEdit> undo();
    std::optional<TextEdit> redo();

    // ---- positions ----
    // The nearest position at or before pos that is not between a CR and its
    // LF nor between the halves of a surrogate pair.
    qsizetype snap(qsizetype pos) const;
    // One character on or back, as the user sees characters: a line break, a
    // surrogate pair, an emoji sequence, a flag, a letter with its marks.
    qsizetype nextPosition(qsizetype pos) const;
    qsizetype previousPosition(qsizetype pos) const;
    // Where a word move goes, as in Qt's editors: forward past the word (or
    // the run of punctuation) at pos and the blanks after it, to the start of
    // the next word; back over blanks to the start of the word before. A
    // line's end and a line's start are a stop of their own. Words follow
    // Unicode's word boundaries: a letter's marks and joiners, "3.14" and
    // "don't" are each inside one word.
    qsizetype nextWordStart(qsizetype pos) const;
    qsizetype previousWordStart(qsizetype pos) const;
    // What a double click at pos selects: the word there, or the one
    // character; at a line's end the word that ends there, or nothing (never
    // the line break).
    std::pair<qsizetype, qsizetype> wordAt(qsizetype pos) const;
    // What a triple click at pos selects: its whole line with the line break.
    std::pair<qsizetype, qsizetype> lineAt(qsizetype pos) const;

signals:
    void changed(const text::TextEdit &edit, text::JournalDocument::Origin origin);
    void reset();

private:
    // An undo step: its edits in the order they were made (undone in the
    // reverse order), and the run it may still grow by.
    struct Step {
        std::vector<TextEdit> edits;
        Origin run = Origin::User; // Typing or Deleting while that goes on
    };
    // The text between two word boundaries.
    struct Segment {
        enum Kind { Word, Blank, Sign, LineBreak };
        qsizetype start = 0;
        qsizetype end = 0;
        Kind kind = Sign;
    };

    void push(Step &&step);
    void moveHistoryPast(const TextEdit &edit);
    bool mergeIntoRun(const TextEdit &edit, Origin origin);
    TextEdit apply(const TextEdit &edit, bool reverse);
    std::vector<Segment> segmentsAround(qsizetype pos) const;
    std::optional<TextEdit> replay(std::vector<Step> &from, std::vector<Step> &to, bool reverse);

    TextBuffer m_text;
    TextBlocks m_blocks{m_text};
    qsizetype m_textLimit = kDefaultTextLimit;
    std::vector<Step> m_undo;
    std::vector<Step> m_redo;
};

} // namespace text
