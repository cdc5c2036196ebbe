#include "notes/notesfile.h"

#include "notes/textcodec.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>
#include <QStringEncoder>

#include <unistd.h>

namespace notes
{

namespace
{

constexpr qint64 kChunkBytes = 1 << 20;

QString fileMessage(const QString &what, const QString &fileName, const QString &reason)
{
    return QStringLiteral("%1 \"%2\". %3")
        .arg(what, QFileInfo(fileName).absoluteFilePath(), reason);
}

// How many leading bytes of a chunk end on a whole UTF-8 sequence, so a
// sequence split between two reads is decoded with the next one.
qsizetype wholeSequences(QByteArrayView bytes)
{
    for (qsizetype i = bytes.size() - 1; i >= 0 && i >= bytes.size() - 4; --i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if ((byte & 0xC0) == 0x80)
            continue; // a continuation byte: look further back for its lead
        const qsizetype length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        return i + length > bytes.size() ? i : bytes.size();
    }
    return bytes.size();
}

// Decodes the file chunk by chunk straight into the buffer's storage, so the
// journal is held once and never also as a whole in bytes. Returns false when
// the file is not valid UTF-8.
bool readUtf8(QFile &file, TextBuffer &buffer, qint64 size)
{
    QChar *const begin = buffer.beginLoad(size);
    QChar *out = begin;
    // The first chunk drops a byte-order mark; later ones keep every character.
    QStringDecoder first(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QStringDecoder rest(QStringDecoder::Utf8,
                        QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QStringDecoder *decoder = &first;
    QByteArray chunk; // may begin with a sequence the previous read cut short
    for (qint64 left = size; left > 0;) {
        const QByteArray read = file.read(qMin(left, kChunkBytes));
        if (read.isEmpty())
            break;
        left -= read.size();
        chunk += read;
        const qsizetype whole = left > 0 ? wholeSequences(chunk) : chunk.size();
        out = decoder->appendToBuffer(out, QByteArrayView(chunk).first(whole));
        if (decoder->hasError())
            return false;
        decoder = &rest;
        chunk.remove(0, whole);
    }
    if (!chunk.isEmpty()) // the file ended early, inside a sequence
        return false;
    buffer.finishLoad(out - begin);
    return true;
}

bool readCp1252(QFile &file, TextBuffer &buffer, qint64 size)
{
    if (!file.seek(0))
        return false;
    QChar *const begin = buffer.beginLoad(size);
    QChar *out = begin;
    QByteArray chunk;
    for (qint64 left = size; left > 0;) {
        chunk = file.read(qMin(left, kChunkBytes));
        if (chunk.isEmpty())
            break;
        out = decodeCp1252Into(chunk, out);
        left -= chunk.size();
    }
    buffer.finishLoad(out - begin);
    return file.error() == QFileDevice::NoError;
}

} // namespace

LoadResult loadNotes(const QString &fileName)
{
    // A dangling symbolic link counts as a missing file, as a directory entry
    // that leads nowhere holds no journal.
    if (!QFileInfo::exists(fileName))
        return {};

    LoadResult result;
    result.status = LoadResult::Status::Failed;
    QFile file(fileName);
    const auto failed = [&] {
        result.error =
            fileMessage(QStringLiteral("Cannot open file"), fileName, file.errorString());
        return std::move(result);
    };
    if (!file.open(QIODevice::ReadOnly))
        return failed();
    const qint64 size = file.size();
    if (!readUtf8(file, result.text, size) && !readCp1252(file, result.text, size))
        return failed();
    if (file.error() != QFileDevice::NoError)
        return failed();
    result.status = LoadResult::Status::Loaded;
    return result;
}

std::optional<QString> saveNotes(const QString &fileName, const TextBuffer &text)
{
    // QSaveFile writes a temporary file beside the journal and renames it over
    // the old one on commit, following a symbolic link to its target and
    // keeping the file's permissions. Where the directory takes no new file but
    // the journal itself is writable, it writes in place instead.
    QSaveFile file(fileName);
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly))
        return fileMessage(QStringLiteral("Cannot create file"), fileName, file.errorString());

    // Encoded piece by piece, so the journal is never held twice; the encoder
    // keeps a surrogate pair that straddles two pieces whole.
    constexpr qsizetype kChunkChars = 1 << 20;
    QStringEncoder utf8(QStringEncoder::Utf8);
    bool written = true;
    for (qsizetype from = 0; from < text.length() && written; from += kChunkChars) {
        text.forEachPiece(from, qMin(text.length(), from + kChunkChars), [&](QStringView piece) {
            const QByteArray bytes = utf8.encode(piece);
            written = written && file.write(bytes) == bytes.size();
        });
    }
    // QSaveFile renames without syncing; the new journal must be on the disk
    // before it takes the old one's place.
    if (!written || !file.flush() || ::fsync(file.handle()) != 0 || !file.commit())
        return QStringLiteral("Failed to Save Stream");
    return std::nullopt;
}

bool notesFileExists(const QString &fileName)
{
    return QFileInfo::exists(fileName);
}

} // namespace notes
