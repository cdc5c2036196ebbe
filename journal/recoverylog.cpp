#include "journal/recoverylog.h"

#include "journal/statefiles.h"

#include "textio/checksum.h"
#include "textio/privatefolder.h"
#include "textio/safesave.h"
#include "textio/systemtext.h"
#include "textio/utf8.h"
#include "textio/writeall.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <tuple>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace journal
{

using textio::systemText;

namespace
{

const QByteArray kMagic = QByteArrayLiteral("JotterBloom recovery log ");
// Logs of the first version name the loaded journal's checksum as the first
// version computed it (textio::Checksum), and have no T or S records; logs of
// the first two hold the changed text as UTF-16LE. Both are still read.
constexpr int kVersion = 3;
constexpr int kFirstUtf8Version = 3;

QString fromUtf16le(QByteArrayView bytes)
{
    QString text(bytes.size() / 2, Qt::Uninitialized);
    if constexpr (Q_BYTE_ORDER == Q_LITTLE_ENDIAN) {
        std::memcpy(text.data(), bytes.data(), size_t(text.size()) * 2);
    } else {
        for (qsizetype i = 0; i < text.size(); ++i)
            text[i] = QChar(char16_t(quint8(bytes[2 * i]) | quint8(bytes[2 * i + 1]) << 8));
    }
    return text;
}

// The text as the journal's own bytes (the extended UTF-8 the text buffer
// holds, so a lone surrogate typed survives the log as it survives the text).
QByteArray journalBytes(QStringView text)
{
    QByteArray bytes(text.size() * 3, Qt::Uninitialized);
    bytes.truncate(textio::encodeUtf8(text, bytes.data()) - bytes.data());
    return bytes;
}

QString fromJournalBytes(QByteArrayView bytes)
{
    QString text(textio::utf16Length(bytes.data(), bytes.size()), Qt::Uninitialized);
    textio::decodeUtf8(bytes.data(), bytes.size(), text.data(), text.size());
    return text;
}

// The text of a record's bytes; nothing when they are not whole characters
// as the program writes them (a length that cuts a character in two, a
// character written too long): the decoder would make up a character the
// user never typed, so such a record counts as broken.
std::optional<QString> wholeCharacters(QByteArrayView bytes)
{
    QString text = fromJournalBytes(bytes);
    if (journalBytes(text) != bytes)
        return std::nullopt;
    return text;
}

// A snapshot's bytes become the text as they are where they can (the
// journal's usual case), else through the decoder.
std::optional<text::TextBuffer> textOf(QByteArrayView bytes)
{
    textio::Utf8Scanner scanner;
    scanner.scan(bytes.data(), bytes.size());
    if (!scanner.finish()) {
        std::optional<QString> text = wholeCharacters(bytes);
        if (!text)
            return std::nullopt;
        return text::TextBuffer(std::move(*text));
    }
    text::TextStorage storage;
    storage.reset(bytes.size());
    std::memcpy(storage.data(), bytes.data(), size_t(bytes.size()));
    text::TextBuffer buffer;
    buffer.adoptUtf8(std::move(storage), bytes.size(), scanner.blocks());
    return buffer;
}

quint64 checkValue(QByteArrayView line, QByteArrayView payload)
{
    textio::Checksum checksum;
    checksum.add(line);
    checksum.add(payload);
    return checksum.value();
}

QByteArray checkOf(QByteArrayView line, QByteArrayView payload)
{
    return QByteArray::number(checkValue(line, payload), 16);
}

// Whether a record's check field holds the check of its line and text.
bool checks(QByteArrayView field, QByteArrayView line, QByteArrayView payload)
{
    bool ok = false;
    const quint64 value = field.toULongLong(&ok, 16);
    return ok && value == checkValue(line, payload);
}

QByteArray header(const QString &notesFile, const std::optional<NotesVersion> &loaded)
{
    QByteArray out = kMagic + QByteArray::number(kVersion) + "\njournal " +
                     QUrl::toPercentEncoding(notesFile) + '\n';
    if (!loaded)
        return out + "loaded none\n";
    return out + "loaded " + QByteArray::number(loaded->device) + ' ' +
           QByteArray::number(loaded->inode) + ' ' + QByteArray::number(loaded->size) + ' ' +
           QByteArray::number(loaded->modifiedNs) + ' ' + QByteArray::number(loaded->checksum) +
           '\n';
}

QByteArray changeRecord(const LoggedChange &change)
{
    const QByteArray removed = journalBytes(change.edit.removed);
    const QByteArray inserted = journalBytes(change.edit.inserted);
    QByteArray described =
        QByteArray(change.entry ? "A " : "E ") + QByteArray::number(change.edit.pos) + ' ' +
        QByteArray::number(removed.size()) + ' ' + QByteArray::number(inserted.size());
    const QByteArray payload = removed + inserted;
    if (!change.handover.isEmpty())
        described += ' ' + change.handover;
    return described + ' ' + checkOf(described, payload) + '\n' + payload;
}

// Reads one line (without its LF) from pos on; nothing when no LF follows.
std::optional<QByteArrayView> takeLine(QByteArrayView bytes, qsizetype &pos)
{
    const qsizetype lf = bytes.indexOf('\n', pos);
    if (lf < 0)
        return std::nullopt;
    const QByteArrayView line = bytes.sliced(pos, lf - pos);
    pos = lf + 1;
    return line;
}

// The blank-separated fields of a line (at most six are needed).
struct Fields {
    std::array<QByteArrayView, 6> at;
    qsizetype count = 0; // more than six: 7
    qsizetype size() const { return count; }
    const QByteArrayView &operator[](qsizetype i) const { return at[size_t(i)]; }
    const QByteArrayView &last() const { return at[size_t(qMin<qsizetype>(count, 6) - 1)]; }
};

Fields fields(QByteArrayView line)
{
    Fields out;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= line.size(); ++i) {
        if (i == line.size() || line[i] == ' ') {
            if (out.count < 6)
                out.at[size_t(out.count)] = line.sliced(start, i - start);
            ++out.count;
            start = i + 1;
        }
    }
    out.count = qMin<qsizetype>(out.count, 7);
    return out;
}

std::optional<qint64> number(QByteArrayView field)
{
    bool ok = false;
    const qint64 value = field.toLongLong(&ok);
    return ok && value >= 0 ? std::optional(value) : std::nullopt;
}

std::optional<NotesVersion> parseLoaded(QByteArrayView line)
{
    const Fields f = fields(line);
    if (f.size() != 6)
        return std::nullopt;
    NotesVersion v;
    bool ok[5] = {};
    v.device = f[1].toULongLong(&ok[0]);
    v.inode = f[2].toULongLong(&ok[1]);
    v.size = f[3].toLongLong(&ok[2]);
    v.modifiedNs = f[4].toLongLong(&ok[3]);
    v.checksum = f[5].toULongLong(&ok[4]);
    for (bool b : ok)
        if (!b)
            return std::nullopt;
    return v;
}

// Reads the record at pos into out; false (pos unmoved) when it is torn or broken.
bool readRecord(QByteArrayView bytes, qsizetype &pos, int version, RecoveredChanges &out)
{
    // removed and inserted count bytes of UTF-8, or before that UTF-16 code units.
    const bool utf8 = version >= kFirstUtf8Version;
    const qint64 unitBytes = utf8 ? 1 : 2;
    qsizetype at = pos;
    const auto line = takeLine(bytes, at);
    if (!line)
        return false;
    const Fields f = fields(*line);
    if (f.size() < 2 || f.size() > 6)
        return false;
    const QByteArrayView described = line->first(line->size() - f.last().size() - 1);
    if (f.size() == 4 && f[0] == "S") {
        const auto size = number(f[1]);
        bool ok = false;
        const quint64 checksum = f[2].toULongLong(&ok);
        if (!size || !ok || !checks(f[3], described, {}))
            return false;
        out.saved = SavedMark{*size, checksum};
        pos = at;
        return true;
    }
    const bool handedOver = f.size() == 6 && f[0] == "A";
    const bool sized = f.size() == 5 || handedOver;
    const std::optional<qint64> where = sized ? number(f[1]) : std::nullopt;
    const std::optional<qint64> removed = sized ? number(f[2]) : std::nullopt;
    const std::optional<qint64> inserted = sized ? number(f[3]) : std::nullopt;
    // Each length on its own first: two huge ones must not add up past the
    // largest number and so seem to fit.
    const qint64 left = (bytes.size() - at) / unitBytes;
    if (!where || !removed || !inserted || (f[0] != "A" && f[0] != "E" && f[0] != "T") ||
        *removed > left || *inserted > left - *removed)
        return false;
    const QByteArrayView payload = bytes.sliced(at, unitBytes * (*removed + *inserted));
    if (!checks(f.last(), described, payload))
        return false;
    if (f[0] == "T") {
        std::optional<text::TextBuffer> snapshot =
            utf8 ? textOf(payload) : text::TextBuffer(fromUtf16le(payload));
        if (!snapshot)
            return false;
        pos = at + payload.size();
        out.saved.reset();
        out.snapshot = std::move(snapshot);
        out.changes.clear();
        return true;
    }
    const auto decoded = [utf8](QByteArrayView text) {
        return utf8 ? wholeCharacters(text) : std::optional(fromUtf16le(text));
    };
    std::optional<QString> removedText = decoded(payload.first(unitBytes * *removed));
    std::optional<QString> insertedText = decoded(payload.sliced(unitBytes * *removed));
    if (!removedText || !insertedText)
        return false;
    pos = at + payload.size();
    out.saved.reset();
    LoggedChange change;
    change.entry = f[0] == "A";
    if (handedOver)
        change.handover = f[4].toByteArray();
    change.edit.pos = *where;
    change.edit.removed = std::move(*removedText);
    change.edit.inserted = std::move(*insertedText);
    out.changes.push_back(std::move(change));
    return true;
}

} // namespace

RecoveredChanges readRecoveryLog(QByteArrayView bytes)
{
    RecoveredChanges out;
    out.totalBytes = bytes.size();
    qsizetype pos = 0;
    const auto magic = takeLine(bytes, pos);
    const auto journal = takeLine(bytes, pos);
    const auto loaded = takeLine(bytes, pos);
    bool known = false;
    const int version =
        magic && magic->startsWith(kMagic) ? magic->sliced(kMagic.size()).toInt(&known) : 0;
    if (known && version > kVersion) {
        out.newer = true;
        return out;
    }
    if (!known || version < 1 || !journal || !journal->startsWith("journal ") || !loaded ||
        !loaded->startsWith("loaded ")) {
        out.damaged = !bytes.isEmpty();
        return out;
    }
    out.journal = QUrl::fromPercentEncoding(journal->sliced(8).toByteArray());
    if (*loaded != "loaded none") {
        out.loaded = parseLoaded(*loaded);
        if (!out.loaded) {
            out.damaged = true;
            return out;
        }
        out.loaded->firstChecksum = version == 1;
    }
    out.older = version < kVersion;
    out.changes.reserve(size_t((bytes.size() - pos) / 32)); // a typed key takes about 32 bytes
    while (pos < bytes.size() && readRecord(bytes, pos, version, out)) {
    }
    out.damaged = pos < bytes.size();
    out.wholeBytes = pos;
    return out;
}

RecoveryLog::RecoveryLog(QString path, int fd) : m_path(std::move(path)), m_fd(fd) {}

RecoveryLog::~RecoveryLog()
{
    if (m_fd >= 0) {
        ::fsync(m_fd);
        ::close(m_fd);
    }
}

namespace
{

// Opens (creating) and locks the file at path; -1 when another running copy
// holds it or it cannot be opened. Only a regular file of this user's
// counts: one another user put there (or a link, a pipe) is never read,
// written or offered.
int openLocked(const QString &path, int flags, int *error)
{
    errno = 0;
    const int fd = textio::openOwnFile(path, flags);
    if (fd < 0) {
        *error = errno ? errno : EPERM; // no errno: not a file of the user's
        return -1;
    }
    // The lock lives as long as the file is open, and goes with the process.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        *error = errno;
        ::close(fd);
        return -1;
    }
    return fd;
}

bool isRegular(int fd, qint64 *size)
{
    struct stat st {
    };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    *size = st.st_size;
    return true;
}

} // namespace

std::unique_ptr<RecoveryLog> RecoveryLog::create(const QString &path, const QString &notesFile,
                                                 const std::optional<NotesVersion> &loaded,
                                                 QString *reason)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!textio::makePrivateFolder(folder, reason))
        return nullptr;
    int error = 0;
    const bool existed = QFileInfo::exists(path);
    const int fd = openLocked(path, O_WRONLY | O_CREAT | O_APPEND, &error);
    qint64 size = 0;
    if (fd < 0 || !isRegular(fd, &size) || size > 0) {
        if (fd >= 0)
            ::close(fd);
        if (reason)
            *reason = systemText(fd < 0 ? error : EEXIST);
        return nullptr;
    }
    if (!existed)
        textio::syncFolder(folder); // the new name survives a power cut
    std::unique_ptr<RecoveryLog> log(new RecoveryLog(path, fd));
    log->m_notesFile = notesFile;
    log->m_loaded = loaded;
    return log;
}

std::unique_ptr<RecoveryLog> RecoveryLog::claimLeft(const QString &path, RecoveredChanges &left)
{
    int error = 0;
    const int fd = openLocked(path, O_RDWR | O_APPEND, &error);
    qint64 size = 0;
    if (fd < 0 || !isRegular(fd, &size)) {
        if (fd >= 0)
            ::close(fd);
        return nullptr;
    }
    QByteArray bytes(size, Qt::Uninitialized);
    qint64 done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, bytes.data() + done, size_t(size - done), done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    bytes.truncate(done);
    left = readRecoveryLog(bytes);
    std::unique_ptr<RecoveryLog> log(new RecoveryLog(path, fd));
    // A whole log can be carried on: new records follow its last one.
    log->m_notesFile = left.journal;
    log->m_loaded = left.loaded;
    // An older log is read only: what follows its last record would be read
    // by its version's rules.
    log->m_headerWritten = !left.damaged && !left.newer && !left.older && done > 0;
    log->m_wholeSize = done;
    return log;
}

bool RecoveryLog::takeVersionWhileEmpty(const std::optional<NotesVersion> &loaded)
{
    if (m_headerWritten || m_wholeSize > 0)
        return false;
    m_loaded = loaded;
    return true;
}

bool RecoveryLog::writeRecord(const QByteArray &record, QString *reason)
{
    if (m_fd < 0)
        return false;
    const QByteArray bytes =
        m_headerWritten ? record
                        : header(QFileInfo(m_notesFile).absoluteFilePath(), m_loaded) + record;
    // One write for the whole record, so a crash tears at most this one.
    if (!textio::writeAll(m_fd, bytes)) {
        // A record cut short (a full disk) would make every later one
        // unreadable: the log goes back to its last whole record.
        const int error = errno;
        std::ignore = ::ftruncate(m_fd, m_wholeSize); // the error told is the write's
        if (reason)
            *reason = systemText(error);
        return false;
    }
    m_wholeSize += bytes.size();
    m_headerWritten = true;
    m_unsynced = true;
    return true;
}

bool RecoveryLog::append(const LoggedChange &change, bool sync, QString *reason)
{
    if (!writeRecord(changeRecord(change), reason))
        return false;
    if (sync && !this->sync()) {
        if (reason)
            *reason = systemText(errno);
        return false;
    }
    return true;
}

bool RecoveryLog::markSaved(const SavedMark &mark)
{
    const QByteArray described =
        "S " + QByteArray::number(mark.size) + ' ' + QByteArray::number(mark.checksum);
    return writeRecord(described + ' ' + checkOf(described, {}) + '\n', nullptr) && sync();
}

bool RecoveryLog::sync()
{
    if (m_fd < 0 || !m_unsynced)
        return true;
    m_unsynced = false;
    return ::fsync(m_fd) == 0;
}

bool RecoveryLog::rewriteAsSnapshot(const std::optional<NotesVersion> &loaded,
                                    const text::TextBuffer &text, QString *reason)
{
    std::optional<Snapshot> snapshot =
        writeSnapshot(m_path, m_notesFile, loaded, text.snapshot(0, text.length()), reason);
    return snapshot && takeSnapshot(std::move(*snapshot), {}, reason);
}

std::optional<RecoveryLog::Snapshot> RecoveryLog::writeSnapshot(
    const QString &logPath, const QString &notesFile, const std::optional<NotesVersion> &loaded,
    const text::TextSnapshot &text, QString *reason, const std::function<bool()> &stop)
{
    // Written under a name of its own (each snapshot its own, as one may be
    // written while another is dropped), locked before it takes the log's
    // name, so no other copy can take it for a left log at any moment.
    static std::atomic<int> serial = 0;
    Snapshot snapshot;
    snapshot.path = logPath + QStringLiteral(".new-%1-%2").arg(::getpid()).arg(++serial);
    snapshot.loaded = loaded;
    int error = 0;
    const int fd = openLocked(snapshot.path, O_WRONLY | O_CREAT | O_TRUNC, &error);
    const auto fail = [&](int e) -> std::optional<Snapshot> {
        if (fd >= 0) {
            ::close(fd);
            QFile::remove(snapshot.path);
        }
        if (reason)
            *reason = systemText(e);
        return std::nullopt;
    };
    if (fd < 0)
        return fail(error);
    // The text's own bytes, as they are. The check covers the whole text,
    // so the text is read twice: once for the check, once to write it;
    // never held twice in memory.
    const auto eachPiece = [&](const auto &use) {
        text.forEachByteRun(
            [&](const char *bytes, qsizetype size) { use(QByteArrayView(bytes, size)); });
    };
    const QByteArray described = "T 0 0 " + QByteArray::number(text.byteLength());
    textio::Checksum checksum;
    checksum.add(described);
    eachPiece([&](QByteArrayView bytes) { checksum.add(bytes); });
    bool written = true;
    bool stopped = false;
    const auto write = [&](QByteArrayView bytes) {
        stopped = stopped || (stop && stop());
        written = written && !stopped && textio::writeAll(fd, bytes);
        snapshot.size += bytes.size();
    };
    write(header(QFileInfo(notesFile).absoluteFilePath(), loaded) + described + ' ' +
          QByteArray::number(checksum.value(), 16) + '\n');
    eachPiece(write);
    if (stopped)
        return fail(ECANCELED);
    if (!written || ::fsync(fd) != 0)
        return fail(errno);
    snapshot.fd = fd;
    return snapshot;
}

void RecoveryLog::dropSnapshot(Snapshot &snapshot)
{
    if (snapshot.fd < 0)
        return;
    ::close(std::exchange(snapshot.fd, -1));
    QFile::remove(snapshot.path);
}

void RecoveryLog::removeLeftSnapshots(const QString &logPath)
{
    const QFileInfo log(logPath);
    const QDir folder = log.absoluteDir();
    for (const QString &name : folder.entryList({log.fileName() + QStringLiteral(".new-*")},
                                                QDir::Files | QDir::Hidden)) {
        // Its writer holds its lock until it takes the log's name or goes.
        int error = 0;
        const int fd = openLocked(folder.filePath(name), O_RDONLY, &error);
        if (fd < 0)
            continue;
        QFile::remove(folder.filePath(name));
        ::close(fd);
    }
}

bool RecoveryLog::takeSnapshot(Snapshot &&snapshot, const std::vector<LoggedChange> &since,
                               QString *reason)
{
    const auto fail = [&](int e) {
        dropSnapshot(snapshot);
        if (reason)
            *reason = systemText(e);
        return false;
    };
    for (const LoggedChange &change : since) {
        const QByteArray record = changeRecord(change);
        if (!textio::writeAll(snapshot.fd, record))
            return fail(errno);
        snapshot.size += record.size();
    }
    if (!since.empty() && ::fsync(snapshot.fd) != 0)
        return fail(errno);
    if (::rename(QFile::encodeName(snapshot.path).constData(),
                 QFile::encodeName(m_path).constData()) != 0)
        return fail(errno);
    textio::syncFolder(QFileInfo(m_path).absolutePath());
    ::close(m_fd);
    m_fd = std::exchange(snapshot.fd, -1);
    m_loaded = snapshot.loaded;
    m_wholeSize = snapshot.size;
    m_headerWritten = true;
    m_unsynced = false;
    return true;
}

void RecoveryLog::discard()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    m_unsynced = false;
    QFile::remove(m_path);
    textio::syncFolder(QFileInfo(m_path).absolutePath());
}

std::optional<QString> RecoveryLog::keepAside(const QString &kind)
{
    const std::optional<QString> aside = StateFiles::renameAside(m_path, kind);
    if (aside) {
        textio::syncFolder(QFileInfo(m_path).absolutePath());
        m_path = *aside;
        // Its age counts from now: a log kept aside is removed by age.
        ::utimensat(AT_FDCWD, QFile::encodeName(m_path).constData(), nullptr, 0);
    }
    return aside;
}

std::optional<QString> RecoveryLog::keepCopyAside(const QString &kind)
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    const std::optional<QString> aside =
        StateFiles::placeAside(m_path, kind, [&bytes](const QString &to) {
            return StateFiles::placingOf(textio::saveNewFile(
                to, [&bytes](QIODevice &out) { return out.write(bytes) == bytes.size(); }, 0600));
        });
    if (aside)
        textio::syncFolder(QFileInfo(m_path).absolutePath());
    return aside;
}

} // namespace journal
