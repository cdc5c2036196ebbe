/*
 * Writes the changes made to a journal to a log file as they happen and turns such a file back
 * into a list of changes. The writing side works on one locked descriptor: append claims the file
 * if need be, writes the header once, then one checked record per change. The reading side is a
 * free function that works on bytes alone and stops at the first thing that does not fit. Both
 * sides share checkOf and the UTF-16LE helpers, and a change to header or to the record line needs
 * the same change in readRecoveryLog.
 */
#include "notes/recoverylog.h"

#include "textio/checksum.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace notes
{

namespace
{

const QByteArray kMagic = QByteArrayLiteral("JotterBloom recovery log 2");
// Logs of the first version name the loaded journal's checksum as the first
// version computed it (textio::Checksum); they are still read.
const QByteArray kMagicVersion1 = QByteArrayLiteral("JotterBloom recovery log 1");

// Low byte first whatever the machine's own order, so U+20AC becomes AC 20.
QByteArray utf16le(const QString &text)
{
    QByteArray bytes(text.size() * 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        bytes[2 * i] = char(u & 0xFF);
        bytes[2 * i + 1] = char(u >> 8);
    }
    return bytes;
}

// The quint8 casts matter: where char is signed, a byte such as AC would otherwise widen to a
// negative number and overwrite the high byte.
QString fromUtf16le(QByteArrayView bytes)
{
    QString text(bytes.size() / 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i)
        text[i] = QChar(char16_t(quint8(bytes[2 * i]) | quint8(bytes[2 * i + 1]) << 8));
    return text;
}

QByteArray checkOf(QByteArrayView line, QByteArrayView payload)
{
    textio::Checksum checksum;
    checksum.add(line);
    checksum.add(payload);
    return QByteArray::number(checksum.value(), 16);
}

// Percent-encoding turns a line feed in the path into %0A, so the journal line cannot break in
// two.
QByteArray header(const QString &notesFile, const std::optional<NotesVersion> &loaded)
{
    QByteArray out = kMagic + "\njournal " + QUrl::toPercentEncoding(notesFile) + '\n';
    if (!loaded)
        return out + "loaded none\n";
    return out + "loaded " + QByteArray::number(loaded->device) + ' ' +
           QByteArray::number(loaded->inode) + ' ' + QByteArray::number(loaded->size) + ' ' +
           QByteArray::number(loaded->modifiedNs) + ' ' + QByteArray::number(loaded->checksum) +
           '\n';
}

// Reads one line (without its LF) from pos on; nothing when no LF follows.
std::optional<QByteArrayView> takeLine(QByteArrayView bytes, qsizetype &pos)
{
    const qsizetype lf = bytes.indexOf('\n', pos);
    if (lf < 0)
        return std::nullopt;
    const QByteArrayView line = bytes.sliced(pos, lf - pos);
    // Moved only when a line was found; without an LF the caller's position stays where it was.
    pos = lf + 1;
    return line;
}

// The blank-separated fields of a line.
QList<QByteArrayView> fields(QByteArrayView line)
{
    QList<QByteArrayView> out;
    qsizetype start = 0;
    // Runs one step past the end so that the last field is closed too. Two blanks in a row give an
    // empty field between them, and an empty line gives one empty field.
    for (qsizetype i = 0; i <= line.size(); ++i) {
        if (i == line.size() || line[i] == ' ') {
            out.append(line.sliced(start, i - start));
            start = i + 1;
        }
    }
    return out;
}

std::optional<qint64> number(QByteArrayView field)
{
    bool ok = false;
    const qint64 value = field.toLongLong(&ok);
    return ok && value >= 0 ? std::optional(value) : std::nullopt;
}

// Expects the word "loaded" and five numbers, hence six fields. One unreadable number rejects the
// whole line.
std::optional<NotesVersion> parseLoaded(QByteArrayView line)
{
    const QList<QByteArrayView> f = fields(line);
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

} // namespace

RecoveredChanges readRecoveryLog(QByteArrayView bytes)
{
    RecoveredChanges out;
    qsizetype pos = 0;
    const auto magic = takeLine(bytes, pos);
    const auto journal = takeLine(bytes, pos);
    const auto loaded = takeLine(bytes, pos);
    if (!magic || (*magic != kMagic && *magic != kMagicVersion1) || !journal ||
        !journal->startsWith("journal ") || !loaded || !loaded->startsWith("loaded ")) {
        // An empty log is not damage: claim creates the file, and the header follows only with the
        // first append.
        out.damaged = !bytes.isEmpty();
        return out;
    }
    out.journal = QUrl::fromPercentEncoding(journal->sliced(8).toByteArray());
    if (*loaded != "loaded none") {
        // If the loaded version cannot be read, no changes are returned, only the journal's name
        // and the damage flag.
        out.loaded = parseLoaded(*loaded);
        if (!out.loaded) {
            out.damaged = true;
            return out;
        }
        out.loaded->firstChecksum = *magic == kMagicVersion1;
    }
    while (pos < bytes.size()) {
        const auto line = takeLine(bytes, pos);
        const QList<QByteArrayView> f = line ? fields(*line) : QList<QByteArrayView>();
        const std::optional<qint64> at = f.size() == 5 ? number(f[1]) : std::nullopt;
        const std::optional<qint64> removed = f.size() == 5 ? number(f[2]) : std::nullopt;
        const std::optional<qint64> inserted = f.size() == 5 ? number(f[3]) : std::nullopt;
        // The order of the tests matters: f[0] may be read only once the three numbers are known
        // to exist, which implies five fields. A missing LF gives no fields and so ends here as
        // well. The counts are code units, hence the doubling to bytes.
        if (!at || !removed || !inserted || (f[0] != "A" && f[0] != "E") ||
            2 * (*removed + *inserted) > bytes.size() - pos) {
            out.damaged = true;
            return out;
        }
        const QByteArrayView payload = bytes.sliced(pos, 2 * (*removed + *inserted));
        // Cuts the check and the blank before it, leaving what append summed: "E 10 2 3 ab" has 11
        // characters, less 2 and 1 leaves "E 10 2 3". Its payload is 10 bytes, 4 removed and 6
        // inserted.
        const QByteArrayView described = line->first(line->size() - f[4].size() - 1);
        if (checkOf(described, payload) != f[4]) {
            out.damaged = true;
            return out;
        }
        pos += payload.size();
        LoggedChange change;
        change.entry = f[0] == "A";
        change.edit.pos = *at;
        change.edit.removed = fromUtf16le(payload.first(2 * *removed));
        change.edit.inserted = fromUtf16le(payload.sliced(2 * *removed));
        out.changes.push_back(std::move(change));
    }
    return out;
}

QString RecoveryLog::pathFor(const QString &notesFile, const QString &stateDir)
{
    // The canonical path where the file exists (so a link and its target
    // share one log), else the absolute one.
    const QFileInfo info(notesFile);
    const QString canonical = info.canonicalFilePath();
    const QString name = canonical.isEmpty() ? info.absoluteFilePath() : canonical;
    // Half of a SHA-256 sum's hex digits are cut away and more, leaving 24. Because the canonical
    // path needs an existing file, a journal reached through a link can get another log name
    // before it exists than afterwards.
    const QByteArray hash =
        QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha256).toHex().left(24);
    return QDir(stateDir).filePath(QString::fromLatin1(hash) + QStringLiteral(".log"));
}

RecoveryLog::RecoveryLog(QString logPath, QString notesFile, std::optional<NotesVersion> loaded)
    : m_path(std::move(logPath)), m_notesFile(std::move(notesFile)), m_loaded(loaded)
{
}

// Only closes the log, which gives up the lock; the file stays on disk for a later start to read.
RecoveryLog::~RecoveryLog()
{
    if (m_fd >= 0) {
        ::fsync(m_fd);
        ::close(m_fd);
    }
}

// Success empties the file, so changes left by an earlier run have to be read before this is
// called. Once the log is held, further calls do nothing.
bool RecoveryLog::claim()
{
    if (m_fd >= 0)
        return true;
    if (!QDir().mkpath(QFileInfo(m_path).absolutePath()))
        return false;
    // Opened without O_TRUNC on purpose: emptying must wait until the lock is held, or the log of
    // another running copy would be wiped. O_CLOEXEC keeps the descriptor, and the lock with it,
    // out of programs started from here.
    const int fd = ::open(QFile::encodeName(m_path).constData(),
                          O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // The lock lives as long as the file is open, and goes with the process.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    return true;
}

// Tries a shared lock, which is refused while claim's exclusive one is held, even by this same
// process. A log that cannot be opened counts as not in use.
bool RecoveryLog::isInUse(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool locked = ::flock(fd, LOCK_SH | LOCK_NB) != 0;
    ::close(fd);
    return locked;
}

bool RecoveryLog::append(const LoggedChange &change, bool sync)
{
    if (!claim())
        return false;
    if (!m_headerWritten) {
        const QByteArray head = header(QFileInfo(m_notesFile).absoluteFilePath(), m_loaded);
        if (::write(m_fd, head.constData(), size_t(head.size())) != head.size())
            return false;
        m_headerWritten = true;
    }
    const QByteArray payload = utf16le(change.edit.removed) + utf16le(change.edit.inserted);
    // The sizes are in UTF-16 code units, half the number of payload bytes.
    const QByteArray described = QByteArray(change.entry ? "A " : "E ") +
                                 QByteArray::number(change.edit.pos) + ' ' +
                                 QByteArray::number(change.edit.removed.size()) + ' ' +
                                 QByteArray::number(change.edit.inserted.size());
    // One write for the whole record, so a crash tears at most this one.
    const QByteArray record = described + ' ' + checkOf(described, payload) + '\n' + payload;
    // A write may take only part of the record or be interrupted by a signal; the loop carries on
    // from the first byte not yet written.
    for (qsizetype done = 0; done < record.size();) {
        const ssize_t n = ::write(m_fd, record.constData() + done, size_t(record.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    m_unsynced = true;
    return !sync || this->sync();
}

bool RecoveryLog::sync()
{
    if (m_fd < 0 || !m_unsynced)
        return true;
    m_unsynced = false;
    return ::fsync(m_fd) == 0;
}

void RecoveryLog::discard()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    m_unsynced = false;
    QFile::remove(m_path);
}

} // namespace notes
