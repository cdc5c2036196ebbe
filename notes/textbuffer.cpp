/*
 * Holds the journal as UTF-16 text in one block with a movable gap, so that repeated edits at one
 * place copy little, along with a sparse index of line starts. Positions count text only; those
 * from m_gapStart on lie gapSize() units further along in storage. Edits move the gap and then
 * correct the checkpoints behind it, while line lookups scan on from the nearest checkpoint.
 * Loading is a sequence of its own: beginLoad, appendLoaded for each piece, then finishLoad,
 * before which the index does not match the text.
 */
#include "notes/textbuffer.h"

#include "notes/wordrule.h"

#include <algorithm>
#include <cstring>

namespace notes
{

namespace
{

constexpr qsizetype kCheckpointEvery = 64;               // lines between checkpoints
// Inserting may stretch the distance between two checkpoints up to 256 lines before new ones are
// added, so small edits seldom touch the index's structure.
constexpr qsizetype kLongestSpan = 4 * kCheckpointEvery; // more, and the span is re-indexed
constexpr qsizetype kMinimumGap = 64 * 1024;

} // namespace

TextBuffer::TextBuffer()
{
    m_checkpoints.push_back({0, 0});
}

TextBuffer::TextBuffer(QStringView text) : TextBuffer()
{
    beginLoad(text.size());
    appendLoaded(text);
    finishLoad();
}

TextBuffer::TextBuffer(TextBuffer &&) noexcept = default;
TextBuffer &TextBuffer::operator=(TextBuffer &&) noexcept = default;
TextBuffer::~TextBuffer() = default;

// The range must lie wholly on one side of the gap, since one view cannot skip it. Only from
// decides the side.
QStringView TextBuffer::view(qsizetype from, qsizetype to) const
{
    const char16_t *base = m_data.data() + (from < m_gapStart ? 0 : gapSize());
    return QStringView(base + from, to - from);
}

QString TextBuffer::mid(qsizetype pos, qsizetype length) const
{
    pos = std::clamp<qsizetype>(pos, 0, m_length);
    length = std::clamp<qsizetype>(length, 0, m_length - pos);
    QString out(length, Qt::Uninitialized);
    QChar *dst = out.data();
    forEachPiece(pos, pos + length, [&dst](QStringView piece) {
        std::copy(piece.begin(), piece.end(), dst);
        dst += piece.size();
    });
    return out;
}

// ---- loading -------------------------------------------------------------------------

void TextBuffer::beginLoad(qsizetype maxLength)
{
    // The gap is left at the top, where new entries go, and made large
    // enough that thousands of them fit before the storage must grow. Every
    // code unit may become two when its line break is made CR LF; room that
    // is not written costs no memory.
    const qsizetype gap = std::max(kMinimumGap, maxLength / 64);
    // For 6,400,000 units the gap is 100,000; below 4,194,304 units the minimum of 65,536 applies.
    m_data.reset(gap + 2 * maxLength);
    m_gapStart = 0;
    m_gapEnd = gap;
    m_length = 0;
    m_loadNormalizer = {};
}

void TextBuffer::appendLoaded(QStringView piece)
{
    // Needed when more text arrives than beginLoad was told of. Here too each unit is given room
    // for two.
    m_data.grow(m_gapEnd + m_length + 2 * piece.size());
    QChar *out = reinterpret_cast<QChar *>(m_data.data() + m_gapEnd + m_length);
    // The normalizer returns the end of what it wrote, so the length is measured from the start of
    // the text and not added up piece by piece.
    m_length = m_loadNormalizer.normalize(piece, out) -
               reinterpret_cast<QChar *>(m_data.data() + m_gapEnd);
}

void TextBuffer::finishLoad()
{
    rebuildIndex();
}

// ---- the line index ----------------------------------------------------------------

void TextBuffer::rebuildIndex()
{
    m_checkpoints.assign(1, {0, 0});
    m_lineCount = 1;
    indexRange(0);
    m_lineCount = m_checkpoints.back().line + 1 + countBreaks(m_checkpoints.back().pos, m_length);
}

void TextBuffer::indexRange(qsizetype fromCheckpoint)
{
    // Adds checkpoints every kCheckpointEvery lines between a checkpoint and the next.
    const Checkpoint start = m_checkpoints[fromCheckpoint];
    const qsizetype end = fromCheckpoint + 1 < qsizetype(m_checkpoints.size())
                              ? m_checkpoints[fromCheckpoint + 1].pos
                              : m_length;
    std::vector<Checkpoint> added;
    qsizetype line = start.line;
    for (qsizetype i = findChar(u'\n', start.pos); i >= 0 && i < end; i = findChar(u'\n', i + 1)) {
        ++line;
        // The test against end avoids a second checkpoint where the next one already stands, and
        // one at the very end of the text.
        if ((line - start.line) % kCheckpointEvery == 0 && i + 1 < end)
            added.push_back({line, i + 1});
    }
    m_checkpoints.insert(m_checkpoints.begin() + fromCheckpoint + 1, added.begin(), added.end());
}

// Index of the last checkpoint at or before the line; an exact hit returns that checkpoint itself.
qsizetype TextBuffer::checkpointBeforeLine(qsizetype line) const
{
    const auto it = std::upper_bound(m_checkpoints.begin(), m_checkpoints.end(), line,
                                     [](qsizetype l, const Checkpoint &c) { return l < c.line; });
    return qsizetype(it - m_checkpoints.begin()) - 1;
}

qsizetype TextBuffer::checkpointBeforePos(qsizetype pos) const
{
    const auto it = std::upper_bound(m_checkpoints.begin(), m_checkpoints.end(), pos,
                                     [](qsizetype p, const Checkpoint &c) { return p < c.pos; });
    return qsizetype(it - m_checkpoints.begin()) - 1;
}

qsizetype TextBuffer::countBreaks(qsizetype from, qsizetype to) const
{
    qsizetype count = 0;
    forEachPiece(from, to, [&count](QStringView piece) { count += piece.count(u'\n'); });
    return count;
}

// Searches the text before the gap, then the text behind it. A single character cannot straddle
// the gap, so no third step is needed, unlike in find.
qsizetype TextBuffer::findChar(QChar c, qsizetype from) const
{
    if (from < m_gapStart) {
        if (const qsizetype i = view(from, m_gapStart).indexOf(c); i >= 0)
            return from + i;
        from = m_gapStart;
    }
    if (from < m_length) {
        if (const qsizetype i = view(from, m_length).indexOf(c); i >= 0)
            return from + i;
    }
    return -1;
}

qsizetype TextBuffer::findChar(QChar c, qsizetype from, qsizetype to) const
{
    from = std::max<qsizetype>(from, 0);
    to = std::min(to, m_length);
    qsizetype found = -1;
    qsizetype base = from;
    forEachPiece(from, to, [&](QStringView piece) {
        // The walk over the pieces is not stopped by a hit, so this test keeps a later piece from
        // replacing the first match.
        if (found < 0) {
            if (const qsizetype i = piece.indexOf(c); i >= 0)
                found = base + i;
            base += piece.size();
        }
    });
    return found;
}

// A line number out of range is clamped to the first or last line. Because the line is then known
// to exist, each findChar in the loop meets a break.
qsizetype TextBuffer::lineStart(qsizetype line) const
{
    line = std::clamp<qsizetype>(line, 0, m_lineCount - 1);
    const Checkpoint &cp = m_checkpoints[checkpointBeforeLine(line)];
    qsizetype pos = cp.pos;
    for (qsizetype l = cp.line; l < line; ++l)
        pos = findChar(u'\n', pos) + 1;
    return pos;
}

qsizetype TextBuffer::lineEnd(qsizetype line) const
{
    return endOfLineAt(lineStart(line));
}

qsizetype TextBuffer::endOfLineAt(qsizetype start) const
{
    // Every CR ends a line, so the next one is this line's end.
    const qsizetype cr = findChar(u'\r', start);
    return cr < 0 ? m_length : cr;
}

QString TextBuffer::lineText(qsizetype line) const
{
    const qsizetype start = lineStart(line);
    return mid(start, endOfLineAt(start) - start);
}

qsizetype TextBuffer::lineOf(qsizetype pos) const
{
    pos = std::clamp<qsizetype>(pos, 0, m_length);
    const Checkpoint &cp = m_checkpoints[checkpointBeforePos(pos)];
    // A position on a line's CR or LF still belongs to that line, as only breaks wholly before it
    // are counted.
    return cp.line + countBreaks(cp.pos, pos);
}

// ---- editing -----------------------------------------------------------------------------

void TextBuffer::moveGapTo(qsizetype pos)
{
    char16_t *d = m_data.data();
    if (pos < m_gapStart) {
        const qsizetype n = m_gapStart - pos;
        // Only the text between the old and the new place moves. With the gap at 5 to 8 and pos 3,
        // the two units at 3 and 4 go to 6 and 7, and the gap becomes 3 to 6. The ranges may
        // overlap, hence memmove.
        std::memmove(d + m_gapEnd - n, d + pos, size_t(n) * sizeof(char16_t));
        m_gapStart -= n;
        m_gapEnd -= n;
    } else if (pos > m_gapStart) {
        const qsizetype n = pos - m_gapStart;
        std::memmove(d + m_gapStart, d + m_gapEnd, size_t(n) * sizeof(char16_t));
        m_gapStart += n;
        m_gapEnd += n;
    }
}

void TextBuffer::ensureGap(qsizetype needed)
{
    if (gapSize() >= needed)
        return;
    // The storage grows in place and the text behind the gap moves to its
    // new end, so the old and the new storage are never needed at once.
    // (After a load the text behind the gap need not reach the storage's end.)
    const qsizetype after = m_length - m_gapStart;
    // Growing by at least a sixteenth of the text keeps regrowth rare in a large journal:
    // 1,600,000 units get a gap of 100,000 or more, even for one typed letter.
    m_data.grow(m_length + std::max({needed, kMinimumGap, m_length / 16}));
    const qsizetype capacity = m_data.capacity();
    char16_t *d = m_data.data();
    std::memmove(d + capacity - after, d + m_gapEnd, size_t(after) * sizeof(char16_t));
    m_gapEnd = capacity - after;
}

// The length is room for further text, not a total size.
void TextBuffer::reserve(qsizetype length)
{
    ensureGap(length);
}

void TextBuffer::insert(qsizetype pos, QStringView text)
{
    if (text.isEmpty())
        return;
    pos = std::clamp<qsizetype>(pos, 0, m_length);
    const qsizetype n = text.size();
    ensureGap(n); // the only step that can fail, before anything changes
    moveGapTo(pos);
    std::copy(text.begin(), text.end(), reinterpret_cast<QChar *>(m_data.data() + m_gapStart));
    m_gapStart += n;
    m_length += n;

    const qsizetype breaks = text.count(u'\n');
    m_lineCount += breaks;
    // The bound is strict so that a checkpoint exactly at pos stays put: the inserted text now
    // begins that line. This also keeps the first checkpoint at 0 when an entry goes in at the
    // top.
    auto it = std::upper_bound(m_checkpoints.begin(), m_checkpoints.end(), pos,
                               [](qsizetype p, const Checkpoint &c) { return p < c.pos; });
    for (; it != m_checkpoints.end(); ++it) {
        it->pos += n;
        it->line += breaks;
    }
    if (breaks > 0) {
        // The breaks all landed in the span of this checkpoint, so it alone can have become too
        // long.
        const qsizetype i = checkpointBeforePos(pos);
        const qsizetype nextLine =
            i + 1 < qsizetype(m_checkpoints.size()) ? m_checkpoints[i + 1].line : m_lineCount;
        // More checkpoints only make finding lines faster; without memory
        // for them the index stays correct, just coarser.
        if (nextLine - m_checkpoints[i].line > kLongestSpan) {
            try {
                indexRange(i);
            } catch (const std::bad_alloc &) {
            }
        }
    }
}

void TextBuffer::remove(qsizetype pos, qsizetype length)
{
    pos = std::clamp<qsizetype>(pos, 0, m_length);
    length = std::clamp<qsizetype>(length, 0, m_length - pos);
    if (length == 0)
        return;
    // Has to be counted while the text is still there; below, the gap simply swallows it without
    // copying.
    const qsizetype breaks = countBreaks(pos, pos + length);
    moveGapTo(pos);
    m_gapEnd += length;
    m_length -= length;
    m_lineCount -= breaks;

    // Checkpoints inside the removed text go; those behind it move up.
    auto first = std::upper_bound(m_checkpoints.begin(), m_checkpoints.end(), pos,
                                  [](qsizetype p, const Checkpoint &c) { return p < c.pos; });
    // A checkpoint exactly at pos + length goes too, because the break that made it a line start
    // was removed. Removing 5 units at 10 drops checkpoints from 11 to 15, keeps one at 10 and
    // moves one at 20 to 15.
    auto last = std::upper_bound(first, m_checkpoints.end(), pos + length,
                                 [](qsizetype p, const Checkpoint &c) { return p < c.pos; });
    first = m_checkpoints.erase(first, last);
    for (; first != m_checkpoints.end(); ++first) {
        first->pos -= length;
        first->line -= breaks;
    }
}

// ---- searching -----------------------------------------------------------------------------

qsizetype TextBuffer::find(QStringView what, qsizetype from, qsizetype to, Qt::CaseSensitivity cs,
                           bool wholeWord) const
{
    const qsizetype n = what.size();
    from = std::max<qsizetype>(from, 0);
    to = std::min(to, m_length);
    if (n == 0 || to - from < n)
        return -1;
    const auto accept = [&](qsizetype p) {
        if (!wholeWord)
            return true;
        // The neighbours are looked up in the whole text, not just in the searched range, so a
        // range that begins inside a word does not turn the rest of it into a whole word.
        return (p == 0 || !isWordChar(at(p - 1))) && (p + n >= m_length || !isWordChar(at(p + n)));
    };
    const auto search = [&](QStringView text, qsizetype base, qsizetype firstStart,
                            qsizetype lastStart) -> qsizetype {
        // Goes on one unit after a rejected match, so that overlapping candidates are tried as
        // well.
        for (qsizetype i = text.indexOf(what, firstStart, cs); i >= 0 && i <= lastStart;
             i = text.indexOf(what, i + 1, cs))
            if (accept(base + i))
                return base + i;
        return -1;
    };

    // Before the gap, across it, then after it: in that order the starts rise.
    if (from < m_gapStart) {
        const qsizetype end = std::min(to, m_gapStart);
        if (const qsizetype p = search(view(from, end), from, 0, end - from - n); p >= 0)
            return p;
    }
    if (from < m_gapStart && m_gapStart < to && n > 1) {
        // The window takes n - 1 units from either side, too few for a match that lies on one side
        // only. With n = 3 and the gap at 10 it covers 8 to 12, and the possible starts are 8 and
        // 9.
        const qsizetype s = std::max(from, m_gapStart - (n - 1));
        const qsizetype e = std::min(to, m_gapStart + (n - 1));
        const QString window = mid(s, e - s);
        // Only starts whose match crosses the gap are new here.
        const qsizetype firstStart = std::max<qsizetype>(0, m_gapStart - n + 1 - s);
        if (const qsizetype p = search(window, s, firstStart, m_gapStart - 1 - s); p >= 0)
            return p;
    }
    if (to > m_gapStart) {
        const qsizetype start = std::max(from, m_gapStart);
        if (const qsizetype p = search(view(start, to), start, 0, to - start - n); p >= 0)
            return p;
    }
    return -1;
}

} // namespace notes
