#include "text/journaldocument.h"

#include "text/wordrule.h"
#include "textio/textcodec.h"

#include <QTextBoundaryFinder>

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
    Step step{{pos, m_text.mid(pos, length), textio::normalizeLineBreaks(text)},
              origin == Origin::Typing};
    if (step.edit.removed.isEmpty() && step.edit.inserted.isEmpty())
        return true;
    if (!fits(step.edit.removed.size(), step.edit.inserted.size()))
        return false;
    m_text.reserve(step.edit.inserted.size());
    m_undo.reserve(m_undo.size() + 1);
    const TextEdit made = apply(step.edit, false);
    m_redo.clear();

    Step *last = m_undo.empty() ? nullptr : &m_undo.back();
    bool merged = false;
    if (step.typing && last && last->typing && step.edit.removed.isEmpty() &&
        last->edit.pos + last->edit.inserted.size() == pos) {
        try {
            last->edit.inserted += step.edit.inserted;
            merged = true;
        } catch (const std::bad_alloc &) {
            // the typed text becomes an undo step of its own
        }
    }
    if (!merged) {
        m_undo.push_back(std::move(step));
        if (m_undo.size() > kUndoSteps)
            m_undo.erase(m_undo.begin());
    }
    emit changed(made, origin);
    return true;
}

void JournalDocument::endTypingStep()
{
    if (!m_undo.empty())
        m_undo.back().typing = false;
}

std::optional<TextEdit> JournalDocument::undo()
{
    return replay(m_undo, m_redo, true);
}

std::optional<TextEdit> JournalDocument::redo()
{
    return replay(m_redo, m_undo, false);
}

// Takes the newest step from one history, undoes or redoes it, and keeps it
// in the other.
std::optional<TextEdit> JournalDocument::replay(std::vector<Step> &from, std::vector<Step> &to,
                                                bool reverse)
{
    if (from.empty())
        return std::nullopt;
    const TextEdit &next = from.back().edit;
    m_text.reserve((reverse ? next.removed : next.inserted).size());
    to.reserve(to.size() + 1);
    Step step = std::move(from.back());
    from.pop_back();
    const TextEdit made = apply(step.edit, reverse);
    to.push_back(std::move(step));
    emit changed(made, Origin::User);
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

// The words (Unicode word boundaries: a letter's marks and joiners belong to
// its word) that lie within [from, to), as [start, end) pairs.
std::vector<std::pair<qsizetype, qsizetype>> JournalDocument::wordsIn(qsizetype from,
                                                                      qsizetype to) const
{
    std::vector<std::pair<qsizetype, qsizetype>> words;
    const QString window = m_text.mid(from, to - from);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, window);
    qsizetype start = -1;
    for (qsizetype at = 0; at >= 0; at = finder.toNextBoundary()) {
        const auto reasons = finder.boundaryReasons();
        if ((reasons & QTextBoundaryFinder::EndOfItem) && start >= 0) {
            words.push_back({from + start, from + at});
            start = -1;
        }
        if (reasons & QTextBoundaryFinder::StartOfItem)
            start = at;
    }
    if (start >= 0) // a word running on past the window
        words.push_back({from + start, to});
    return words;
}

// Words are looked for on both sides of pos, so that a window never starts
// inside the word that pos is in.
qsizetype JournalDocument::wordStart(qsizetype pos) const
{
    pos = snap(pos);
    const qsizetype from = snap(qMax<qsizetype>(0, pos - kWordReach));
    const qsizetype to = snap(qMin(m_text.length(), pos + kWordReach));
    qsizetype start = from;
    for (const auto &word : wordsIn(from, to))
        if (word.first < pos)
            start = word.first;
    return start;
}

qsizetype JournalDocument::wordEnd(qsizetype pos) const
{
    pos = snap(pos);
    const qsizetype from = snap(qMax<qsizetype>(0, pos - kWordReach));
    const qsizetype to = snap(qMin(m_text.length(), pos + kWordReach));
    for (const auto &word : wordsIn(from, to))
        if (word.second > pos)
            return word.second;
    return to;
}

std::pair<qsizetype, qsizetype> JournalDocument::wordAt(qsizetype pos) const
{
    pos = snap(pos);
    const qsizetype from = snap(qMax<qsizetype>(0, pos - kWordReach));
    const qsizetype to = snap(qMin(m_text.length(), pos + kWordReach));
    std::optional<std::pair<qsizetype, qsizetype>> before;
    for (const auto &word : wordsIn(from, to)) {
        if (word.first <= pos && pos < word.second)
            return word;
        if (word.second == pos)
            before = word;
    }
    return before ? *before : std::pair{pos, nextPosition(pos)};
}

} // namespace text
