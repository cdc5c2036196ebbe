/*
 * Keeps pieces in text order as a treap whose nodes are indexes into one array, with index 0 for
 * no node. Lookups walk down from the root, adding up what lies to the left. Edits cut the tree
 * with split, rejoin it with merge and recompute sums on the way back up. They reserve nodes
 * first, because split holds references into the array while it may add to it.
 */
#include "text/piecetree.h"

#include <algorithm>

namespace text
{

PieceTree::PieceTree()
{
    m_nodes.emplace_back(); // node 0: "none", with sums of zero
}

quint32 PieceTree::nextPriority()
{
    // The state starts nonzero and each step is reversible, so it never reaches zero, where it
    // would stay and give every new node the same priority.
    m_random ^= m_random << 13;
    m_random ^= m_random >> 7;
    m_random ^= m_random << 17;
    return quint32(m_random >> 32);
}

void PieceTree::reserve(qsizetype count)
{
    // The free list is walked only as far as count. With 10 entries, 1 of them free, and count 3,
    // needed is 12.
    qsizetype free = 0;
    for (qint32 n = m_free; n != 0 && free < count; n = m_nodes[n].left)
        ++free;
    const size_t needed = m_nodes.size() + size_t(count - free);
    if (free < count && needed > m_nodes.capacity())
        m_nodes.reserve(std::max(needed, m_nodes.capacity() + m_nodes.capacity() / 2));
}

qint32 PieceTree::make(const Piece &piece)
{
    qint32 node = m_free;
    if (node != 0) {
        m_free = m_nodes[node].left;
        // The reset also clears left, which still links to the next free node and would hang the
        // free list under this one.
        m_nodes[node] = Node{};
    } else {
        node = qint32(m_nodes.size());
        m_nodes.emplace_back();
    }
    Node &n = m_nodes[node];
    n.piece = piece;
    n.priority = nextPriority();
    n.sum = {piece.units, piece.bytes, piece.lines};
    return node;
}

void PieceTree::release(qint32 node)
{
    if (node == 0)
        return;
    // Children go first, since left is about to become the free list's link.
    release(m_nodes[node].left);
    release(m_nodes[node].right);
    m_nodes[node].left = m_free;
    m_nodes[node].right = 0;
    m_free = node;
}

void PieceTree::update(qint32 node)
{
    Node &n = m_nodes[node];
    const Sum &l = sum(n.left);
    const Sum &r = sum(n.right);
    n.sum = {l.units + n.piece.units + r.units, l.bytes + n.piece.bytes + r.bytes,
             l.lines + n.piece.lines + r.lines};
}

PieceTree::Found PieceTree::seek(Measure by, qint64 target, Seam seam) const
{
    // On a seam (target == the measure up to a piece's start) the piece after
    // it is the one wanted, or with Seam::Before the piece before it.
    const auto within = [seam](qint64 target, qint64 extent) {
        return seam == Seam::After ? target < extent : target <= extent;
    };
    Found found;
    for (qint32 node = m_root; node != 0;) {
        const Node &n = m_nodes[node];
        const Sum &l = sum(n.left);
        if (within(target, measure(l.units, l.lines, by))) {
            node = n.left;
            continue;
        }
        target -= measure(l.units, l.lines, by);
        found.units += l.units;
        found.bytes += l.bytes;
        found.lines += l.lines;
        const Piece &p = n.piece;
        const qint64 here = measure(p.units, p.lines, by);
        if (within(target, here)) {
            found.node = node;
            return found;
        }
        target -= here;
        found.units += p.units;
        found.bytes += p.bytes;
        found.lines += p.lines;
        node = n.right;
    }
    return {};
}

PieceTree::Found PieceTree::pieceEndingAt(qint64 pos) const
{
    // With pieces of 5 and 3 units, pos 5 finds the first, while pos 6 lands in the second, which
    // ends at 8, and gives none.
    const Found found = seek(Measure::Units, pos, Seam::Before);
    if (found.node == 0 || found.units + piece(found.node).units != pos)
        return {}; // pos lies inside a piece
    return found;
}

// left and right may refer to child links inside m_nodes, so make must not move the array during
// the recursion: callers reserve a node for each split.
void PieceTree::split(qint32 node, qint64 pos, qint32 &left, qint32 &right, const Cutter &cut)
{
    if (node == 0) {
        left = right = 0;
        return;
    }
    const qint64 before = sum(m_nodes[node].left).units;
    const qint64 units = m_nodes[node].piece.units;
    if (pos <= before) {
        split(m_nodes[node].left, pos, left, m_nodes[node].left, cut);
        update(node);
        right = node;
    } else if (pos >= before + units) {
        split(m_nodes[node].right, pos - before - units, m_nodes[node].right, right, cut);
        update(node);
        left = node;
    } else {
        // The position lies inside this piece: it keeps the part before, and
        // a new node with the part after leads the right side.
        const auto [head, tail] = cut(m_nodes[node].piece, pos - before);
        // With 10 units in the left subtree, a piece of 6 and pos 13, head and tail get 3 units
        // each. The tail has a new priority, so merge has to find its place.
        const qint32 after = make(tail);
        m_nodes[node].piece = head;
        right = merge(after, m_nodes[node].right);
        m_nodes[node].right = 0;
        update(node);
        left = node;
    }
}

qint32 PieceTree::merge(qint32 left, qint32 right)
{
    if (left == 0)
        return right;
    if (right == 0)
        return left;
    // All of left precedes all of right, so only the order of priorities decides which root stays
    // on top.
    if (m_nodes[left].priority > m_nodes[right].priority) {
        m_nodes[left].right = merge(m_nodes[left].right, right);
        update(left);
        return left;
    }
    m_nodes[right].left = merge(left, m_nodes[right].left);
    update(right);
    return right;
}

// A tree of the pieces in order, in one pass (a Cartesian tree of their
// priorities), then its sums from the leaves up.
qint32 PieceTree::build(const std::vector<Piece> &pieces)
{
    std::vector<qint32> spine;
    for (const Piece &piece : pieces) {
        if (piece.bytes == 0)
            continue;
        const qint32 node = make(piece);
        qint32 last = 0;
        // The spine is the rightmost path from the root. For priorities 5, 9, 7, the 9 pops the 5
        // and takes it as left child, then the 7 becomes the right child of the 9.
        while (!spine.empty() && m_nodes[spine.back()].priority < m_nodes[node].priority) {
            last = spine.back();
            spine.pop_back();
        }
        m_nodes[node].left = last;
        if (!spine.empty())
            m_nodes[spine.back()].right = node;
        spine.push_back(node);
    }
    if (spine.empty())
        return 0;
    const std::function<void(qint32)> sums = [&](qint32 node) {
        if (node == 0)
            return;
        sums(m_nodes[node].left);
        sums(m_nodes[node].right);
        update(node);
    };
    sums(spine.front());
    return spine.front();
}

void PieceTree::assign(const std::vector<Piece> &pieces)
{
    m_nodes.resize(1);
    m_nodes.reserve(pieces.size() + 1);
    // The old list names entries that the resize dropped.
    m_free = 0;
    m_root = build(pieces);
}

void PieceTree::insert(qint64 pos, const std::vector<Piece> &pieces, const Cutter &cut)
{
    // One node for each piece, and one for the tail if the split cuts a piece.
    reserve(qsizetype(pieces.size()) + 1);
    // Everything that may need memory comes before the tree changes.
    const qint32 middle = build(pieces);
    qint32 left = 0;
    qint32 right = 0;
    split(m_root, pos, left, right, cut);
    m_root = merge(merge(left, middle), right);
}

void PieceTree::remove(qint64 pos, qint64 length, const Cutter &cut)
{
    reserve(2);
    qint32 left = 0;
    qint32 rest = 0;
    qint32 middle = 0;
    qint32 right = 0;
    split(m_root, pos, left, rest, cut);
    // Positions in rest count from pos, so the second cut is at length.
    split(rest, length, middle, right, cut);
    release(middle);
    m_root = merge(left, right);
}

void PieceTree::extend(qint64 endingAt, qint32 bytes, qint32 units, qint32 lines)
{
    // A piece must end at endingAt, as the walk has no stop at a missing node. With 4 units to the
    // left and a piece of 6, position 4 goes left, 10 is this piece, and 12 goes right as 2.
    const std::function<void(qint32, qint64)> grow = [&](qint32 node, qint64 pos) {
        Node &n = m_nodes[node];
        const qint64 before = sum(n.left).units;
        if (pos <= before) {
            grow(n.left, pos);
        } else if (pos == before + n.piece.units) {
            n.piece.bytes += bytes;
            n.piece.units += units;
            n.piece.lines += lines;
        } else {
            grow(n.right, pos - before - n.piece.units);
        }
        update(node);
    };
    grow(m_root, endingAt);
}

} // namespace text
