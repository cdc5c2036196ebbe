#include "app/handoverserver.h"

#include "app/handover.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include <cstdio>

#include <sys/socket.h>
#include <unistd.h>

namespace
{

constexpr int kMessageWaitMs = 10000;

void printLine(const QString &text)
{
    std::fputs(qPrintable(QStringLiteral("jotterbloom: %1\n").arg(text)), stderr);
}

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
