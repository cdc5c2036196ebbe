#include "app/handoverserver.h"

#include "app/handover.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>

#include <cstdio>

#include <sys/socket.h>
#include <unistd.h>

namespace
{

void printLine(const QString &text)
{
    std::fputs(qPrintable(QStringLiteral("jotterbloom: %1\n").arg(text)), stderr);
}

bool fromThisUser(int fd)
{
    struct ucred peer {
    };
    socklen_t length = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == ::getuid();
}

// Turns a connection away before any socket object is made for it: one
// from another user is closed, one past the limit is answered "NO" and
// closed, so connections held open never use up the window's file
// descriptors.
class GuardedServer final : public QLocalServer
{
public:
    GuardedServer(std::function<bool()> hasRoom, QObject *parent)
        : QLocalServer(parent), m_hasRoom(std::move(hasRoom))
    {
    }

protected:
    void incomingConnection(quintptr descriptor) override
    {
        const int fd = int(descriptor);
        const bool ours = fromThisUser(fd);
        if (ours && m_hasRoom()) {
            QLocalServer::incomingConnection(descriptor);
            return;
        }
        if (ours)
            ::send(fd, "NO\n", 3, MSG_DONTWAIT | MSG_NOSIGNAL);
        ::close(fd);
    }

private:
    std::function<bool()> m_hasRoom;
};

} // namespace

HandoverServer::HandoverServer(const QString &notesFile, Taker take, QObject *parent,
                               std::chrono::milliseconds messageDeadline)
    : QObject(parent),
      m_server(new GuardedServer([this] { return m_open.size() < kMaxConnections; }, this)),
      m_take(std::move(take)), m_messageDeadline(messageDeadline)
{
    listen(notesFile);
    connect(m_server, &QLocalServer::newConnection, this, &HandoverServer::accept);
}

void HandoverServer::listen(const QString &notesFile)
{
    QString whyNot;
    const QString path = handover::socketPath(notesFile, &whyNot);
    const QString notTaken = QStringLiteral("; notes from --add go straight into the journal "
                                            "file, not into this window.");
    if (path.isEmpty()) {
        if (!whyNot.isEmpty())
            printLine(whyNot + notTaken);
        return;
    }
    // The folder is this user's alone, so whatever is at the path was left
    // there by this user (a window that crashed, or another window on the
    // journal: the newest takes the notes) or by root. With this option
    // listen() puts its socket in place by renaming it over that.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(path))
        printLine(QStringLiteral("cannot listen at %1 (%2)").arg(path, m_server->errorString()) +
                  notTaken);
}

bool HandoverServer::isListening() const
{
    return m_server->isListening();
}

void HandoverServer::accept()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        m_open.insert(socket);
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] { finish(socket); });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { read(socket); });
        // The whole message must come in time, however slowly its bytes do.
        QTimer::singleShot(m_messageDeadline, socket, [this, socket] { finish(socket); });
    }
}

void HandoverServer::read(QLocalSocket *socket)
{
    // The message stays in the socket's buffer until it is whole.
    bool bad = false;
    const std::optional<handover::Note> note =
        handover::parse(socket->peek(socket->bytesAvailable()), &bad);
    if (bad) {
        finish(socket);
        return;
    }
    if (!note)
        return;
    socket->readAll();
    // Taking the note may show a box, whose event loop may end the
    // connection (its deadline).
    const QPointer<QLocalSocket> alive(socket);
    const bool taken = m_take(note->text, note->id);
    if (!alive || !m_open.contains(socket))
        return;
    // Three bytes go out at once: nothing else was ever sent on the socket.
    socket->write(taken ? "OK\n" : "NO\n");
    socket->flush();
    finish(socket);
}

void HandoverServer::finish(QLocalSocket *socket)
{
    if (!m_open.remove(socket))
        return;
    socket->abort();
    socket->deleteLater();
}
