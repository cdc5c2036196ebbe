/*
 * Finds the window that has a journal open and defines the message that carries a note to it over
 * a Unix socket. The socket's name is derived from the journal's path, so two processes given the
 * same journal arrive at the same name without talking first. Connecting checks the socket file
 * before the call and the peer's user after it. The message is a header line with a byte count,
 * then the text, which lets the reader tell an incomplete message from a bad one.
 */
#include "app/handover.h"

#include "app/singlelinevalidator.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace handover
{

namespace
{

// $XDG_RUNTIME_DIR when it is this user's alone; else empty, with why.
QString privateRuntimeFolder(QString *whyNot)
{
    // An unset variable gives an empty folder and no reason; a folder that fails a test gives an
    // empty folder and a reason.
    whyNot->clear();
    const QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (folder.isEmpty())
        return QString();
    struct stat info {
    };
    // The tests form one chain, so the first failure is the one reported. Mode 0755 has group and
    // other bits set (055) and is refused; 0700 has none and passes.
    if (::stat(QFile::encodeName(folder).constData(), &info) != 0)
        *whyNot = QStringLiteral("the runtime folder %1 cannot be used (%2)")
                      .arg(folder, qt_error_string(errno));
    else if (!S_ISDIR(info.st_mode))
        *whyNot = QStringLiteral("the runtime folder %1 is not a folder").arg(folder);
    else if (info.st_uid != ::getuid())
        *whyNot = QStringLiteral("the runtime folder %1 belongs to another user (uid %2)")
                      .arg(folder)
                      .arg(info.st_uid);
    else if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        *whyNot = QStringLiteral("the runtime folder %1 is open to other users (mode %2)")
                      .arg(folder)
                      .arg(info.st_mode & 07777, 4, 8, QLatin1Char('0'));
    return whyNot->isEmpty() ? folder : QString();
}

} // namespace

QString socketPath(const QString &notesFile, QString *whyNot)
{
    QString why;
    const QString runtime = privateRuntimeFolder(&why);
    if (whyNot)
        *whyNot = why;
    if (runtime.isEmpty())
        return QString();
    const QFileInfo info(notesFile);
    // Resolving symbolic links gives a journal reached by two paths one socket. The result is
    // empty while the file does not exist, and then the absolute path is used.
    const QString canonical = info.canonicalFilePath();
    const QString name = canonical.isEmpty() ? info.absoluteFilePath() : canonical;
    // The hash keeps the file name at 12 + 24 + 7 = 43 characters however long the journal's path
    // is, since a socket address holds only a short path.
    const QByteArray hash =
        QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha256).toHex().left(24);
    return QDir(runtime).filePath(
        QStringLiteral("jotterbloom-%1.socket").arg(QString::fromLatin1(hash)));
}

// Returns a connected descriptor that the caller must close, or -1. The window's process id is set
// only on success, and whyNot must not be null here, unlike in socketPath.
int connectToWindow(const QString &path, pid_t *window, QString *whyNot)
{
    whyNot->clear();
    const QByteArray name = QFile::encodeName(path);
    struct stat file {
    };
    // lstat does not follow a symbolic link, so a link at this path is refused as not being a
    // socket.
    if (::lstat(name.constData(), &file) != 0)
        return -1; // no window has listened here
    if (!S_ISSOCK(file.st_mode)) {
        *whyNot = QStringLiteral("%1 is not a socket").arg(path);
        return -1;
    }
    if (file.st_uid != ::getuid()) {
        *whyNot = QStringLiteral("the socket %1 belongs to another user (uid %2)")
                      .arg(path)
                      .arg(file.st_uid);
        return -1;
    }
    struct sockaddr_un address {
    };
    address.sun_family = AF_UNIX;
    // The ">=" keeps one byte for the closing zero, which the zero-initialised address already
    // holds.
    if (size_t(name.size()) >= sizeof address.sun_path) {
        *whyNot = QStringLiteral("the socket's path %1 is too long").arg(path);
        return -1;
    }
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // A window whose queue of connections stays full for a second counts as
    // none (a connection otherwise waits there for good).
    const struct timeval wait {
        1, 0
    };
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    struct ucred peer {
    };
    socklen_t length = sizeof peer;
    // The peer's credentials exist only once connect() has succeeded, hence the order.
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 ||
        ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) {
        ::close(fd); // left by a window that ended, or a window that cannot take more
        return -1;
    }
    // A socket file of this user's may still lead to another user's server:
    // one that bound it and then gave up its rights, as a program started
    // as root does.
    if (peer.uid != ::getuid()) {
        *whyNot = QStringLiteral("the server at %1 runs as another user (uid %2)")
                      .arg(path)
                      .arg(peer.uid);
        ::close(fd);
        return -1;
    }
    *window = peer.pid;
    return fd;
}

// The count is of UTF-8 bytes, not characters: id "a1" and note "Tea" give "ADD a1 3", a line feed
// and "Tea", while "é" alone counts 2.
QByteArray message(const QByteArray &id, const QString &note)
{
    const QByteArray text = note.toUtf8();
    return "ADD " + id + ' ' + QByteArray::number(text.size()) + '\n' + text;
}

// Takes everything received so far, from the first byte. No note with bad false means more bytes
// are needed; with bad true, no further bytes can help.
std::optional<Note> parse(const QByteArray &bytes, bool *bad)
{
    *bad = false;
    const qsizetype lf = bytes.indexOf('\n');
    if (lf < 0) {
        *bad = bytes.size() > kMaxHeaderBytes;
        return std::nullopt;
    }
    const QList<QByteArray> fields = bytes.left(lf).split(' ');
    bool ok = false;
    // A wrong number of fields gives -1, so fields[2] is read only when it exists.
    const qsizetype length = fields.size() == 3 ? fields[2].toLongLong(&ok) : -1;
    const bool idOk = fields.size() == 3 && !fields[1].isEmpty() && fields[1].size() <= 64 &&
                      std::all_of(fields[1].begin(), fields[1].end(),
                                  [](char c) { return std::isxdigit(uchar(c)); });
    // Bytes beyond the announced length are refused too: "ADD a1 3" has its line feed at 8, so the
    // whole message may hold 8 + 1 + 3 = 12 bytes. The length is bounded before it enters that
    // sum.
    if (lf > kMaxHeaderBytes || fields.size() != 3 || fields[0] != "ADD" || !idOk || !ok ||
        length <= 0 || length > kMaxNoteBytes || bytes.size() > lf + 1 + length) {
        *bad = true;
        return std::nullopt;
    }
    if (bytes.size() < lf + 1 + length)
        return std::nullopt;
    // One line, as the input line keeps it.
    return Note{fields[1], toOneLine(QString::fromUtf8(bytes.sliced(lf + 1, length)))};
}

} // namespace handover
