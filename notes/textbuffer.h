#pragma once

#include "notes/textstorage.h"
#include "textio/textcodec.h"

#include <QString>

#include <vector>

namespace notes
{

// How TRichEdit::findText looks for a text.
enum FindOption {
    FindNoOptions = 0,
    FindMatchCase = 1, // letter case must match
    FindWholeWord = 2, // the occurrence must stand as a word of its own
};

// The journal's text, held once, for journals of any size.
//
// A gap buffer of UTF-16 code units: edits near one place (new entries always
// go on top) cost only the edit, and a freshly loaded journal has its gap at
// the top. Line breaks are stored as CR LF, so positions count them as two,
// exactly as the journal is stored on disk. Every CR is followed by LF and
// every LF follows a CR.
//
// Lines are found through checkpoints: the start of every 64th line or so,
// kept in position order. A line's start is found from the checkpoint before
// it by scanning at most a few dozen lines, so the index stays small (a few MB
// for 100 MB of text) and an edit only shifts the checkpoints behind it.
class TextBuffer
{
public:
    TextBuffer();
    // Text with any line breaks; they are stored as CR LF.
    explicit TextBuffer(QStringView text);
    TextBuffer(TextBuffer &&) noexcept;
    TextBuffer &operator=(TextBuffer &&) noexcept;
    ~TextBuffer();

    qsizetype length() const { return m_length; }
    qsizetype lineCount() const { return m_lineCount; }

    // First position of a line (0-based).
    qsizetype lineStart(qsizetype line) const;
    // Position of a line's CR, or the end of the text for the last line.
    qsizetype lineEnd(qsizetype line) const;
    // The line a position lies in (a position on a line's CR or LF belongs to it).
    qsizetype lineOf(qsizetype pos) const;

    QChar at(qsizetype pos) const
    {
        return QChar(pos < m_gapStart ? m_data[pos] : m_data[pos + gapSize()]);
    }
    QString mid(qsizetype pos, qsizetype length) const;
    QString lineText(qsizetype line) const;
    QString toString() const { return mid(0, m_length); }

    // Calls f(QStringView) for the text of [from, to) in at most two pieces.
    template <typename F> void forEachPiece(qsizetype from, qsizetype to, F &&f) const
    {
        if (from < m_gapStart && from < to)
            f(view(from, qMin(to, m_gapStart)));
        if (to > m_gapStart && from < to)
            f(view(qMax(from, m_gapStart), to));
    }

    // Inserts text at pos. The text's line breaks must be CR LF already
    // (textio::normalizeLineBreaks), and pos must not fall between a CR and
    // its LF. Either the whole text goes in or, when memory runs out
    // (std::bad_alloc), nothing changes.
    void insert(qsizetype pos, QStringView text);
    // Makes room for `length` more code units, so that the next insertions
    // of that much cannot fail. Throws std::bad_alloc, changing nothing.
    void reserve(qsizetype length);
    // Removes [pos, pos + length); neither end may split a CR LF pair.
    void remove(qsizetype pos, qsizetype length);

    // The first position of c within [from, to), or -1.
    qsizetype findChar(QChar c, qsizetype from, qsizetype to) const;

    // First occurrence of `what` that lies within [from, to), or -1.
    qsizetype find(QStringView what, qsizetype from, qsizetype to, Qt::CaseSensitivity cs,
                   bool wholeWord = false) const;

    // Loading straight into the storage, with no copy of the text: begin with
    // the most code units the pieces can hold together, append the pieces in
    // order (line breaks of any kind, made CR LF on the way), then finish.
    void beginLoad(qsizetype maxLength);
    void appendLoaded(QStringView piece);
    void finishLoad();

private:
    struct Checkpoint {
        qsizetype line;
        qsizetype pos;
    };

    qsizetype gapSize() const { return m_gapEnd - m_gapStart; }
    QStringView view(qsizetype from, qsizetype to) const; // within one side of the gap
    void moveGapTo(qsizetype pos);
    void ensureGap(qsizetype needed);
    void rebuildIndex();
    void indexRange(qsizetype fromCheckpoint);
    qsizetype checkpointBeforeLine(qsizetype line) const;
    qsizetype checkpointBeforePos(qsizetype pos) const;
    qsizetype countBreaks(qsizetype from, qsizetype to) const;
    qsizetype findChar(QChar c, qsizetype from) const; // position, or -1
    qsizetype endOfLineAt(qsizetype lineStart) const;

    TextStorage m_data;
    textio::LineBreakNormalizer m_loadNormalizer;
    qsizetype m_gapStart = 0;
    qsizetype m_gapEnd = 0;
    qsizetype m_length = 0;
    qsizetype m_lineCount = 1;
    std::vector<Checkpoint> m_checkpoints;
};

} // namespace notes
