/*
 * Moves a journal between the disk and a TextBuffer, and tells versions of its file apart.
 * loadNotes and writeNotes work in pieces through a stateful decoder and encoder. Loading also
 * checksums the raw bytes it reads, so fileChecksum can later compare the file on disk without
 * decoding it. Both saveNotes forms end in textio::saveFile, whose outcome becomes a message for
 * the user.
 */
#include "notes/notesfile.h"

#include "textio/checksum.h"
#include "textio/safesave.h"
#include "textio/textcodec.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace notes
{

namespace
{

constexpr qint64 kChunkBytes = 1 << 20;

// A regular file after following links. A named pipe would block the
// program for ever and a device is no journal: neither is ever opened.
bool isRegularFile(const QString &fileName)
{
    struct stat st {
    };
    return ::stat(QFile::encodeName(fileName).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

// Decodes the file piece by piece straight into the buffer's storage, so the
// journal is held once and never also as a whole in bytes; line breaks are
// made CR LF on the way.
bool readInto(QFile &file, TextBuffer &buffer, textio::Checksum &checksum)
{
    // The size is fixed here: bytes added to the file during the read are left out of both text
    // and checksum.
    const qint64 size = file.size();
    buffer.beginLoad(size);
    textio::TextDecoder decoder;
    qint64 left = size;
    while (left > 0) {
        const QByteArray piece = file.read(qMin(left, kChunkBytes));
        if (piece.isEmpty())
            break;
        left -= piece.size();
        checksum.add(piece);
        // A character may be split between two pieces, so one decoder serves them all and is told
        // which piece is the last.
        buffer.appendLoaded(decoder.decode(piece, left == 0));
    }
    if (left > 0)
        buffer.appendLoaded(decoder.decode({}, true)); // the file shrank while read
    buffer.finishLoad();
    return file.error() == QFileDevice::NoError;
}

// Leaves the checksum to the caller, as that takes reading the whole file.
NotesVersion versionOf(const struct stat &st)
{
    NotesVersion version;
    version.device = quint64(st.st_dev);
    version.inode = quint64(st.st_ino);
    version.size = qint64(st.st_size);
    // Widened before multiplying, so the nanoseconds do not overflow where time_t has 32 bits.
    version.modifiedNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    version.changedNs = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return version;
}

} // namespace

QString fileMessage(const QString &what, const QString &fileName, const QString &reason)
{
    return QStringLiteral("%1 \"%2\". %3")
        .arg(what, QFileInfo(fileName).absoluteFilePath(), reason);
}

std::optional<NotesVersion> notesVersionOnDisk(const QString &fileName)
{
    struct stat st {
    };
    if (::stat(QFile::encodeName(fileName).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return versionOf(st);
}

// Skipping from bytes lets a caller check whether text was only added on top: if 100 bytes grew to
// 130, the checksum from 30 covers the last 100 and equals the old one when they are unchanged.
std::optional<quint64> fileChecksum(const QString &fileName, qint64 from)
{
    QFile file(fileName);
    if (!isRegularFile(fileName) || !file.open(QIODevice::ReadOnly) || !file.seek(from))
        return std::nullopt;
    textio::Checksum checksum;
    for (qint64 left = file.size() - from; left > 0;) {
        const QByteArray piece = file.read(qMin(left, kChunkBytes));
        // The file shrank or could not be read; a checksum of part of it would mislead, so there
        // is none.
        if (piece.isEmpty())
            return std::nullopt;
        checksum.add(piece);
        left -= piece.size();
    }
    return checksum.value();
}

// A missing file is a success that leaves journal empty, so callers must look at both the result
// and journal. A failure leaves it empty too, even after part of the text was read.
textio::FileResult loadNotes(const QString &fileName, std::optional<TextBuffer> &journal,
                             NotesVersion *version)
{
    journal.reset();
    // A dangling symbolic link counts as a missing file, as a directory entry
    // that leads nowhere holds no journal.
    if (!QFileInfo::exists(fileName))
        return textio::FileResult::done();

    QFile file(fileName);
    const auto failed = [&](const QString &reason) {
        journal.reset();
        return textio::FileResult::failed(
            fileMessage(QStringLiteral("Cannot open file"), fileName, reason));
    };
    if (!isRegularFile(fileName))
        return failed(QStringLiteral("Not a regular file"));
    if (!file.open(QIODevice::ReadOnly))
        return failed(file.errorString());
    journal.emplace();
    textio::Checksum checksum;
    struct stat st {
    };
    // Asks the open file, not its name, so the version describes the very file being read even if
    // another replaces it. Taken before the read, it does not pass off a write made meanwhile as
    // the version loaded.
    if (::fstat(file.handle(), &st) != 0 || !readInto(file, *journal, checksum))
        return failed(file.errorString());
    if (version) {
        *version = versionOf(st);
        version->checksum = checksum.value();
    }
    return textio::FileResult::done();
}

bool writeNotes(QIODevice &out, const TextBuffer &text)
{
    // Encoded piece by piece, so the journal is never held twice.
    constexpr qsizetype kChunkChars = 1 << 20;
    textio::TextEncoder encoder;
    bool written = true;
    const auto write = [&](const QByteArray &bytes) {
        // After one short write the rest are skipped, including pieces forEachPiece still hands
        // over.
        written = written && out.write(bytes) == bytes.size();
    };
    for (qsizetype from = 0; from < text.length() && written; from += kChunkChars) {
        // A text of 2,500,000 characters is written from 0, 1,048,576 and 2,097,152, the last
        // chunk ending at the text's length.
        text.forEachPiece(from, qMin(text.length(), from + kChunkChars),
                          [&](QStringView piece) { write(encoder.encode(piece)); });
    }
    // Needed after the last piece, as the encoder may still hold something back.
    write(encoder.finish());
    return written;
}

textio::FileResult saveNotes(const QString &fileName, const TextBuffer &text,
                             const textio::SaveOptions &options)
{
    return saveNotes(
        fileName, [&text](QIODevice &out) { return writeNotes(out, text); }, options);
}

textio::FileResult saveNotes(const QString &fileName, const textio::Serializer &serialize,
                             const textio::SaveOptions &options)
{
    const textio::SaveOutcome outcome = textio::saveFile(fileName, serialize, options);
    switch (outcome.status) {
    case textio::SaveOutcome::Status::Saved:
        return textio::FileResult::done();
    case textio::SaveOutcome::Status::CannotCreate:
        return textio::FileResult::failed(
            fileMessage(QStringLiteral("Cannot create file"), fileName, outcome.reason));
    case textio::SaveOutcome::Status::WriteFailed:
    // A name already taken gets the same general message as a failed write.
    case textio::SaveOutcome::Status::Exists:
        break;
    }
    return textio::FileResult::failed(QStringLiteral("Failed to Save Stream"));
}

// Follows links as loadNotes does, so a dangling one counts as missing. A folder or pipe does
// exist here, though loadNotes refuses it.
bool notesFileExists(const QString &fileName)
{
    return QFileInfo::exists(fileName);
}

} // namespace notes
