#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM, SIGHUP and SIGINT (logout, shutdown, a closed terminal,
// Ctrl+C) into a Qt signal, the safe way: the handler does nothing but write
// the signal's number to a socket pair, which the event loop watches.
class SignalWatcher final : public QObject
{
    Q_OBJECT
public:
    // Catches the signals from now on, before any Qt object exists (the
    // display's connection takes a while); the watcher reports them later.
    static void catchSignals();
    explicit SignalWatcher(QObject *parent = nullptr);
    ~SignalWatcher() override;

signals:
    void received(int signalNumber);

private:
    void readSignal();

    QSocketNotifier *m_notifier = nullptr;
};
