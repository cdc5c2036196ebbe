#pragma once

#include <QObject>
#include <QSet>

#include <chrono>
#include <functional>

class QLocalServer;
class QLocalSocket;

// The window's end of the channel `jotterbloom --add` hands notes over on
// (app/handover.h): it takes one message per connection, from the same user
// only, and answers whether the note was taken. A few connections at once,
// each for a limited time: a sender that holds its connection open costs
// the window no more than that.
class HandoverServer final : public QObject
{
    Q_OBJECT
public:
    // Connections past this many are answered "NO" and closed at once (the
    // sender then writes the journal file itself).
    static constexpr int kMaxConnections = 8;
    static constexpr std::chrono::milliseconds kMessageDeadline{10000};

    // take(note, id) adds the note to the journal and says whether it did.
    using Taker = std::function<bool(const QString &note, const QByteArray &id)>;
    // A connection whose whole message has not come within messageDeadline
    // is closed.
    HandoverServer(const QString &notesFile, Taker take, QObject *parent = nullptr,
                   std::chrono::milliseconds messageDeadline = kMessageDeadline);
    // Whether this window listens: not where the runtime folder is open to
    // others (handover::socketPath).
    bool isListening() const;

private:
    void listen(const QString &notesFile);
    void accept();
    void read(QLocalSocket *socket);
    // Closes a connection and gives up its place.
    void finish(QLocalSocket *socket);

    QLocalServer *m_server;
    Taker m_take;
    std::chrono::milliseconds m_messageDeadline;
    QSet<QLocalSocket *> m_open;
};
