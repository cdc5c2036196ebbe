#include "journal/journalmerge.h"

#include "textio/textcodec.h"
#include "textio/utf8.h"

#include <QHash>

#include <git2.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <span>

namespace journal
{

namespace
{

constexpr qsizetype kHeaderLength = 14; // "v 2010-05-09 v"
constexpr qsizetype kCompareBlock = 64 * 1024;

bool isDigits(const char *p, int n)
{
    for (int i = 0; i < n; ++i)
        if (p[i] < '0' || p[i] > '9')
            return false;
    return true;
}

int number(const char *p, int n)
{
    int value = 0;
    for (int i = 0; i < n; ++i)
        value = value * 10 + (p[i] - '0');
    return value;
}

// The date of the header line starting at `at`, or an invalid date when the
// line is no header: exactly "v yyyy-MM-dd v", then a line break or the end.
QDate headerAt(QByteArrayView text, qsizetype at)
{
    if (text.size() - at < kHeaderLength)
        return {};
    const char *p = text.data() + at;
    if (p[0] != 'v' || p[1] != ' ' || p[6] != '-' || p[9] != '-' || p[12] != ' ' || p[13] != 'v' ||
        !isDigits(p + 2, 4) || !isDigits(p + 7, 2) || !isDigits(p + 10, 2))
        return {};
    const qsizetype end = at + kHeaderLength;
    if (end != text.size() && (text.size() - end < 2 || p[14] != '\r' || p[15] != '\n'))
        return {};
    return QDate(number(p + 2, 4), number(p + 7, 2), number(p + 10, 2));
}

bool startsLine(QByteArrayView text, qsizetype at)
{
    return at == 0 || text[at - 1] == '\n';
}

// Where the next line after the one holding `at` starts, or the end.
qsizetype nextLine(QByteArrayView text, qsizetype at)
{
    const void *lf = std::memchr(text.data() + at, '\n', size_t(text.size() - at));
    return lf ? static_cast<const char *>(lf) - text.data() + 1 : text.size();
}

qsizetype commonPrefix(QByteArrayView a, QByteArrayView b)
{
    const qsizetype n = qMin(a.size(), b.size());
    qsizetype at = 0;
    while (at + kCompareBlock <= n && std::memcmp(a.data() + at, b.data() + at, kCompareBlock) == 0)
        at += kCompareBlock;
    while (at < n && a[at] == b[at])
        ++at;
    return at;
}

// The bytes a and b end with alike, at most `limit`.
qsizetype commonSuffix(QByteArrayView a, QByteArrayView b, qsizetype limit)
{
    const char *ea = a.data() + a.size();
    const char *eb = b.data() + b.size();
    qsizetype n = 0;
    while (n + kCompareBlock <= limit &&
           std::memcmp(ea - n - kCompareBlock, eb - n - kCompareBlock, kCompareBlock) == 0)
        n += kCompareBlock;
    while (n < limit && ea[-n - 1] == eb[-n - 1])
        ++n;
    return n;
}

// The part of every version that differs: from `start` (the same in all) to
// each version's `end`; all versions hold the same bytes before start and
// after their end. Both ends are where a piece begins.
struct Region {
    qsizetype start = 0;
    std::vector<qsizetype> ends;
};

// versions[0] is the one whose pieces decide where the region may end.
Region differingRegion(const std::vector<QByteArrayView> &versions)
{
    const QByteArrayView first = versions[0];
    qsizetype shortest = first.size();
    qsizetype prefix = first.size();
    for (const QByteArrayView v : versions) {
        shortest = qMin(shortest, v.size());
        prefix = qMin(prefix, commonPrefix(first, v));
    }
    qsizetype suffix = shortest - prefix;
    for (const QByteArrayView v : versions)
        suffix = qMin(suffix, commonSuffix(first, v, suffix));

    // Back to the header at or above the prefix's end: everything before it
    // is the same in all versions, so it is a line start in all of them.
    qsizetype start = prefix;
    while (start > 0 && !(startsLine(first, start) && headerAt(first, start).isValid()))
        --start;

    // On to the first piece in the shared end whose line starts there in
    // every version: a header, or the very start (the text above the first
    // header that entries were added above).
    const qsizetype sharedFrom = first.size() - suffix;
    qsizetype end = sharedFrom;
    const auto startsLineInAll = [&](qsizetype at) {
        for (const QByteArrayView v : versions)
            if (!startsLine(v, v.size() - (first.size() - at)))
                return false;
        return true;
    };
    while (end < first.size()) {
        if (startsLine(first, end) && (end == 0 || headerAt(first, end).isValid()) &&
            (end > sharedFrom || startsLineInAll(end)))
            break;
        end = nextLine(first, end);
    }
    Region region;
    region.start = start;
    for (const QByteArrayView v : versions)
        region.ends.push_back(v.size() - (first.size() - end));
    return region;
}

// A piece with what the merge compares it by.
struct Piece {
    qsizetype offset = 0;
    qsizetype size = 0;
    QDate date;
    size_t hash = 0;
};

std::vector<Piece> piecesOf(QByteArrayView text, qsizetype from, qsizetype to)
{
    std::vector<Piece> pieces;
    for (const JournalPiece &p : splitJournal(text, from, to))
        pieces.push_back({p.offset, p.size, p.date, qHash(text.sliced(p.offset, p.size))});
    return pieces;
}

QByteArrayView bytesOf(QByteArrayView text, const Piece &piece)
{
    return text.sliced(piece.offset, piece.size);
}

bool samePiece(QByteArrayView a, const Piece &pa, QByteArrayView b, const Piece &pb)
{
    return pa.hash == pb.hash && bytesOf(a, pa) == bytesOf(b, pb);
}

void initLibgit2()
{
    static const int initialised = git_libgit2_init();
    Q_UNUSED(initialised);
}

bool alike(const Piece &a, const Piece &b)
{
    return a.hash == b.hash && a.size == b.size;
}

// Calls hunk(baseStart, baseCount, otherStart, otherCount) for every run of
// pieces that differs between two versions' pieces.
using HunkFn = std::function<void(int, int, int, int)>;

// The diff proper: libgit2's over one short line per piece (its hash and
// size). Its heuristics and its patience algorithm are well tried, and no
// line diff ever sees the text of a large journal.
void libgit2Diff(std::span<const Piece> base, std::span<const Piece> other, int baseAt, int otherAt,
                 const HunkFn &hunk)
{
    const auto lines = [](std::span<const Piece> pieces) {
        static constexpr char kHex[] = "0123456789abcdef";
        QByteArray out(qsizetype(pieces.size()) * 33, Qt::Uninitialized);
        char *p = out.data();
        for (const Piece &piece : pieces) {
            for (const quint64 word : {quint64(piece.hash), quint64(piece.size)})
                for (int shift = 60; shift >= 0; shift -= 4)
                    *p++ = kHex[(word >> shift) & 15];
            *p++ = '\n';
        }
        return out;
    };
    const QByteArray a = lines(base);
    const QByteArray b = lines(other);
    initLibgit2();
    git_diff_options options;
    git_diff_options_init(&options, GIT_DIFF_OPTIONS_VERSION);
    options.context_lines = 0;
    options.interhunk_lines = 0;
    options.flags = GIT_DIFF_FORCE_TEXT | GIT_DIFF_PATIENCE;
    struct Payload {
        const HunkFn *hunk;
        int baseAt, otherAt;
    } payload{&hunk, baseAt, otherAt};
    const auto onHunk = [](const git_diff_delta *, const git_diff_hunk *h, void *data) {
        // A run of no lines is placed after the line its start names.
        const int baseStart = h->old_lines == 0 ? h->old_start : h->old_start - 1;
        const int otherStart = h->new_lines == 0 ? h->new_start : h->new_start - 1;
        const Payload &p = *static_cast<Payload *>(data);
        (*p.hunk)(p.baseAt + baseStart, h->old_lines, p.otherAt + otherStart, h->new_lines);
        return 0;
    };
    git_diff_buffers(a.constData(), size_t(a.size()), nullptr, b.constData(), size_t(b.size()),
                     nullptr, &options, nullptr, nullptr, onHunk, nullptr, &payload);
}

// Pieces alike at either end need no diff. What is left, when large, is cut
// where a run of three pieces near the middle of one version stands alike
// near the same place in the other, and the halves are looked at the same
// way: a journal changed at the top and near the bottom is never handed
// whole to the diff. (A cut at the wrong one of several alike runs costs a
// longer diff, never a wrong one.)
void diffRange(const std::vector<Piece> &base, int b0, int b1, const std::vector<Piece> &other,
               int o0, int o1, const HunkFn &hunk)
{
    while (b0 < b1 && o0 < o1 && alike(base[size_t(b0)], other[size_t(o0)]))
        ++b0, ++o0;
    while (b0 < b1 && o0 < o1 && alike(base[size_t(b1 - 1)], other[size_t(o1 - 1)]))
        --b1, --o1;
    if (b0 == b1 && o0 == o1)
        return;
    if (b0 == b1 || o0 == o1) {
        hunk(b0, b1 - b0, o0, o1 - o0);
        return;
    }
    constexpr int kSmall = 256;
    constexpr int kReach = 64;
    if (b1 - b0 > kSmall && o1 - o0 > kSmall) {
        const int k = (o0 + o1) / 2;
        const int expected = b0 + int(qint64(k - o0) * (b1 - b0) / (o1 - o0));
        const auto runAt = [&](int j) {
            return j > b0 && j + 1 < b1 && alike(base[size_t(j)], other[size_t(k)]) &&
                   alike(base[size_t(j - 1)], other[size_t(k - 1)]) &&
                   alike(base[size_t(j + 1)], other[size_t(k + 1)]);
        };
        for (int step = 0; step <= 2 * kReach; ++step) {
            const int j = expected + (step % 2 ? -(step + 1) / 2 : step / 2);
            if (!runAt(j))
                continue;
            diffRange(base, b0, j, other, o0, k, hunk);
            diffRange(base, j + 1, b1, other, k + 1, o1, hunk);
            return;
        }
    }
    libgit2Diff(std::span(base).subspan(size_t(b0), size_t(b1 - b0)),
                std::span(other).subspan(size_t(o0), size_t(o1 - o0)), b0, o0, hunk);
}

// Unchanged pieces of two versions: calls hunk for every run of pieces that
// differs, in order.
void diffPieces(const std::vector<Piece> &base, int b0, int b1, const std::vector<Piece> &other,
                int o0, int o1, const HunkFn &hunk)
{
    diffRange(base, b0, b1, other, o0, o1, hunk);
}

// What one side did to each piece of the base, and what it added where.
struct SideChanges {
    std::vector<int> piece;               // per base piece: the side's piece, or -1 (removed)
    std::vector<bool> changed;            // per base piece: the side's piece differs
    std::vector<std::vector<int>> insert; // per base piece (and one past the end): added before it
};

qsizetype likeness(QByteArrayView a, QByteArrayView b)
{
    const qsizetype prefix = commonPrefix(a, b);
    return prefix + commonSuffix(a, b, qMin(a.size(), b.size()) - prefix);
}

// What a side did, from a diff of the base's pieces [b0, b1) with the side's
// [o0, o1); the pieces around them are the same.
SideChanges changesOf(QByteArrayView baseText, const std::vector<Piece> &base, size_t b0, size_t b1,
                      QByteArrayView text, const std::vector<Piece> &pieces, size_t o0, size_t o1)
{
    SideChanges side;
    side.piece.assign(base.size(), -1);
    side.changed.assign(base.size(), false);
    side.insert.resize(base.size() + 1);
    for (size_t k = 0; k < b0; ++k)
        side.piece[k] = int(k);
    for (size_t k = b1; k < base.size(); ++k)
        side.piece[k] = int(k - b1 + o1);
    int sameB = int(b0), sameO = int(o0); // pieces before a run of differing ones are the same
    const auto same = [&](int untilB) {
        for (; sameB < untilB; ++sameB)
            side.piece[size_t(sameB)] = sameO++;
    };
    diffPieces(base, int(b0), int(b1), pieces, int(o0), int(o1),
               [&](int b, int bCount, int o, int oCount) {
                   same(b);
                   // Within a run, a piece of the base and one of the side with the
                   // same date (pieces run newest first) are one entry changed; of
                   // several of that date the likest is it, those above it were added.
                   const int bEnd = b + bCount;
                   const int oEnd = o + oCount;
                   while (b < bEnd && o < oEnd) {
                       const QDate bd = base[size_t(b)].date;
                       const QDate od = pieces[size_t(o)].date;
                       if (bd == od) {
                           int best = o;
                           qsizetype bestLikeness = -1;
                           for (int k = o; k < oEnd && pieces[size_t(k)].date == bd; ++k) {
                               const qsizetype l = likeness(bytesOf(baseText, base[size_t(b)]),
                                                            bytesOf(text, pieces[size_t(k)]));
                               if (l > bestLikeness) {
                                   best = k;
                                   bestLikeness = l;
                               }
                           }
                           for (; o < best; ++o)
                               side.insert[size_t(b)].push_back(o);
                           side.changed[size_t(b)] = true;
                           side.piece[size_t(b++)] = o++;
                       } else if (!od.isValid() || (bd.isValid() && od > bd)) {
                           // Text above the first header, or a newer entry: added here.
                           side.insert[size_t(b)].push_back(o++);
                       } else {
                           ++b; // removed
                       }
                   }
                   for (; o < oEnd; ++o)
                       side.insert[size_t(bEnd)].push_back(o);
                   sameB = bEnd;
                   sameO = oEnd;
               });
    same(int(b1));
    return side;
}

// libgit2's three-way merge of one entry's text, or nothing where the two
// sides' changes overlap.
std::optional<QByteArray> mergeText(QByteArrayView base, QByteArrayView ours, QByteArrayView theirs)
{
    initLibgit2();
    const auto input = [](QByteArrayView bytes) {
        git_merge_file_input in;
        git_merge_file_input_init(&in, GIT_MERGE_FILE_INPUT_VERSION);
        in.ptr = bytes.data();
        in.size = size_t(bytes.size());
        return in;
    };
    const git_merge_file_input b = input(base), o = input(ours), t = input(theirs);
    git_merge_file_options options;
    git_merge_file_options_init(&options, GIT_MERGE_FILE_OPTIONS_VERSION);
    git_merge_file_result result{};
    std::optional<QByteArray> merged;
    if (git_merge_file(&result, &b, &o, &t, &options) == 0 && result.automergeable)
        merged = QByteArray(result.ptr, qsizetype(result.len));
    git_merge_file_result_free(&result);
    return merged;
}

// The merged region: pieces of ours kept where they stand, and new bytes.
struct Output {
    int ours = -1; // a piece of ours, or -1 for `bytes`
    QByteArray bytes;
};

// A piece at the very end of its version may lack its last line break (a
// journal edited by hand): where the merge puts anything after it, the break
// goes in, or its last line and the next one would run together. textFollows:
// ours goes on after the merged region.
void keepLinesApart(std::vector<Output> &output, QByteArrayView ours,
                    const std::vector<Piece> &oursPieces, bool textFollows)
{
    const auto bytes = [&](const Output &out) {
        return out.ours < 0 ? QByteArrayView(out.bytes)
                            : bytesOf(ours, oursPieces[size_t(out.ours)]);
    };
    bool follows = textFollows; // something stands after output[k]
    for (size_t k = output.size(); k-- > 0;) {
        const QByteArrayView piece = bytes(output[k]);
        if (piece.isEmpty())
            continue;
        if (follows && !piece.endsWith('\n')) {
            if (output[k].ours < 0)
                output[k].bytes += "\r\n";
            else
                output.insert(output.begin() + qsizetype(k) + 1, Output{-1, "\r\n"});
        }
        follows = true;
    }
}

qsizetype lineStartBefore(QByteArrayView text, qsizetype at)
{
    while (at > 0 && text[at - 1] != '\n')
        --at;
    return at;
}

// Turns the merged region into edits of our text, each as small as whole
// lines allow (the caret in an entry the other side changed elsewhere stays).
MergeResult editsOf(QByteArrayView ours, const std::vector<Piece> &oursPieces,
                    qsizetype regionStart, qsizetype regionEnd, const std::vector<Output> &output)
{
    struct ByteEdit {
        qsizetype at, removed;
        QByteArray inserted;
    };
    std::vector<ByteEdit> byteEdits;
    qsizetype cursor = regionStart;
    QByteArray pending;
    const auto flush = [&](qsizetype until) {
        if (until > cursor || !pending.isEmpty())
            byteEdits.push_back({cursor, until - cursor, pending});
        pending.clear();
    };
    for (const Output &out : output) {
        if (out.ours < 0) {
            pending += out.bytes;
            continue;
        }
        const Piece &piece = oursPieces[size_t(out.ours)];
        flush(piece.offset);
        cursor = piece.offset + piece.size;
    }
    flush(regionEnd);

    MergeResult result;
    qsizetype counted = 0; // bytes of ours counted into units
    qsizetype units = 0;
    for (ByteEdit &e : byteEdits) {
        // Lines both the removed and the inserted text begin or end with stay.
        const QByteArrayView removed = ours.sliced(e.at, e.removed);
        qsizetype head = lineStartBefore(removed, commonPrefix(removed, e.inserted));
        const qsizetype tailLimit = qMin(removed.size(), e.inserted.size()) - head;
        qsizetype tail = commonSuffix(removed, e.inserted, tailLimit);
        while (tail > 0 && !(startsLine(removed, removed.size() - tail) &&
                             startsLine(e.inserted, e.inserted.size() - tail)))
            --tail;
        const qsizetype at = e.at + head;
        const qsizetype removedBytes = e.removed - head - tail;
        const QByteArrayView inserted =
            QByteArrayView(e.inserted).sliced(head, e.inserted.size() - head - tail);
        if (removedBytes == 0 && inserted.isEmpty())
            continue;
        units += textio::utf16Length(ours.data() + counted, at - counted);
        counted = at;
        MergeEdit edit;
        edit.position = units;
        edit.removed = textio::utf16Length(ours.data() + at, removedBytes);
        edit.inserted.resize(textio::utf16Length(inserted.data(), inserted.size()));
        textio::decodeUtf8(inserted.data(), inserted.size(), edit.inserted.data(),
                           edit.inserted.size());
        result.edits.push_back(std::move(edit));
    }
    std::reverse(result.edits.begin(), result.edits.end());
    return result;
}

} // namespace

QByteArray journalBytes(const text::TextBuffer &text)
{
    QByteArray bytes;
    bytes.reserve(text.byteLength());
    text.forEachByteRun([&](const char *run, qsizetype size) { bytes.append(run, size); });
    return bytes;
}

QByteArray journalBytes(const text::TextSnapshot &text)
{
    QByteArray bytes;
    bytes.reserve(text.byteLength());
    text.forEachByteRun([&](const char *run, qsizetype size) { bytes.append(run, size); });
    return bytes;
}

QByteArray journalBytesOfFile(const QByteArray &fileBytes)
{
    textio::Utf8Scanner scanner;
    scanner.scan(fileBytes.constData(), fileBytes.size());
    const bool hasBom = fileBytes.startsWith("\xEF\xBB\xBF");
    if (scanner.finish() && !hasBom)
        return fileBytes;
    // UTF-8 with other line breaks or a byte-order mark (a journal kept by
    // another editor) needs its line breaks only; the rest is decoded.
    const QByteArrayView body = QByteArrayView(fileBytes).sliced(hasBom ? 3 : 0);
    if (body.isValidUtf8())
        return textio::normalizeLineBreaksUtf8(body);
    return textio::encodeText(textio::normalizeLineBreaks(textio::decodeText(fileBytes)));
}

std::vector<JournalPiece> splitJournal(QByteArrayView journal, qsizetype from, qsizetype to)
{
    if (to < 0)
        to = journal.size();
    const QByteArrayView text = journal.first(to);
    std::vector<JournalPiece> pieces;
    qsizetype pieceStart = from;
    QDate pieceDate;
    const auto found = [&](qsizetype line) {
        const QDate date = headerAt(text, line);
        if (!date.isValid())
            return;
        if (line > pieceStart)
            pieces.push_back({pieceStart, line - pieceStart, pieceDate});
        pieceStart = line;
        pieceDate = date;
    };
    if (from < to)
        found(from);
    // Only lines that begin "v " can be headers: memmem finds them without
    // a look at every line (most of a journal's lines are empty).
    for (qsizetype at = from; at < to;) {
        const void *hit = ::memmem(text.data() + at, size_t(to - at), "\nv ", 3);
        if (!hit)
            break;
        const qsizetype line = static_cast<const char *>(hit) - text.data() + 1;
        found(line);
        at = line;
    }
    if (to > pieceStart)
        pieces.push_back({pieceStart, to - pieceStart, pieceDate});
    return pieces;
}

MergeResult mergeJournals(QByteArrayView base, QByteArrayView ours, QByteArrayView theirs)
{
    if (ours == theirs || (theirs.isEmpty() && !base.isEmpty())) {
        MergeResult kept;
        kept.sameAsTheirs = ours == theirs;
        kept.conflict = !kept.sameAsTheirs;
        return kept;
    }
    // Each side's changes since the base; what lies between the two is the
    // same in all three and is passed by as one piece.
    const Region ourRegion = differingRegion({base, ours});
    const Region theirRegion = differingRegion({base, theirs});
    const Region &upper = ourRegion.start <= theirRegion.start ? ourRegion : theirRegion;
    const Region &lower = &upper == &ourRegion ? theirRegion : ourRegion;
    std::vector<Piece> b;
    if (upper.ends[0] < lower.start) {
        b = piecesOf(base, upper.start, upper.ends[0]);
        b.push_back({upper.ends[0], lower.start - upper.ends[0], headerAt(base, upper.ends[0]), 0});
        const std::vector<Piece> below = piecesOf(base, lower.start, lower.ends[0]);
        b.insert(b.end(), below.begin(), below.end());
    } else {
        b = piecesOf(base, upper.start, qMax(upper.ends[0], lower.ends[0]));
    }
    const qsizetype from = upper.start;
    const qsizetype to = b.empty() ? from : b.back().offset + b.back().size;
    // A side's pieces: its own where it changed, the base's elsewhere.
    struct Side {
        std::vector<Piece> pieces;
        size_t b0, b1, o0, o1;
    };
    const auto sideOf = [&](QByteArrayView text, const Region &r) {
        Side side;
        const auto at = [&](qsizetype offset) {
            return size_t(
                std::lower_bound(b.begin(), b.end(), offset,
                                 [](const Piece &p, qsizetype o) { return p.offset < o; }) -
                b.begin());
        };
        side.b0 = at(r.start);
        side.b1 = at(r.ends[0]);
        side.pieces.assign(b.begin(), b.begin() + qsizetype(side.b0));
        side.o0 = side.pieces.size();
        const std::vector<Piece> own = piecesOf(text, r.start, r.ends[1]);
        side.pieces.insert(side.pieces.end(), own.begin(), own.end());
        side.o1 = side.pieces.size();
        for (size_t k = side.b1; k < b.size(); ++k) {
            Piece p = b[k];
            p.offset += text.size() - base.size();
            side.pieces.push_back(p);
        }
        return side;
    };
    const Side ourPieces = sideOf(ours, ourRegion);
    const Side theirPieces = sideOf(theirs, theirRegion);
    const std::vector<Piece> &o = ourPieces.pieces;
    const std::vector<Piece> &t = theirPieces.pieces;
    const SideChanges ourSide =
        changesOf(base, b, ourPieces.b0, ourPieces.b1, ours, o, ourPieces.o0, ourPieces.o1);
    const SideChanges theirSide = changesOf(base, b, theirPieces.b0, theirPieces.b1, theirs, t,
                                            theirPieces.o0, theirPieces.o1);

    std::vector<Output> output;
    QList<QDate> conflicts;
    int added = 0;
    const auto takeOurs = [&](int piece) { output.push_back({piece, {}}); };
    const auto takeTheirs = [&](int piece) {
        output.push_back({-1, bytesOf(theirs, t[size_t(piece)]).toByteArray()});
    };
    for (size_t at = 0; at <= b.size(); ++at) {
        // Added on both sides here: theirs that ours did not add too go in
        // by date, newest first, ours first within one day.
        const std::vector<int> &ourNew = ourSide.insert[at];
        std::vector<int> theirNew;
        for (const int k : theirSide.insert[at]) {
            const bool alsoOurs = std::any_of(ourNew.begin(), ourNew.end(), [&](int j) {
                return samePiece(ours, o[size_t(j)], theirs, t[size_t(k)]);
            });
            if (!alsoOurs)
                theirNew.push_back(k);
        }
        added += int(theirNew.size());
        size_t i = 0, j = 0;
        const auto newer = [](QDate a, QDate than) {
            return !than.isValid() ? false : !a.isValid() || a >= than;
        };
        while (i < ourNew.size() || j < theirNew.size()) {
            if (j == theirNew.size() || (i < ourNew.size() && newer(o[size_t(ourNew[i])].date,
                                                                    t[size_t(theirNew[j])].date)))
                takeOurs(ourNew[i++]);
            else
                takeTheirs(theirNew[j++]);
        }
        if (at == b.size())
            break;

        const int op = ourSide.piece[at];
        const int tp = theirSide.piece[at];
        const bool ourEdit = ourSide.changed[at];
        const bool theirEdit = theirSide.changed[at];
        if (op < 0 && tp < 0) {
            // Removed on both sides.
        } else if (tp < 0) {
            // Removed there: it goes unless ours changed it meanwhile.
            if (ourEdit) {
                conflicts.append(b[at].date);
                takeOurs(op);
            }
        } else if (op < 0) {
            if (theirEdit)
                conflicts.append(b[at].date);
        } else if (!theirEdit) {
            takeOurs(op);
        } else if (!ourEdit) {
            takeTheirs(tp);
        } else if (samePiece(ours, o[size_t(op)], theirs, t[size_t(tp)])) {
            takeOurs(op);
        } else if (std::optional<QByteArray> merged =
                       mergeText(bytesOf(base, b[at]), bytesOf(ours, o[size_t(op)]),
                                 bytesOf(theirs, t[size_t(tp)]))) {
            output.push_back({-1, *merged});
        } else {
            conflicts.append(b[at].date);
            takeOurs(op);
        }
    }
    const qsizetype oursEnd = ours.size() - (base.size() - to);
    keepLinesApart(output, ours, o, oursEnd < ours.size());
    MergeResult result = editsOf(ours, o, from, oursEnd, output);
    result.conflicts = conflicts;
    result.conflict = !conflicts.isEmpty();
    result.entriesAdded = added;
    if (!result.conflict) {
        QByteArray merged;
        for (const Output &out : output)
            merged += out.ours < 0 ? QByteArrayView(out.bytes) : bytesOf(ours, o[size_t(out.ours)]);
        const qsizetype theirEnd = theirs.size() - (base.size() - to);
        result.sameAsTheirs = merged == theirs.sliced(from, theirEnd - from);
    }
    return result;
}

MergeResult mergeMissingEntries(QByteArrayView ours, QByteArrayView other)
{
    const Region region = differingRegion({ours, other});
    const std::vector<Piece> o = piecesOf(ours, region.start, region.ends[0]);
    const std::vector<Piece> t = piecesOf(other, region.start, region.ends[1]);
    // The last piece of either version may lack its line break: it is
    // compared as if it had one, so a copy that only added one below still
    // holds the journal's last entry.
    const auto unended = [](QByteArrayView text, const Piece &piece) {
        return piece.size > 0 && piece.offset + piece.size == text.size() && !text.endsWith('\n');
    };
    const auto keyOf = [&](QByteArrayView text, const Piece &piece) {
        return unended(text, piece)
                   ? qHash(QByteArrayView(bytesOf(text, piece).toByteArray() + "\r\n"))
                   : piece.hash;
    };
    const auto sameText = [&](const Piece &ourPiece, const Piece &otherPiece) {
        const bool ourUnended = unended(ours, ourPiece);
        if (ourUnended == unended(other, otherPiece))
            return bytesOf(ours, ourPiece) == bytesOf(other, otherPiece);
        const QByteArrayView shorter =
            ourUnended ? bytesOf(ours, ourPiece) : bytesOf(other, otherPiece);
        const QByteArrayView longer =
            ourUnended ? bytesOf(other, otherPiece) : bytesOf(ours, ourPiece);
        return longer.size() == shorter.size() + 2 && longer.startsWith(shorter) &&
               longer.endsWith("\r\n");
    };
    QMultiHash<size_t, int> held; // ours by hash
    for (size_t k = 0; k < o.size(); ++k)
        held.insert(keyOf(ours, o[k]), int(k));
    const auto isHeld = [&](const Piece &piece) {
        const size_t key = keyOf(other, piece);
        for (auto it = held.constFind(key); it != held.cend() && it.key() == key; ++it)
            if (sameText(o[size_t(*it)], piece))
                return true;
        return false;
    };
    // Each missing entry goes above the first of ours that is older (so
    // below ours of its own day); text above the first header goes on top.
    std::vector<std::vector<int>> before(o.size() + 1);
    int added = 0;
    for (size_t k = 0; k < t.size(); ++k) {
        if (isHeld(t[k]))
            continue;
        size_t at = 0;
        if (t[k].date.isValid())
            while (at < o.size() && !(o[at].date.isValid() && o[at].date < t[k].date))
                ++at;
        before[at].push_back(int(k));
        ++added;
    }
    std::vector<Output> output;
    for (size_t at = 0; at <= o.size(); ++at) {
        for (const int k : before[at])
            output.push_back({-1, bytesOf(other, t[size_t(k)]).toByteArray()});
        if (at < o.size())
            output.push_back({int(at), {}});
    }
    keepLinesApart(output, ours, o, region.ends[0] < ours.size());
    MergeResult result = editsOf(ours, o, region.start, region.ends[0], output);
    result.entriesAdded = added;
    result.sameAsTheirs = added == 0 && ours == other;
    return result;
}

void applyMerge(text::TextBuffer &text, const MergeResult &merge)
{
    for (const MergeEdit &edit : merge.edits) {
        text.remove(edit.position, edit.removed);
        text.insert(edit.position, edit.inserted);
    }
}

} // namespace journal
