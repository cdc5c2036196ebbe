#pragma once

#include "text/piecetree.h"
#include "text/textstorage.h"
#include "textio/textcodec.h"
#include "textio/utf8.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace text
{

// A part of the text as it was when taken: the pieces' bytes never change, so
// holding the pieces (and the buffers they lie in) is a copy that costs
// nothing until its text is asked for.
class TextSnapshot
{
public:
    qsizetype length() const { return m_length; }
    // The text's size in (the text's extended) UTF-8.
    qint64 byteLength() const
    {
        qint64 bytes = 0;
        for (const Piece &piece : m_pieces)
            bytes += piece.bytes;
        return bytes;
    }
    // Calls f(const char *, qsizetype) for the text's bytes in order.
    template <typename F> void forEachByteRun(F &&f) const
    {
        for (const Piece &piece : m_pieces)
            f((piece.added ? m_added : m_loaded)->data() + piece.offset, qsizetype(piece.bytes));
    }
    // Calls f(QStringView) for the text in order, in pieces valid during
    // their call only.
    template <typename F> void forEachPiece(F &&f) const
    {
        QString run;
        for (const Piece &piece : m_pieces) {
            const auto &buffer = piece.added ? m_added : m_loaded;
            run.resize(piece.units);
            textio::decodeUtf8(buffer->data() + piece.offset, piece.bytes, run.data(), piece.units);
            f(QStringView(run));
        }
    }

private:
    friend class TextBuffer;
    std::shared_ptr<const TextStorage> m_loaded;
    std::shared_ptr<const TextStorage> m_added;
    std::vector<Piece> m_pieces;
    qsizetype m_length = 0;
};

// The journal's text, held once, for journals of any size.
//
// The text is kept as the journal's own UTF-8 bytes (textio/utf8.h): a 1 GB
// journal takes 1 GB, is ready as soon as its bytes are read and checked,
// and is saved from the same bytes. Edits never move the loaded bytes: the
// text is a sequence of pieces of the loaded bytes and of an append-only
// buffer of added bytes (a piece table), kept in a tree with the sums of
// bytes, code units and lines (PieceTree), so finding a position or a line
// and editing anywhere cost O(log n) plus a scan of at most one piece of
// kPieceBytes.
//
// Positions are UTF-16 code units, as everything above the text counts them.
// Line breaks are stored as CR LF, so positions count them as two, exactly
// as the journal is stored on disk. Every CR is followed by LF and every LF
// follows a CR.
class TextBuffer
{
public:
    // The longest piece: loaded bytes are cut into pieces of this size, which
    // bounds every scan inside one piece.
    static constexpr qsizetype kPieceBytes = 64 * 1024;

    TextBuffer();
    // Text with any line breaks; they are stored as CR LF.
    explicit TextBuffer(QStringView text);
    TextBuffer(TextBuffer &&) noexcept;
    TextBuffer &operator=(TextBuffer &&) noexcept;
    ~TextBuffer();

    qsizetype length() const { return m_pieces.units(); }
    qsizetype lineCount() const { return m_pieces.lines() + 1; }
    // The text's size in UTF-8.
    qint64 byteLength() const { return m_pieces.bytes(); }

    // First position of a line (0-based).
    qsizetype lineStart(qsizetype line) const;
    // Position of a line's CR, or the end of the text for the last line.
    qsizetype lineEnd(qsizetype line) const;
    // The line a position lies in (a position on a line's CR or LF belongs to it).
    qsizetype lineOf(qsizetype pos) const;

    QChar at(qsizetype pos) const;
    QString mid(qsizetype pos, qsizetype length) const;
    QString lineText(qsizetype line) const;
    QString toString() const { return mid(0, length()); }

    // Calls f(QStringView) for the text of [from, to) in order, in pieces.
    // A piece is valid during its call only.
    template <typename F> void forEachPiece(qsizetype from, qsizetype to, F &&f) const
    {
        from = qMax<qsizetype>(from, 0);
        to = qMin(to, length());
        while (from < to)
            f(nextRun(from, to));
    }

    // [from, to) as it is now, without copying its text. from and to must
    // not fall between the halves of a surrogate pair.
    TextSnapshot snapshot(qsizetype from, qsizetype to) const;
    // The whole text as it is now, for another thread to read while this
    // text goes on changing: the added bytes it uses are copied (they move
    // when the added buffer grows), the loaded ones are shared (they never
    // change).
    TextSnapshot snapshotForThread() const;

    // Calls f(const char *, qsizetype) for the bytes of the whole text in order.
    template <typename F> void forEachByteRun(F &&f) const
    {
        for (qsizetype pos = 0; pos < length();) {
            const PieceTree::Found found = m_pieces.findUnit(pos);
            const Piece &piece = m_pieces.piece(found.node);
            f(bytesOf(piece), qsizetype(piece.bytes));
            pos = found.units + piece.units;
        }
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

    // Loading text that must be converted (UTF-16 decoded from another
    // encoding): begin with the most code units the pieces can hold together,
    // append the pieces in order (line breaks of any kind, made CR LF on the
    // way), then finish.
    void beginLoad(qsizetype maxLength);
    void appendLoaded(QStringView piece);
    void finishLoad();

    // Loading bytes as they are: bytes that textio::Utf8Scanner found to be
    // UTF-8 with CR LF line breaks, with the scanner's counts of its blocks.
    void adoptUtf8(TextStorage &&bytes, qsizetype size,
                   const std::vector<textio::Utf8Scanner::Block> &blocks);

    // Loaded bytes mapped from their file may be lost: another program may
    // change or cut short the file past its lease
    // (textio::LeasedMapping::keptAfterLoss) while this process is stopped.
    // onLoss is then called, on another thread, and mendLoadedBytes() puts
    // the text right: every piece whose bytes are no longer what it counted
    // becomes U+FFFD, one for each of its code units, so every position
    // stays where it was. Returns whether the text changed. Throws
    // std::bad_alloc, the text unchanged, when memory runs out.
    void setOnLoss(std::function<void()> onLoss) { m_loaded->setOnLoss(std::move(onLoss)); }
    bool mendLoadedBytes();
    // Whether the text lost some of its loaded bytes (found by mendLoadedBytes).
    bool lostLoadedBytes() const { return m_lostLoaded; }

private:
    const char *bytesOf(const Piece &piece) const
    {
        return (piece.added ? m_added : m_loaded)->data() + piece.offset;
    }
    // Where a code unit offset inside a piece lies in its bytes.
    qsizetype byteOffsetIn(const Piece &piece, qsizetype units, bool *insidePair) const;
    std::pair<Piece, Piece> cut(const Piece &piece, qint64 units) const;
    PieceTree::Cutter cutter() const;
    // A piece of `bytes` bytes of the added buffer from offset on.
    Piece addedPiece(qsizetype offset, qsizetype bytes) const;
    std::vector<Piece> piecesOf(bool added, qsizetype from, qsizetype to) const;
    // Whether bytes are UTF-8 with whole CR LF pairs, and how many code
    // units and line feeds they hold.
    static std::optional<std::pair<qint64, qint64>> countWhole(const char *bytes, qsizetype size);
    // What stands for a loaded piece whose bytes from `kept` on are lost
    // (or all of it): the part before that still holds what it counted,
    // then U+FFFD for the rest of its code units.
    std::vector<Piece> mendedPiece(const Piece &piece, qsizetype kept) const;
    void splitPairAt(qsizetype pos);
    void ensureAddedRoom(qsizetype bytes);
    // The text of [from, to) from its piece at from on, as far as one piece
    // goes; from moves past it.
    QStringView nextRun(qsizetype &from, qsizetype to) const;
    // The decoded text of a piece that is not all ASCII, kept for the next call.
    const QString &decoded(const PieceTree::Found &found) const;
    void changed() { ++m_version; }
    // find for a text that begins with a surrogate, on the decoded text.
    template <typename Accept>
    qsizetype findDecoded(QStringView what, qsizetype from, qsizetype to, Qt::CaseSensitivity cs,
                          const Accept &accept) const;

    // Shared with snapshots, which may outlive this text.
    std::shared_ptr<TextStorage> m_loaded = std::make_shared<TextStorage>();
    qsizetype m_loadedSize = 0;
    std::shared_ptr<TextStorage> m_added = std::make_shared<TextStorage>();
    qsizetype m_addedSize = 0;
    PieceTree m_pieces;
    textio::LineBreakNormalizer m_loadNormalizer;
    qsizetype m_replacements = -1;        // U+FFFD in the added buffer from here (-1: none yet)
    std::optional<qsizetype> m_mendedFor; // the bytes kept when the text was last mended
    bool m_lostLoaded = false;

    // The last piece decoded, while the text is unchanged.
    mutable quint64 m_version = 0;
    mutable quint64 m_decodedVersion = ~quint64(0);
    mutable qint32 m_decodedNode = 0;
    mutable QString m_decoded;
    mutable QString m_run; // what nextRun returned last
};

} // namespace text
