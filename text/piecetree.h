#pragma once

#include <QtGlobal>

#include <functional>
#include <utility>
#include <vector>

namespace text
{

// A run of the text's bytes in one of its two buffers, with what it holds.
struct Piece {
    qint64 offset = 0; // where it starts in its buffer
    qint32 bytes = 0;
    qint32 units = 0;   // UTF-16 code units
    qint32 lines = 0;   // line feeds
    bool added = false; // in the buffer of added text, else in the loaded one
};

// The text's pieces in order, in a balanced tree (a treap) whose every node
// knows the sums of its subtree: finding the piece of a position or of a line,
// and cutting or joining the sequence there, cost O(log n) for n pieces.
//
// A tree of our own: the usual libraries hold keyed maps, and this one is keyed
// by sums. Nodes live in one array, so their memory is reserved before an
// edit starts and no edit can fail half way.
class PieceTree
{
public:
    struct Found {
        qint32 node = 0;  // 0: none
        qint64 units = 0; // code units before the piece
        qint64 bytes = 0; // bytes before it
        qint64 lines = 0; // line feeds before it
    };
    // Cuts a piece at a code unit offset within it (never inside a sequence)
    // into the part before and the part after.
    using Cutter = std::function<std::pair<Piece, Piece>(const Piece &, qint64 units)>;

    PieceTree();

    qint64 units() const { return sum(m_root).units; }
    qint64 bytes() const { return sum(m_root).bytes; }
    qint64 lines() const { return sum(m_root).lines; }

    const Piece &piece(qint32 node) const { return m_nodes[node].piece; }

    // What a position counts: code units or line feeds.
    enum class Measure { Units, Lines };
    // Which piece a position on the seam between two pieces belongs to.
    enum class Seam { After, Before };
    // The one walk down the tree that every lookup is: the piece within which
    // `target` falls when counted by `by`, or node 0 past the end.
    Found seek(Measure by, qint64 target, Seam seam = Seam::After) const;

    // The piece holding code unit pos (pos < units()), or node 0.
    Found findUnit(qint64 pos) const { return seek(Measure::Units, pos); }
    // The piece holding line feed number `index` (0 first), or node 0.
    Found findLineFeed(qint64 index) const { return seek(Measure::Lines, index); }
    // The piece that ends at pos (0 < pos <= units()), or node 0.
    Found pieceEndingAt(qint64 pos) const;

    // The whole text replaced by these pieces.
    void assign(const std::vector<Piece> &pieces);
    // Room for `count` more nodes, so the edits that need no more cannot fail.
    void reserve(qsizetype count);
    // Puts pieces in at pos; pos must fall between two code points.
    void insert(qint64 pos, const std::vector<Piece> &pieces, const Cutter &cut);
    // Removes [pos, pos + length); both ends must fall between code points.
    void remove(qint64 pos, qint64 length, const Cutter &cut);
    // The piece of a node grew at its end, by bytes of the buffer that
    // follow it directly.
    void extend(qint64 endingAt, qint32 bytes, qint32 units, qint32 lines);

private:
    struct Sum {
        qint64 units = 0;
        qint64 bytes = 0;
        qint64 lines = 0;
    };
    struct Node {
        Piece piece;
        Sum sum;
        qint32 left = 0;
        qint32 right = 0;
        quint32 priority = 0;
    };

    const Sum &sum(qint32 node) const { return m_nodes[node].sum; }
    static qint64 measure(qint64 units, qint64 lines, Measure by)
    {
        return by == Measure::Units ? units : lines;
    }
    qint32 make(const Piece &piece);
    void release(qint32 node);
    void update(qint32 node);
    void split(qint32 node, qint64 pos, qint32 &left, qint32 &right, const Cutter &cut);
    qint32 merge(qint32 left, qint32 right);
    qint32 build(const std::vector<Piece> &pieces);
    quint32 nextPriority();

    std::vector<Node> m_nodes; // node 0 stands for "none"
    qint32 m_free = 0;         // released nodes, linked through `left`
    qint32 m_root = 0;
    quint64 m_random = 0x9E3779B97F4A7C15ull;
};

} // namespace text
