#include "text/journaldocument.h"

#include "text/wordrule.h"
#include "textio/textcodec.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace text
{

JournalDocument::~JournalDocument()
{
    m_text.setOnLoss({});
}

void JournalDocument::load(TextBuffer &&text)
{
    // The old text's bytes may live on in a snapshot (the clipboard).
    m_text.setOnLoss({});
    m_text = std::move(text);
    m_blocks.textReplaced();
    m_undo.clear();
    m_redo.clear();
    emit reset();
    // Told on the lease watcher's thread: the text is put right on this one.
    m_text.setOnLoss([this] {
        QMetaObject::invokeMethod(this, &JournalDocument::mendLoadedBytes, Qt::QueuedConnection);
    });
}

void JournalDocument::mendLoadedBytes()
{
    try {
        if (!m_text.mendLoadedBytes())
            return;
    } catch (const std::bad_alloc &) {
        return; // the text reads its bytes defensively until then; the save asks
    }
    m_blocks.textReplaced();
    emit reset();
}

bool JournalDocument::fits(qsizetype removed, qsizetype added) const
{
    return m_text.length() - removed <= m_textLimit - added;
}

bool JournalDocument::replace(qsizetype pos, qsizetype length, QStringView text, Origin origin)
{
    pos = qBound<qsizetype>(0, pos, m_text.length());
    length = qBound<qsizetype>(0, length, m_text.length() - pos);
    // Everything that needs memory happens before the text changes, so a
    // change that runs out of it leaves the journal as it was.
    const TextEdit edit{pos, m_text.mid(pos, length), textio::normalizeLineBreaks(text)};
    if (edit.removed.isEmpty() && edit.inserted.isEmpty())
        return true;
    if (!fits(edit.removed.size(), edit.inserted.size()))
        return false;
    m_text.reserve(edit.inserted.size());
    if (!makesUndoStep(origin)) {
        const TextEdit made = apply(edit, false);
        moveHistoryPast(edit);
        emit changed(made, origin);
        return true;
    }
    Step step{{edit}, origin};
    m_undo.reserve(m_undo.size() + 1);
    const TextEdit made = apply(edit, false);
    m_redo.clear();
    if (!mergeIntoRun(edit, origin))
        push(std::move(step));
    emit changed(made, origin);
    return true;
}

bool JournalDocument::makesUndoStep(Origin origin)
{
    return origin != Origin::Merge && origin != Origin::Program;
}

namespace
{

// A change from elsewhere as the history sees it, step by step: where it
// lies in the text an undo or redo edit works on, and how much it took and
// gave there.
struct Outside {
    qsizetype pos = 0;
    qsizetype removed = 0;
    qsizetype inserted = 0;
};

// Moves an undo or redo edit at `pos`, whose text there is `here` characters
// long and becomes `there` characters when it is replayed, past the change
// from elsewhere, and the change past the replayed edit. False when the
// change reaches into the edit's text (the edit could no longer be replayed
// as it was made). A change that only meets the edit's text at one of its
// ends leaves it whole; one right at the edit's start stays before it.
bool movePast(Outside &outside, qsizetype &pos, qsizetype here, qsizetype there)
{
    if (outside.pos + outside.removed <= pos) {
        pos += outside.inserted - outside.removed;
        return true;
    }
    if (outside.pos >= pos + here) {
        outside.pos += there - here;
        return true;
    }
    return false;
}

} // namespace

// The user's undo and redo steps, in the text as it was before a change from
// elsewhere, are moved to where their text is now. Undo steps are walked from
// the newest (each one's edits from its last), as undo would replay them;
// redo steps from the next to be redone. A step whose text the change reached
// into is dropped with every step replayed after it: those would work on text
// that is no longer as they knew it. Needs no memory.
void JournalDocument::moveHistoryPast(const TextEdit &edit)
{
    const Outside made{edit.pos, edit.removed.size(), edit.inserted.size()};
    Outside outside = made;
    for (auto step = m_undo.rbegin(); step != m_undo.rend(); ++step) {
        bool passed = true;
        for (auto e = step->edits.rbegin(); passed && e != step->edits.rend(); ++e)
            passed = movePast(outside, e->pos, e->inserted.size(), e->removed.size());
        if (!passed) {
            m_undo.erase(m_undo.begin(), step.base());
            break;
        }
    }
    outside = made;
    for (auto step = m_redo.rbegin(); step != m_redo.rend(); ++step) {
        bool passed = true;
        for (auto e = step->edits.begin(); passed && e != step->edits.end(); ++e)
            passed = movePast(outside, e->pos, e->removed.size(), e->inserted.size());
        if (!passed) {
            m_redo.erase(m_redo.begin(), step.base());
            break;
        }
    }
}

// Typing that goes on where the typing before it ended, and a deletion that
// meets the deletion before it (Backspace: ends where that one began;
// Delete: begins there), join the step before. A step that cannot grow for
// want of memory stays as it is; the edit then becomes a step of its own.
bool JournalDocument::mergeIntoRun(const TextEdit &edit, Origin origin)
{
    if (m_undo.empty() || (origin != Origin::Typing && origin != Origin::Deleting))
        return false;
    Step &last = m_undo.back();
    if (last.run != origin || last.edits.size() != 1)
        return false;
    TextEdit &run = last.edits.front();
    try {
        if (origin == Origin::Typing && edit.removed.isEmpty() &&
            run.pos + run.inserted.size() == edit.pos) {
            run.inserted += edit.inserted;
            return true;
        }
        if (origin == Origin::Deleting && edit.inserted.isEmpty() && run.inserted.isEmpty()) {
            if (edit.pos == run.pos) {
                run.removed += edit.removed;
                return true;
            }
            if (edit.pos + edit.removed.size() == run.pos) {
                run.removed.prepend(edit.removed);
                run.pos = edit.pos;
                return true;
            }
        }
    } catch (const std::bad_alloc &) {
    }
    return false;
}

void JournalDocument::push(Step &&step)
{
    m_undo.push_back(std::move(step));
    if (m_undo.size() > kUndoSteps)
        m_undo.erase(m_undo.begin());
}

void JournalDocument::move(qsizetype from, qsizetype length, qsizetype to, Origin origin)
{
    from = qBound<qsizetype>(0, from, m_text.length());
    length = qBound<qsizetype>(0, length, m_text.length() - from);
    to = qBound<qsizetype>(0, to, m_text.length());
    if (length == 0 || (to >= from && to <= from + length))
        return; // onto itself: nothing moves
    const QString moved = m_text.mid(from, length);
    // Taken out first; the place it goes to closes up behind it.
    Step step{{{from, moved, QString()}, {to > from ? to - length : to, QString(), moved}}, origin};
    const std::vector<TextEdit> edits = step.edits;
    m_text.reserve(length);
    const bool undoable = makesUndoStep(origin);
    if (undoable) {
        m_undo.reserve(m_undo.size() + 1);
        m_redo.clear();
        push(std::move(step));
    }
    // Each edit is announced as it is made, so that whoever follows the text
    // sees it as it is after that edit.
    for (const TextEdit &edit : edits) {
        const TextEdit made = apply(edit, false);
        if (!undoable)
            moveHistoryPast(edit);
        emit changed(made, origin);
    }
}

void JournalDocument::endRun()
{
    if (!m_undo.empty())
        m_undo.back().run = Origin::User;
}

std::optional<TextEdit> JournalDocument::undo()
{
    return replay(m_undo, m_redo, true);
}

std::optional<TextEdit> JournalDocument::redo()
{
    return replay(m_redo, m_undo, false);
}

// Takes the newest step from one history, undoes or redoes its edits, and
// keeps it in the other. Returns the last edit as it was made now.
std::optional<TextEdit> JournalDocument::replay(std::vector<Step> &from, std::vector<Step> &to,
                                                bool reverse)
{
    if (from.empty())
        return std::nullopt;
    qsizetype room = 0;
    for (const TextEdit &edit : from.back().edits)
        room += (reverse ? edit.removed : edit.inserted).size();
    m_text.reserve(room);
    to.reserve(to.size() + 1);
    std::vector<TextEdit> edits = from.back().edits;
    if (reverse)
        std::reverse(edits.begin(), edits.end());
    to.push_back(std::move(from.back()));
    from.pop_back();
    to.back().run = Origin::User; // a step undone and done again takes in nothing more
    // Each edit is announced as it is made (see move).
    TextEdit made;
    for (const TextEdit &edit : edits) {
        made = apply(edit, reverse);
        emit changed(made, Origin::User);
    }
    return made;
}

// Makes a change (or takes it back) in the text; cannot fail once the room
// for it is reserved. Returns the change as it was made.
TextEdit JournalDocument::apply(const TextEdit &edit, bool reverse)
{
    const QString &out = reverse ? edit.inserted : edit.removed;
    const QString &in = reverse ? edit.removed : edit.inserted;
    m_text.remove(edit.pos, out.size());
    m_text.insert(edit.pos, in);
    m_blocks.textChanged(edit.pos, out.size(), in.size(),
                         out.contains(u'\r') || in.contains(u'\r'));
    return {edit.pos, out, in};
}

// ---- positions ------------------------------------------------------------------------------

qsizetype JournalDocument::snap(qsizetype pos) const
{
    pos = qBound<qsizetype>(0, pos, m_text.length());
    if (pos > 0 && pos < m_text.length() &&
        (m_text.at(pos) == u'\n' ||
         (m_text.at(pos).isLowSurrogate() && m_text.at(pos - 1).isHighSurrogate())))
        --pos;
    return pos;
}

namespace
{

// How far a step looks for the end of a character as the user sees it (a
// grapheme cluster: an emoji with its modifiers and joiners, a flag, a letter
// with its marks), and for the end of a word. Longer ones are stepped through
// in pieces of this length: a step never costs more than this, whatever is
// in the journal.
constexpr qsizetype kClusterReach = 128;
constexpr qsizetype kWordReach = 1024;

} // namespace

qsizetype JournalDocument::nextPosition(qsizetype pos) const
{
    pos = snap(pos);
    if (pos >= m_text.length())
        return m_text.length();
    const QString window = m_text.mid(pos, qMin(kClusterReach, m_text.length() - pos));
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, window);
    const qsizetype step = finder.toNextBoundary();
    qsizetype next = snap(pos + (step > 0 ? step : window.size()));
    if (next <= pos) { // one code point on, a line break or a surrogate pair as one
        next = pos + 1;
        if (snap(next) != next)
            ++next;
    }
    return next;
}

qsizetype JournalDocument::previousPosition(qsizetype pos) const
{
    pos = snap(pos);
    if (pos <= 0)
        return 0;
    const qsizetype from = snap(qMax<qsizetype>(0, pos - kClusterReach));
    const QString window = m_text.mid(from, pos - from);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, window);
    finder.toEnd();
    const qsizetype back = finder.toPreviousBoundary();
    const qsizetype previous = snap(from + qMax<qsizetype>(0, back));
    return previous < pos ? previous : snap(pos - 1);
}

// The text around pos, kWordReach either way, cut at Unicode's word
// boundaries (a letter's marks and joiners belong to its word), each piece
// told apart: a word (letters, digits and what Unicode joins them with, such
// as the point of "3.14" and the apostrophe of "don't"), blanks, a line break,
// or a sign (punctuation, symbols, emoji).
std::vector<JournalDocument::Segment> JournalDocument::segmentsAround(qsizetype pos) const
{
    const qsizetype from = snap(qMax<qsizetype>(0, pos - kWordReach));
    const qsizetype to = snap(qMin(m_text.length(), pos + kWordReach));
    const QString window = m_text.mid(from, to - from);
    std::vector<Segment> segments;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, window);
    qsizetype start = 0;
    bool word = finder.boundaryReasons() & QTextBoundaryFinder::StartOfItem;
    for (qsizetype at = finder.toNextBoundary(); at > 0; at = finder.toNextBoundary()) {
        Segment segment{from + start, from + at, Segment::Sign};
        const QChar first = window.at(start);
        if (word)
            segment.kind = Segment::Word;
        else if (first == u'\r' || first == u'\n')
            segment.kind = Segment::LineBreak;
        else if (first.isSpace())
            segment.kind = Segment::Blank;
        segments.push_back(segment);
        start = at;
        word = finder.boundaryReasons() & QTextBoundaryFinder::StartOfItem;
    }
    if (start < window.size()) // a piece running on past the window
        segments.push_back({from + start, to, word ? Segment::Word : Segment::Sign});
    return segments;
}

qsizetype JournalDocument::nextWordStart(qsizetype pos) const
{
    pos = snap(pos);
    if (pos >= m_text.length())
        return m_text.length();
    if (m_text.at(pos) == u'\r') // a line's end: on to the next line's start
        return pos + 2;
    const std::vector<Segment> segments = segmentsAround(pos);
    auto it = std::find_if(segments.begin(), segments.end(),
                           [pos](const Segment &s) { return s.end > pos; });
    qsizetype to = pos;
    if (it != segments.end() && it->kind == Segment::Word) {
        to = (it++)->end;
    } else {
        for (; it != segments.end() && it->kind == Segment::Sign; ++it)
            to = it->end;
    }
    for (; it != segments.end() && it->kind == Segment::Blank; ++it)
        to = it->end;
    return to;
}

qsizetype JournalDocument::previousWordStart(qsizetype pos) const
{
    pos = snap(pos);
    if (pos <= 0)
        return 0;
    if (m_text.at(pos - 1) == u'\n') // a line's start: back to the line before's end
        return pos - 2;
    const std::vector<Segment> segments = segmentsAround(pos);
    auto it = std::find_if(segments.rbegin(), segments.rend(),
                           [pos](const Segment &s) { return s.start < pos; });
    qsizetype to = pos;
    for (; it != segments.rend() && it->kind == Segment::Blank; ++it)
        to = it->start;
    if (it != segments.rend() && it->kind == Segment::Word) {
        to = it->start;
    } else {
        for (; it != segments.rend() && it->kind == Segment::Sign; ++it)
            to = it->start;
    }
    return to;
}

std::pair<qsizetype, qsizetype> JournalDocument::wordAt(qsizetype pos) const
{
    pos = snap(pos);
    std::optional<std::pair<qsizetype, qsizetype>> before;
    for (const Segment &segment : segmentsAround(pos)) {
        if (segment.kind != Segment::Word)
            continue;
        if (segment.start <= pos && pos < segment.end)
            return {segment.start, segment.end};
        if (segment.end == pos)
            before = {segment.start, segment.end};
    }
    if (before)
        return *before;
    // Not a word: the one character, but a line break is never taken, as
    // typing over it would join two lines without a sign.
    if (pos >= m_text.length() || m_text.at(pos) == u'\r')
        return {pos, pos};
    return {pos, nextPosition(pos)};
}

std::pair<qsizetype, qsizetype> JournalDocument::lineAt(qsizetype pos) const
{
    const qsizetype line = m_text.lineOf(snap(pos));
    const qsizetype end = m_text.lineEnd(line);
    return {m_text.lineStart(line), end < m_text.length() ? end + 2 : end};
}

} // namespace text
