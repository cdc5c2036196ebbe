#include "app/quickadd.h"

#include "app/errorbox.h"
#include "app/handover.h"
#include "app/singlelinevalidator.h"
#include "notes/clock.h"
#include "notes/entry.h"
#include "notes/notesfile.h"
#include "notes/quickadd.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QRandomGenerator>
#include <QThread>

#include <csignal>
#include <cstdio>

#include <sys/socket.h>

namespace
{

constexpr int kConnectMs = 1000;
constexpr int kAnswerMs = 30000;
constexpr int kPeerEndMs = 10000;

enum class Handed {
    Taken,     // the window has it
    NotTaken,  // no window took it: the file is written here
    Uncertain, // the window went away after it had the note
};

void printError(const QString &text)
{
    std::fputs(qPrintable(QStringLiteral("jotterbloom: %1\n").arg(text)), stderr);
}

QString readNote(const QString &text)
{
    if (text != QStringLiteral("-"))
        return text;
    QFile in;
    if (!in.open(stdin, QIODevice::ReadOnly))
        return QString();
    QString note = QString::fromUtf8(in.readAll());
    // The line break that ends what a command prints is no part of the note.
    if (note.endsWith(u'\n'))
        note.chop(1);
    if (note.endsWith(u'\r'))
        note.chop(1);
    return note;
}

pid_t peerOf(const QLocalSocket &socket)
{
    struct ucred peer {
    };
    socklen_t length = sizeof peer;
    return ::getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &length) ==
                   0
               ? peer.pid
               : 0;
}

Handed handOver(const QString &path, const QByteArray &id, const QString &note, pid_t *window)
{
    if (path.isEmpty())
        return Handed::NotTaken;
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(kConnectMs))
        return Handed::NotTaken;
    *window = peerOf(socket);
    socket.write(handover::message(id, note));
    if (!socket.waitForBytesWritten(kAnswerMs))
        return Handed::Uncertain;
    QByteArray answer;
    QElapsedTimer waited;
    waited.start();
    while (!answer.contains('\n') && waited.elapsed() < kAnswerMs &&
           (socket.bytesAvailable() > 0 || socket.waitForReadyRead(kAnswerMs)))
        answer += socket.readAll();
    if (answer == "OK\n")
        return Handed::Taken;
    return answer == "NO\n" ? Handed::NotTaken : Handed::Uncertain;
}

// Waits a while for a process to end.
bool ended(pid_t pid)
{
    QElapsedTimer waited;
    waited.start();
    while (pid > 0 && ::kill(pid, 0) == 0) {
        if (waited.elapsed() > kPeerEndMs)
            return false;
        QThread::msleep(20);
    }
    return true;
}

} // namespace

int runQuickAdd(const QString &text, const notes::Clock &clock, const QString &stateDir)
{
    const QString note = toOneLine(readNote(text));
    if (note.isEmpty()) {
        printError(QStringLiteral("the note is empty; nothing was added."));
        return 2;
    }
    const QString &journal = notes::kNotesFileName;
    const QByteArray id = QByteArray::number(QRandomGenerator::system()->generate64(), 16);
    pid_t window = 0;
    switch (handOver(handover::socketPath(journal), id, note, &window)) {
    case Handed::Taken:
        return 0;
    case Handed::Uncertain:
        // The window had the note and went away without a word: if its log
        // holds the note, its next start gives it back; else it is written here.
        if (!ended(window)) {
            printError(QStringLiteral("the window open on the journal does not answer; the "
                                      "note may have reached it."));
            return 1;
        }
        if (notes::logsHoldHandover(journal, stateDir, id))
            return 0;
        break;
    case Handed::NotTaken:
        break;
    }
    const textio::FileResult added = notes::addEntryToJournalFile(
        journal, stateDir, notes::composeEntry(clock.today(), note), printError);
    if (!added.ok()) {
        printError(errorBoxText(added.message()));
        return 1;
    }
    return 0;
}
