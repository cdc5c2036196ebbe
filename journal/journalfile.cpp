#include "journal/journalfile.h"

#include "journal/statefiles.h"

#include "textio/checksum.h"
#include "textio/filetarget.h"
#include "textio/safesave.h"
#include "textio/systemtext.h"
#include "textio/textcodec.h"
#include "textio/utf8.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <future>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace journal
{

namespace
{

// Pieces of the file small enough to be checked while they are still in the
// processor's cache after the read brought them in.
constexpr qint64 kChunkBytes = 256 * 1024;
// Files from this size on are mapped rather than read: below it reading
// costs less than taking a lease.
constexpr qint64 kMapBytes = 4 * 1024 * 1024;

// Opens a regular file after following links for reading. A named pipe
// would block the program for ever and a device is no journal: the file is
// opened without waiting and looked at only then, as what stands at the name
// may change between a look and the opening.
bool openRegularFile(QFile &file, const QString &fileName, struct stat *st = nullptr)
{
    const int fd =
        ::open(QFile::encodeName(fileName).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat own {
    };
    struct stat &seen = st ? *st : own;
    if (::fstat(fd, &seen) != 0 || !S_ISREG(seen.st_mode) ||
        !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
}

// A journal from another editor (another encoding, other line breaks, a
// byte-order mark) is converted once, from its bytes already read, piece by
// piece into the buffer.
void convertInto(const char *bytes, qsizetype size, text::TextBuffer &buffer)
{
    buffer.beginLoad(size);
    textio::TextDecoder decoder;
    qsizetype at = 0;
    do {
        const qsizetype n = qMin<qsizetype>(kChunkBytes, size - at);
        buffer.appendLoaded(decoder.decode(QByteArrayView(bytes + at, n), at + n >= size));
        at += n;
    } while (at < size);
    buffer.finishLoad();
}

// Bytes that are UTF-8 with CR LF line breaks (as the program writes them)
// become the text without a copy; others are converted. Reading drops a
// byte-order mark, so a file that begins with one is converted. Returns
// whether the bytes were taken as they are.
bool takeBytes(text::TextStorage &&bytes, qsizetype size, textio::Utf8Scanner &scanner,
               text::TextBuffer &buffer)
{
    const bool byteOrderMark = size >= 3 && std::memcmp(bytes.data(), "\xEF\xBB\xBF", 3) == 0;
    if (scanner.finish() && !byteOrderMark) {
        buffer.adoptUtf8(std::move(bytes), size, scanner.blocks());
        return true;
    }
    convertInto(bytes.data(), size, buffer);
    return false;
}

struct ReadFile {
    quint64 checksum = 0;
    bool asSaved = false;
};

// Maps the file (textio::LeasedMapping) and checks and counts its bytes
// while another thread computes their checksum: the two passes take about
// as long each. False when the file cannot be mapped.
bool mapInto(QFile &file, qint64 size, text::TextBuffer &buffer, ReadFile &read)
{
    text::TextStorage bytes;
    if (size < kMapBytes || !bytes.mapFile(file.handle(), size))
        return false;
    const QByteArrayView view(bytes.data(), size);
    const auto checksum = [view] {
        textio::FileChecksum fileSum;
        fileSum.add(view);
        return fileSum.value();
    };
    std::future<quint64> sum;
    try {
        sum = std::async(std::launch::async, checksum);
    } catch (const std::system_error &) {
        // No thread may start now: one pass after the other.
    }
    textio::Utf8Scanner scanner;
    scanner.scan(view.data(), size);
    read.checksum = sum.valid() ? sum.get() : checksum();
    read.asSaved = takeBytes(std::move(bytes), size, scanner, buffer);
    return true;
}

// Reads the file into memory in one pass that also computes its checksum
// and checks whether its bytes can be the text as they are, counting the
// text's code units and lines on the way.
bool readInto(QFile &file, text::TextBuffer &buffer, ReadFile &read)
{
    const qint64 size = file.size();
    if (mapInto(file, size, buffer, read))
        return true;
    text::TextStorage bytes;
    bytes.reset(size);
    textio::Utf8Scanner scanner;
    textio::FileChecksum sum;
    qint64 done = 0;
    while (done < size) {
        const qint64 n = file.read(bytes.data() + done, qMin(size - done, kChunkBytes));
        if (n <= 0)
            break; // the file shrank while read, or cannot be read
        scanner.scan(bytes.data() + done, n);
        sum.add(QByteArrayView(bytes.data() + done, n));
        done += n;
    }
    read.checksum = sum.value();
    read.asSaved = takeBytes(std::move(bytes), done, scanner, buffer);
    return file.error() == QFileDevice::NoError;
}

NotesVersion versionOf(const struct stat &st)
{
    NotesVersion version;
    version.device = quint64(st.st_dev);
    version.inode = quint64(st.st_ino);
    version.size = qint64(st.st_size);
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

bool openNotesVersion(QFile &file, const QString &fileName, NotesVersion &version)
{
    struct stat st {
    };
    if (!openRegularFile(file, fileName, &st))
        return false;
    version = versionOf(st);
    return true;
}

std::optional<NotesVersion> notesVersionOnDisk(const QString &fileName)
{
    struct stat st {
    };
    if (::stat(QFile::encodeName(fileName).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return versionOf(st);
}

std::optional<quint64> fileChecksum(const QString &fileName, qint64 from)
{
    QFile file(fileName);
    if (!openRegularFile(file, fileName) || !file.seek(from))
        return std::nullopt;
    textio::FileChecksum checksum;
    for (qint64 left = file.size() - from; left > 0;) {
        const QByteArray piece = file.read(qMin(left, kChunkBytes));
        if (piece.isEmpty())
            return std::nullopt;
        checksum.add(piece);
        left -= piece.size();
    }
    return checksum.value();
}

std::optional<quint64> fileChecksumAs(const NotesVersion &version, const QString &fileName)
{
    if (!version.firstChecksum)
        return fileChecksum(fileName);
    QFile file(fileName);
    if (!openRegularFile(file, fileName))
        return std::nullopt;
    textio::Checksum checksum;
    while (!file.atEnd()) {
        const QByteArray piece = file.read(kChunkBytes);
        if (piece.isEmpty())
            return std::nullopt;
        checksum.add(piece);
    }
    return checksum.value();
}

textio::FileResult loadNotes(const QString &fileName, std::optional<text::TextBuffer> &journal,
                             NotesVersion *version)
{
    journal.reset();
    QFile file;
    const auto failed = [&](const QString &reason) {
        journal.reset();
        return textio::FileResult::failed(
            fileMessage(QStringLiteral("Cannot open file"), fileName, reason));
    };
    // Only where nothing at all stands at the path is there no journal. A
    // link that leads nowhere or that the system refuses to follow, a pipe,
    // a folder: each is told for what it is, and none is ever replaced.
    const textio::FileTarget target = textio::FileTarget::find(fileName);
    if (target.kind() == textio::FileTarget::Kind::Missing)
        return textio::FileResult::done();
    if (target.kind() == textio::FileTarget::Kind::Refused)
        return failed(target.reason());
    // Unbuffered: the bytes go straight from the file into the journal's storage.
    const int fd = target.open(O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        return failed(textio::systemText(errno));
    if (!file.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return failed(file.errorString());
    }
    journal.emplace();
    ReadFile read;
    struct stat st {
    };
    if (::fstat(file.handle(), &st) != 0 || !readInto(file, *journal, read))
        return failed(file.errorString());
    if (version) {
        *version = versionOf(st);
        version->checksum = read.checksum;
        version->asSaved = read.asSaved;
    }
    return textio::FileResult::done();
}

bool writeNotes(QIODevice &out, const text::TextBuffer &text)
{
    // The text's own bytes are written as they are, piece by piece, so the
    // journal is never held twice. Only what the file may not hold as it is
    // goes through the encoder: the first piece (a leading U+FEFF gets a
    // byte-order mark before it) and pieces with a surrogate of their own
    // (a pair split between pieces is joined, a lone one becomes U+FFFD).
    //
    // The bytes go out in writes of exactly 8 MB: the page cache then keeps
    // the file in folios of 2 MB, which the next start maps with one entry
    // each (textio::LeasedMapping) instead of 512, twenty times faster where
    // entries are dear. Copying into the batch costs far less.
    constexpr qsizetype kBatchBytes = 8 << 20;
    textio::TextEncoder encoder;
    QByteArray batch;
    batch.reserve(qMin<qint64>(kBatchBytes, text.byteLength()) + 64 * 1024);
    bool written = true;
    // Exactly 8 MB at a time, so every write begins on a 2 MB boundary.
    const auto flushWhole = [&] {
        written = written && out.write(batch.constData(), kBatchBytes) == kBatchBytes;
        batch.remove(0, kBatchBytes);
    };
    bool first = true;
    text.forEachByteRun([&](const char *bytes, qsizetype size) {
        if (!written)
            return;
        if (first || encoder.holding() || textio::hasLoneSurrogate(bytes, size)) {
            QString units(textio::utf16Length(bytes, size), Qt::Uninitialized);
            textio::decodeUtf8(bytes, size, units.data(), units.size());
            batch += encoder.encode(units);
            first = false;
        } else {
            batch.append(bytes, size);
        }
        while (written && batch.size() >= kBatchBytes)
            flushWhole();
    });
    batch += encoder.finish();
    return written && out.write(batch) == batch.size();
}

textio::FileResult saveNotes(const QString &fileName, const text::TextBuffer &text,
                             const textio::SaveOptions &options)
{
    return saveNotes(
        fileName, [&text](QIODevice &out) { return writeNotes(out, text); }, options);
}

textio::FileResult saveNotes(const QString &fileName, const textio::Serializer &serialize,
                             const textio::SaveOptions &options)
{
    return saveResult(textio::saveFile(fileName, serialize, options), fileName);
}

textio::SaveOutcome saveBesideJournal(const StateFiles &files, const QString &kind,
                                      const text::TextBuffer &text, QString &name)
{
    const QString stamp = StateFiles::asideStamp();
    textio::SaveOutcome outcome;
    StateFiles::placeUnderFreeName(
        [&](int n) { return files.besideJournal(kind, stamp, n); },
        [&](const QString &path) {
            name = path;
            outcome = textio::saveNewFile(
                path, [&text](QIODevice &out) { return writeNotes(out, text); }, 0600,
                files.notesFile());
            return StateFiles::placingOf(outcome);
        });
    return outcome;
}

textio::FileResult saveResult(const textio::SaveOutcome &outcome, const QString &fileName)
{
    // The fixed text, and the one cause a user can mend at once.
    if (outcome.error == ENOSPC || outcome.error == EDQUOT)
        return textio::FileResult::failed(
            QStringLiteral("Failed to Save Stream. No space left on the device"));
    switch (outcome.status) {
    case textio::SaveOutcome::Status::Saved:
        return textio::FileResult::done();
    case textio::SaveOutcome::Status::CannotCreate:
    case textio::SaveOutcome::Status::Refused:
        return textio::FileResult::failed(
            fileMessage(QStringLiteral("Cannot create file"), fileName, outcome.reason));
    case textio::SaveOutcome::Status::WriteFailed:
    case textio::SaveOutcome::Status::Exists:
        break;
    }
    return textio::FileResult::failed(QStringLiteral("Failed to Save Stream"));
}

bool notesFileExists(const QString &fileName)
{
    return textio::entryExists(fileName);
}

} // namespace journal
