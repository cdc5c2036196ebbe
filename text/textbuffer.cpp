#include "text/textbuffer.h"

#include "text/firstbytes.h"
#include "text/wordrule.h"

#include <algorithm>
#include <cstring>

namespace text
{

namespace
{

constexpr qsizetype kMinimumAddedRoom = 64 * 1024;

bool isAscii(const Piece &piece)
{
    // Every other sequence takes more bytes than code units.
    return piece.bytes == piece.units;
}

} // namespace

TextBuffer::TextBuffer() = default;

TextBuffer::TextBuffer(QStringView text)
{
    beginLoad(text.size());
    appendLoaded(text);
    finishLoad();
}

TextBuffer::TextBuffer(TextBuffer &&) noexcept = default;
TextBuffer &TextBuffer::operator=(TextBuffer &&) noexcept = default;
TextBuffer::~TextBuffer() = default;

// ---- pieces ------------------------------------------------------------------------------

qsizetype TextBuffer::byteOffsetIn(const Piece &piece, qsizetype units, bool *insidePair) const
{
    if (isAscii(piece)) {
        *insidePair = false;
        return units;
    }
    return textio::byteOffsetOf(bytesOf(piece), piece.bytes, units, insidePair);
}

std::pair<Piece, Piece> TextBuffer::cut(const Piece &piece, qint64 units) const
{
    bool insidePair = false;
    const qsizetype at = byteOffsetIn(piece, units, &insidePair);
    Piece head = piece;
    head.bytes = qint32(at);
    head.units = qint32(units);
    head.lines = qint32(textio::countByte(bytesOf(piece), at, '\n'));
    Piece tail = piece;
    tail.offset += at;
    tail.bytes -= head.bytes;
    tail.units -= head.units;
    tail.lines -= head.lines;
    return {head, tail};
}

PieceTree::Cutter TextBuffer::cutter() const
{
    return [this](const Piece &piece, qint64 units) { return cut(piece, units); };
}

// Bytes of one buffer as pieces of about kPieceBytes, cut between code points
// and never between a CR and its LF.
std::vector<Piece> TextBuffer::piecesOf(bool added, qsizetype from, qsizetype to) const
{
    const char *base = (added ? m_added : m_loaded)->data();
    std::vector<Piece> pieces;
    pieces.reserve(size_t((to - from) / kPieceBytes + 1));
    while (from < to) {
        qsizetype end = qMin(to, from + kPieceBytes);
        while (end < to && textio::isContinuationByte(base[end]))
            ++end;
        if (end < to && base[end] == '\n')
            ++end;
        Piece piece;
        piece.offset = from;
        piece.bytes = qint32(end - from);
        piece.units = qint32(textio::utf16Length(base + from, end - from));
        piece.lines = qint32(textio::countByte(base + from, end - from, '\n'));
        piece.added = added;
        pieces.push_back(piece);
        from = end;
    }
    return pieces;
}

Piece TextBuffer::addedPiece(qsizetype offset, qsizetype bytes) const
{
    return piecesOf(true, offset, offset + bytes).front();
}

const QString &TextBuffer::decoded(const PieceTree::Found &found) const
{
    if (m_decodedVersion != m_version || m_decodedNode != found.node) {
        const Piece &piece = m_pieces.piece(found.node);
        m_decoded.resize(piece.units);
        textio::decodeUtf8(bytesOf(piece), piece.bytes, m_decoded.data(), piece.units);
        m_decodedVersion = m_version;
        m_decodedNode = found.node;
    }
    return m_decoded;
}

QStringView TextBuffer::nextRun(qsizetype &from, qsizetype to) const
{
    const PieceTree::Found found = m_pieces.findUnit(from);
    const Piece &piece = m_pieces.piece(found.node);
    const qsizetype offset = from - found.units;
    const qsizetype n = qMin(to - from, qsizetype(piece.units) - offset);
    from += n;
    if (!isAscii(piece))
        return QStringView(decoded(found)).sliced(offset, n);
    m_run.resize(n);
    const auto *bytes = reinterpret_cast<const unsigned char *>(bytesOf(piece)) + offset;
    char16_t *out = reinterpret_cast<char16_t *>(m_run.data());
    for (qsizetype i = 0; i < n; ++i)
        out[i] = bytes[i];
    return m_run;
}

TextSnapshot TextBuffer::snapshotForThread() const
{
    TextSnapshot snapshot = this->snapshot(0, length());
    auto added = std::make_shared<TextStorage>();
    if (m_addedSize > 0) {
        added->reset(m_addedSize);
        std::memcpy(added->data(), m_added->data(), size_t(m_addedSize));
    }
    snapshot.m_added = std::move(added);
    return snapshot;
}

TextSnapshot TextBuffer::snapshot(qsizetype from, qsizetype to) const
{
    from = std::clamp<qsizetype>(from, 0, length());
    to = std::clamp<qsizetype>(to, from, length());
    TextSnapshot snapshot;
    snapshot.m_loaded = m_loaded;
    snapshot.m_added = m_added;
    snapshot.m_length = to - from;
    while (from < to) {
        const PieceTree::Found found = m_pieces.findUnit(from);
        Piece piece = m_pieces.piece(found.node);
        if (found.units + piece.units > to)
            piece = cut(piece, to - found.units).first;
        if (from > found.units)
            piece = cut(piece, from - found.units).second;
        snapshot.m_pieces.push_back(piece);
        from = found.units + m_pieces.piece(found.node).units;
    }
    return snapshot;
}

// ---- reading -------------------------------------------------------------------------------

QChar TextBuffer::at(qsizetype pos) const
{
    const PieceTree::Found found = m_pieces.findUnit(pos);
    if (found.node == 0)
        return QChar();
    const Piece &piece = m_pieces.piece(found.node);
    if (isAscii(piece))
        return QChar(char16_t(static_cast<unsigned char>(bytesOf(piece)[pos - found.units])));
    return decoded(found)[pos - found.units];
}

QString TextBuffer::mid(qsizetype pos, qsizetype length) const
{
    pos = std::clamp<qsizetype>(pos, 0, this->length());
    length = std::clamp<qsizetype>(length, 0, this->length() - pos);
    QString out(length, Qt::Uninitialized);
    QChar *dst = out.data();
    forEachPiece(pos, pos + length, [&dst](QStringView piece) {
        std::copy(piece.begin(), piece.end(), dst);
        dst += piece.size();
    });
    return out;
}

qsizetype TextBuffer::lineStart(qsizetype line) const
{
    line = std::clamp<qsizetype>(line, 0, lineCount() - 1);
    if (line == 0)
        return 0;
    // The line starts after the line feed that ends the line before.
    const PieceTree::Found found = m_pieces.findLineFeed(line - 1);
    const Piece &piece = m_pieces.piece(found.node);
    const char *bytes = bytesOf(piece);
    const qsizetype within = textio::findNthByte(bytes, piece.bytes, '\n', line - 1 - found.lines);
    return found.units + (isAscii(piece) ? within : textio::utf16Length(bytes, within)) + 1;
}

qsizetype TextBuffer::lineEnd(qsizetype line) const
{
    // Every line but the last ends with CR LF.
    line = std::clamp<qsizetype>(line, 0, lineCount() - 1);
    return line + 1 < lineCount() ? lineStart(line + 1) - 2 : length();
}

QString TextBuffer::lineText(qsizetype line) const
{
    const qsizetype start = lineStart(line);
    return mid(start, lineEnd(line) - start);
}

qsizetype TextBuffer::lineOf(qsizetype pos) const
{
    pos = std::clamp<qsizetype>(pos, 0, length());
    if (pos == length())
        return lineCount() - 1;
    const PieceTree::Found found = m_pieces.findUnit(pos);
    const Piece &piece = m_pieces.piece(found.node);
    bool insidePair = false;
    const qsizetype within = byteOffsetIn(piece, pos - found.units, &insidePair);
    return found.lines + textio::countByte(bytesOf(piece), within, '\n');
}

qsizetype TextBuffer::findChar(QChar c, qsizetype from, qsizetype to) const
{
    from = std::max<qsizetype>(from, 0);
    to = std::min(to, length());
    if (c.unicode() >= 0x80) {
        qsizetype found = -1;
        forEachPiece(from, to, [&](QStringView run) {
            if (found < 0) {
                if (const qsizetype i = run.indexOf(c); i >= 0)
                    found = from + i;
                from += run.size();
            }
        });
        return found;
    }
    // An ASCII character is one byte and never part of another sequence.
    const char byte = char(c.unicode());
    while (from < to) {
        const PieceTree::Found found = m_pieces.findUnit(from);
        const Piece &piece = m_pieces.piece(found.node);
        const char *bytes = bytesOf(piece);
        bool insidePair = false;
        const qsizetype start = byteOffsetIn(piece, from - found.units, &insidePair);
        if (const void *hit = std::memchr(bytes + start, byte, size_t(piece.bytes - start))) {
            const qsizetype within = static_cast<const char *>(hit) - bytes;
            const qsizetype pos =
                found.units + (isAscii(piece) ? within : textio::utf16Length(bytes, within));
            return pos < to ? pos : -1;
        }
        from = found.units + piece.units;
    }
    return -1;
}

// ---- editing -------------------------------------------------------------------------------

void TextBuffer::ensureAddedRoom(qsizetype bytes)
{
    const qsizetype needed = m_addedSize + bytes;
    if (needed <= m_added->capacity())
        return;
    m_added->grow(std::max(needed + needed / 2, kMinimumAddedRoom));
}

void TextBuffer::reserve(qsizetype length)
{
    // Three bytes a code unit at most, and the two surrogate pairs an edit may
    // have to cut in halves.
    ensureAddedRoom(3 * length + 12);
    m_pieces.reserve(3 * length / kPieceBytes + 16);
}

// Before an edit at pos: when pos falls between the halves of a surrogate
// pair, the pair's four bytes are replaced by its halves as two lone
// surrogates, so that pieces can be cut there.
void TextBuffer::splitPairAt(qsizetype pos)
{
    if (pos <= 0 || pos >= length())
        return;
    const PieceTree::Found found = m_pieces.findUnit(pos);
    bool insidePair = false;
    byteOffsetIn(m_pieces.piece(found.node), pos - found.units, &insidePair);
    if (!insidePair)
        return;
    const QChar high = at(pos - 1);
    const QChar low = at(pos);
    const qsizetype start = m_addedSize;
    char *end = textio::encodeUtf8(QStringView(&high, 1), m_added->data() + start);
    end = textio::encodeUtf8(QStringView(&low, 1), end);
    m_addedSize = end - m_added->data();
    // In first, then the pair out: only the insertion needs memory.
    m_pieces.insert(pos - 1, {addedPiece(start, m_addedSize - start)}, cutter());
    m_pieces.remove(pos + 1, 2, cutter());
    changed();
}

void TextBuffer::insert(qsizetype pos, QStringView text)
{
    if (text.isEmpty())
        return;
    pos = std::clamp<qsizetype>(pos, 0, length());
    reserve(text.size()); // may fail, before anything changes
    splitPairAt(pos);
    const qsizetype start = m_addedSize;
    m_addedSize = textio::encodeUtf8(text, m_added->data() + start) - m_added->data();
    const qsizetype bytes = m_addedSize - start;
    changed();

    // Typing goes on where the last insertion ended: that piece grows.
    if (pos > 0 && bytes <= kPieceBytes) {
        const PieceTree::Found before = m_pieces.pieceEndingAt(pos);
        const Piece &piece = m_pieces.piece(before.node);
        if (before.node != 0 && piece.added && piece.offset + piece.bytes == start &&
            piece.bytes + bytes <= kPieceBytes) {
            m_pieces.extend(pos, qint32(bytes), qint32(text.size()), qint32(text.count(u'\n')));
            return;
        }
    }
    m_pieces.insert(pos, piecesOf(true, start, m_addedSize), cutter());
}

void TextBuffer::remove(qsizetype pos, qsizetype length)
{
    pos = std::clamp<qsizetype>(pos, 0, this->length());
    length = std::clamp<qsizetype>(length, 0, this->length() - pos);
    if (length == 0)
        return;
    reserve(0);
    splitPairAt(pos);
    splitPairAt(pos + length);
    m_pieces.remove(pos, length, cutter());
    changed();
}

// ---- searching -----------------------------------------------------------------------------

qsizetype TextBuffer::find(QStringView what, qsizetype from, qsizetype to, Qt::CaseSensitivity cs,
                           bool wholeWord) const
{
    const qsizetype n = what.size();
    from = std::max<qsizetype>(from, 0);
    to = std::min(to, length());
    if (n == 0 || to - from < n)
        return -1;
    const auto accept = [&](qsizetype p) {
        if (!wholeWord)
            return true;
        return (p == 0 || !isWordChar(at(p - 1))) && (p + n >= length() || !isWordChar(at(p + n)));
    };
    if (what.front().isSurrogate())
        return findDecoded(what, from, to, cs, accept);

    // The bytes are scanned for what the first character may begin with;
    // only there is the text decoded and compared as Qt compares it.
    const FirstBytes first(what.front(), cs);
    const QChar second = n > 1 ? what[1] : QChar();
    const QChar secondFolded = second.toCaseFolded();
    constexpr qsizetype kNear = 64; // longer texts are compared through mid()
    QChar near[kNear + 1];
    const auto matchesAt = [&](const Piece &piece, const char *bytes, qsizetype byte, qsizetype pos,
                               qsizetype unitsLeft) {
        // A quick no: an ASCII second character that does not match.
        if (n > 1 && byte + 1 < piece.bytes && static_cast<unsigned char>(bytes[byte]) < 0x80) {
            const QChar next(char16_t(static_cast<unsigned char>(bytes[byte + 1])));
            if (next.unicode() < 0x80 &&
                (cs == Qt::CaseSensitive ? next != second : next.toCaseFolded() != secondFolded))
                return false;
        }
        if (n > kNear || unitsLeft < n)
            return QStringView(mid(pos, n)).compare(what, cs) == 0;
        bool insidePair = false;
        qsizetype end =
            byte + textio::byteOffsetOf(bytes + byte, piece.bytes - byte, n, &insidePair);
        if (insidePair) // the pair's first half ends the candidate
            end = qMin<qsizetype>(end + 4, piece.bytes);
        textio::decodeUtf8(bytes + byte, end - byte, near, insidePair ? n + 1 : n);
        return QStringView(near, n).compare(what, cs) == 0;
    };

    for (qsizetype pos = from; pos + n <= to;) {
        const PieceTree::Found found = m_pieces.findUnit(pos);
        const Piece &piece = m_pieces.piece(found.node);
        const char *bytes = bytesOf(piece);
        bool insidePair = false;
        qsizetype byte = byteOffsetIn(piece, pos - found.units, &insidePair);
        qsizetype unit = pos;
        if (insidePair) { // the second half of a pair starts no match
            byte += 4;
            ++unit;
        }
        for (qsizetype scanFrom = byte;;) {
            const qsizetype hit = first.next(bytes, piece.bytes, scanFrom);
            if (hit >= piece.bytes)
                break;
            unit += isAscii(piece) ? hit - byte : textio::utf16Length(bytes + byte, hit - byte);
            byte = hit;
            if (unit + n > to)
                return -1;
            if (matchesAt(piece, bytes, byte, unit, found.units + piece.units - unit) &&
                accept(unit))
                return unit;
            scanFrom = hit + 1;
        }
        pos = found.units + piece.units;
    }
    return -1;
}

template <typename Accept>
qsizetype TextBuffer::findDecoded(QStringView what, qsizetype from, qsizetype to,
                                  Qt::CaseSensitivity cs, const Accept &accept) const
{
    // Window by window, each reaching n - 1 into the next, so a match across
    // two is seen in the first.
    const qsizetype n = what.size();
    constexpr qsizetype kWindow = 1 << 20;
    for (qsizetype s = from; s + n <= to; s += kWindow) {
        const qsizetype e = std::min(to, s + kWindow + n - 1);
        const QString window = mid(s, e - s);
        const qsizetype lastStart = std::min(kWindow - 1, e - s - n);
        for (qsizetype i = window.indexOf(what, 0, cs); i >= 0 && i <= lastStart;
             i = window.indexOf(what, i + 1, cs))
            if (accept(s + i))
                return s + i;
    }
    return -1;
}

// ---- bytes lost under the text -------------------------------------------------------------

std::optional<std::pair<qint64, qint64>> TextBuffer::countWhole(const char *bytes, qsizetype size)
{
    textio::Utf8Scanner scanner;
    scanner.scan(bytes, size);
    if (!scanner.finish())
        return std::nullopt;
    std::pair<qint64, qint64> counts;
    for (const textio::Utf8Scanner::Block &block : scanner.blocks()) {
        counts.first += block.units;
        counts.second += block.lines;
    }
    return counts;
}

std::vector<Piece> TextBuffer::mendedPiece(const Piece &piece, qsizetype kept) const
{
    std::vector<Piece> pieces;
    qint64 units = piece.units;
    // The bytes still in the file up to the last whole sequence, and not
    // the CR of a CR LF pair cut in two.
    qsizetype head = std::clamp<qsizetype>(kept - piece.offset, 0, piece.bytes);
    const char *bytes = bytesOf(piece);
    for (qsizetype back = 1; back <= 3 && back <= head; ++back) {
        const auto byte = static_cast<unsigned char>(bytes[head - back]);
        if (byte < 0x80)
            break;
        if (byte >= 0xC0) {
            if ((byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2) > back)
                head -= back;
            break;
        }
    }
    if (head > 0 && bytes[head - 1] == '\r')
        --head;
    if (head > 0 && head < piece.bytes) {
        const auto counts = countWhole(bytes, head);
        if (counts && counts->first < piece.units && counts->second <= piece.lines) {
            Piece part = piece;
            part.bytes = qint32(head);
            part.units = qint32(counts->first);
            part.lines = qint32(counts->second);
            pieces.push_back(part);
            units -= part.units;
        }
    }
    for (qint64 left = units; left > 0;) {
        Piece replacement;
        replacement.added = true;
        replacement.offset = m_replacements;
        replacement.units = qint32(qMin<qint64>(left, kPieceBytes));
        replacement.bytes = 3 * replacement.units;
        pieces.push_back(replacement);
        left -= replacement.units;
    }
    return pieces;
}

// The pieces hold counts (bytes, code units, line feeds) taken from the
// loaded bytes when they were loaded or cut, and every lookup trusts them:
// bytes that changed under a piece make them lie. So no piece keeps bytes
// that are no longer what it counted. The bytes the file lost are gone for
// good (its pages are freed when it is cut short), so what a piece held
// there becomes U+FFFD, the character for text that could not be read, one
// for each code unit: every position (the caret, undo's and the recovery
// log's edit records, the entries typed since) still points where it did,
// and no edit is made that a log would have to hold. The line breaks among
// the lost text are lost with it. Bytes still in the file are kept where
// they still hold what their piece counted; another program may have
// rewritten them too, which the save then asks about.
bool TextBuffer::mendLoadedBytes()
{
    const std::optional<qsizetype> kept = m_loaded->keptAfterLoss();
    if (!kept || kept == m_mendedFor)
        return false; // nothing lost, or nothing more since the last time
    struct Mend {
        qsizetype pos;
        Piece piece;
    };
    std::vector<Mend> mends;
    for (qsizetype pos = 0; pos < length();) {
        const PieceTree::Found found = m_pieces.findUnit(pos);
        const Piece &piece = m_pieces.piece(found.node);
        pos = found.units + piece.units;
        if (piece.added)
            continue;
        const auto counts = piece.offset + piece.bytes <= *kept
                                ? countWhole(bytesOf(piece), piece.bytes)
                                : std::nullopt;
        if (!counts || counts->first != piece.units || counts->second != piece.lines)
            mends.push_back({qsizetype(found.units), piece});
    }
    if (mends.empty()) {
        m_mendedFor = kept;
        return false;
    }
    m_lostLoaded = true;
    // Everything that needs memory comes first: one run of U+FFFD as long
    // as the longest piece, which every mended piece shares, and the nodes.
    if (m_replacements < 0) {
        const QString replacements(kPieceBytes, QChar::ReplacementCharacter);
        ensureAddedRoom(3 * replacements.size());
        m_replacements = m_addedSize;
        m_addedSize =
            textio::encodeUtf8(replacements, m_added->data() + m_addedSize) - m_added->data();
    }
    std::vector<std::vector<Piece>> replaced;
    replaced.reserve(mends.size());
    qsizetype nodes = 0;
    for (const Mend &mend : mends) {
        replaced.push_back(mendedPiece(mend.piece, *kept));
        nodes += qsizetype(replaced.back().size());
    }
    m_pieces.reserve(nodes + 2);
    // Each piece is taken out whole and its stand-ins put in its place,
    // with as many code units: no piece is cut.
    for (size_t i = 0; i < mends.size(); ++i) {
        m_pieces.remove(mends[i].pos, mends[i].piece.units, cutter());
        m_pieces.insert(mends[i].pos, replaced[i], cutter());
    }
    m_mendedFor = kept;
    changed();
    return true;
}

// ---- loading -------------------------------------------------------------------------------

void TextBuffer::beginLoad(qsizetype maxLength)
{
    // Most text takes a byte a code unit; more grows the storage in place.
    m_loaded = std::make_shared<TextStorage>();
    m_loaded->reset(maxLength + 16);
    m_loadedSize = 0;
    m_added = std::make_shared<TextStorage>();
    m_addedSize = 0;
    m_pieces.assign({});
    m_loadNormalizer = {};
    m_replacements = -1;
    m_mendedFor.reset();
    m_lostLoaded = false;
    changed();
}

void TextBuffer::appendLoaded(QStringView piece)
{
    QString normalized(2 * piece.size(), Qt::Uninitialized);
    normalized.truncate(m_loadNormalizer.normalize(piece, normalized.data()) -
                        normalized.constData());
    const qsizetype needed = m_loadedSize + 3 * normalized.size();
    if (needed > m_loaded->capacity())
        m_loaded->grow(std::max(needed, m_loaded->capacity() + m_loaded->capacity() / 4));
    m_loadedSize =
        textio::encodeUtf8(normalized, m_loaded->data() + m_loadedSize) - m_loaded->data();
}

void TextBuffer::finishLoad()
{
    m_pieces.assign(piecesOf(false, 0, m_loadedSize));
    changed();
}

void TextBuffer::adoptUtf8(TextStorage &&bytes, qsizetype size,
                           const std::vector<textio::Utf8Scanner::Block> &blocks)
{
    m_loaded = std::make_shared<TextStorage>(std::move(bytes));
    m_loadedSize = size;
    m_added = std::make_shared<TextStorage>();
    m_addedSize = 0;
    m_replacements = -1;
    m_mendedFor.reset();
    m_lostLoaded = false;
    // The scanner's blocks become the pieces, their ends moved on past the
    // rest of a sequence or to after the LF of a CR LF.
    const char *base = m_loaded->data();
    std::vector<Piece> pieces;
    pieces.reserve(blocks.size());
    qsizetype start = 0;
    qint32 carriedUnits = 0;
    qint32 carriedLines = 0;
    for (size_t k = 0; k < blocks.size(); ++k) {
        qsizetype end =
            std::min<qsizetype>(size, qsizetype(k + 1) * textio::Utf8Scanner::kBlockBytes);
        Piece piece;
        piece.offset = start;
        piece.units = blocks[k].units - std::exchange(carriedUnits, 0);
        piece.lines = blocks[k].lines - std::exchange(carriedLines, 0);
        while (end < size && textio::isContinuationByte(base[end]))
            ++end;
        if (end < size && base[end] == '\n') {
            ++end;
            ++piece.units;
            ++piece.lines;
            carriedUnits = 1;
            carriedLines = 1;
        }
        piece.bytes = qint32(end - start);
        pieces.push_back(piece);
        start = end;
    }
    m_pieces.assign(pieces);
    changed();
}

} // namespace text
