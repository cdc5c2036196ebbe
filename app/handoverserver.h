#pragma once

#include <QObject>

#include <functional>

class QLocalServer;
class QLocalSocket;

// The window's end of the channel `jotterbloom --add` hands notes over on
// (app/handover.h): it takes one message per connection, from the same user
// only, and answers whether the note was taken.
class HandoverServer final : public QObject
{
    Q_OBJECT
public:
    // take(note, id) adds the note to the journal and says whether it did.
    using Taker = std::function<bool(const QString &note, const QByteArray &id)>;
    HandoverServer(const QString &notesFile, Taker take, QObject *parent = nullptr);
    // Whether this window listens: not where the runtime folder is open to
    // others (handover::socketPath).
    bool isListening() const;

private:
    void listen(const QString &notesFile);
    void accept();
    void read(QLocalSocket *socket);

    QLocalServer *m_server;
    Taker m_take;
};
