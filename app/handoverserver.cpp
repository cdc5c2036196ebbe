#include "app/handoverserver.h"

#include "app/handover.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include <sys/socket.h>
#include <unistd.h>

namespace
{

constexpr int kMessageWaitMs = 10000;

bool fromThisUser(const QLocalSocket *socket)
{
    struct ucred peer {
    };
    socklen_t length = sizeof peer;
    return ::getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &length) ==
               0 &&
           peer.uid == ::getuid();
}

} // namespace

HandoverServer::HandoverServer(const QString &notesFile, Taker take, QObject *parent)
    : QObject(parent), m_server(new QLocalServer(this)), m_take(std::move(take))
{
    const QString path = handover::socketPath(notesFile);
    if (path.isEmpty())
        return;
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(path)) {
        // Another window on this journal answers there; a socket nobody
        // answers on was left by a window that crashed.
        QLocalSocket probe;
        probe.connectToServer(path);
        if (probe.waitForConnected(500))
            return;
        QLocalServer::removeServer(path);
        m_server->listen(path);
    }
    connect(m_server, &QLocalServer::newConnection, this, &HandoverServer::accept);
}

bool HandoverServer::isListening() const
{
    return m_server->isListening();
}

void HandoverServer::accept()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!fromThisUser(socket)) {
            socket->abort();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { read(socket); });
        // A sender that never finishes its message is turned away.
        QTimer::singleShot(kMessageWaitMs, socket, [socket] { socket->abort(); });
    }
}

void HandoverServer::read(QLocalSocket *socket)
{
    // The message stays in the socket's buffer until it is whole.
    bool bad = false;
    const std::optional<handover::Note> note =
        handover::parse(socket->peek(socket->bytesAvailable()), &bad);
    if (bad) {
        socket->abort();
        return;
    }
    if (!note)
        return;
    socket->readAll();
    const bool taken = m_take(note->text, note->id);
    socket->write(taken ? "OK\n" : "NO\n");
    socket->flush();
    socket->disconnectFromServer();
}
