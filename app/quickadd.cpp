#include "app/quickadd.h"

#include "app/errorbox.h"
#include "app/handover.h"
#include "app/singlelinevalidator.h"
#include "journal/clock.h"
#include "journal/entry.h"
#include "journal/journalfile.h"
#include "journal/quickadd.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

constexpr int kAnswerMs = 30000;
constexpr int kPeerEndMs = 10000;
const QString kNotHandedOver =
    QStringLiteral("; the note goes straight into the journal file, not to a window.");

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

// Sends all of bytes within ms; false when the window closed the
// connection first or did not read them in time: then it cannot have the
// whole message.
bool sendAll(int fd, const QByteArray &bytes, int ms)
{
    QElapsedTimer waited;
    waited.start();
    for (qsizetype sent = 0; sent < bytes.size();) {
        const ssize_t n =
            ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n > 0)
            sent += n;
        else if ((errno != EAGAIN && errno != EINTR) || waited.elapsed() > ms)
            return false;
    }
    return true;
}

// The window's answer line, up to ms; what came before an end or an error.
QByteArray answerOf(int fd, int ms)
{
    QByteArray answer;
    QElapsedTimer waited;
    waited.start();
    while (!answer.contains('\n') && waited.elapsed() < ms) {
        struct pollfd in {
            fd, POLLIN, 0
        };
        if (::poll(&in, 1, int(std::max<qint64>(0, ms - waited.elapsed()))) < 0 && errno != EINTR)
            break;
        char bytes[16];
        const ssize_t n = ::recv(fd, bytes, sizeof bytes, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
            break;
        if (n > 0)
            answer.append(bytes, n);
    }
    return answer;
}

Handed handOver(const QString &path, const QByteArray &id, const QString &note, pid_t *window)
{
    if (path.isEmpty())
        return Handed::NotTaken;
    QString whyNot;
    const int fd = handover::connectToWindow(path, window, &whyNot);
    if (fd < 0) {
        if (!whyNot.isEmpty())
            printError(whyNot + kNotHandedOver);
        return Handed::NotTaken;
    }
    const auto closeSocket = qScopeGuard([fd] { ::close(fd); });
    if (!sendAll(fd, handover::message(id, note), kAnswerMs))
        return Handed::NotTaken;
    // A window busy with other senders answers "NO" at once.
    const QByteArray answer = answerOf(fd, kAnswerMs);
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

int runQuickAdd(const QString &text, const journal::Clock &clock, const QString &stateDir)
{
    const QString note = toOneLine(readNote(text));
    if (note.isEmpty()) {
        printError(QStringLiteral("the note is empty; nothing was added."));
        return 2;
    }
    const QString &journal = journal::kNotesFileName;
    const QByteArray id = QByteArray::number(QRandomGenerator::system()->generate64(), 16);
    QString whyNot;
    const QString path = handover::socketPath(journal, &whyNot);
    if (!whyNot.isEmpty())
        printError(whyNot + kNotHandedOver);
    pid_t window = 0;
    switch (handOver(path, id, note, &window)) {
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
        if (journal::logsHoldHandover(journal, stateDir, id))
            return 0;
        break;
    case Handed::NotTaken:
        break;
    }
    const textio::FileResult added = journal::addEntryToJournalFile(
        journal, stateDir, journal::composeEntry(clock.today(), note), printError);
    if (!added.ok()) {
        printError(errorBoxText(added.message()));
        return 1;
    }
    return 0;
}
