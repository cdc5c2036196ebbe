#include "app/handover.h"
#include "app/handoverserver.h"
#include "app/quickadd.h"
#include "journal/clock.h"
#include "journal/journalfile.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <memory>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

constexpr uid_t kNobody = 65534;

bool isRoot()
{
    return ::getuid() == 0;
}

int connectTo(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    struct sockaddr_un address {
    };
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A server at a path that answers every connection "OK" (a window that
// takes anything), run by a child process, as another user when uid is not
// ours: it binds the path, hands the file to fileOwner, then gives up root
// before it listens, so its connections carry uid. It reports how many
// bytes each sender sent before it answers.
class FakeServer
{
public:
    FakeServer(const QString &path, uid_t uid, uid_t fileOwner)
    {
        const QByteArray name = QFile::encodeName(path);
        int ready[2];
        int report[2];
        if (::pipe(ready) != 0 || ::socketpair(AF_UNIX, SOCK_STREAM, 0, report) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            ::close(report[0]);
            serve(name, uid, fileOwner, ready[1], report[1]);
        }
        ::close(ready[1]);
        ::close(report[1]);
        m_report = report[0];
        char listening = 0;
        m_listening = ::read(ready[0], &listening, 1) == 1 && listening == 1;
        ::close(ready[0]);
    }
    ~FakeServer()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        ::close(m_report);
    }
    bool isListening() const { return m_listening; }
    qint64 bytesReceived()
    {
        qint64 got = 0;
        while (::recv(m_report, &got, sizeof got, MSG_DONTWAIT) == sizeof got)
            m_received += got;
        return m_received;
    }

private:
    [[noreturn]] static void serve(const QByteArray &name, uid_t uid, uid_t fileOwner, int ready,
                                   int report)
    {
        // Only system calls between fork and exit.
        struct sockaddr_un address {
        };
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        const bool listening =
            ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0 &&
            (fileOwner == ::getuid() || ::chown(name.constData(), fileOwner, fileOwner) == 0) &&
            (uid == ::getuid() ||
             (::setresgid(uid, uid, uid) == 0 && ::setresuid(uid, uid, uid) == 0)) &&
            ::listen(fd, 16) == 0;
        const char answer = listening ? 1 : 0;
        [[maybe_unused]] ssize_t done = ::write(ready, &answer, 1);
        if (!listening)
            ::_exit(1);
        for (;;) {
            const int connection = ::accept(fd, nullptr, nullptr);
            if (connection < 0)
                continue;
            const struct timeval wait {
                2, 0
            };
            ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
            char bytes[4096];
            const qint64 got = std::max<ssize_t>(0, ::recv(connection, bytes, sizeof bytes, 0));
            done = ::write(report, &got, sizeof got);
            done = ::send(connection, "OK\n", 3, MSG_NOSIGNAL);
            ::close(connection);
        }
    }

    pid_t m_pid = -1;
    int m_report = -1;
    bool m_listening = false;
    qint64 m_received = 0;
};

// One raw connection to the window, and what it heard.
struct Sender {
    int fd = -1;
    QByteArray heard;
    bool closed = false;

    void send(const QByteArray &bytes) const
    {
        ::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL);
    }
    void listen()
    {
        char bytes[64];
        ssize_t n = 0;
        while (!closed && (n = ::recv(fd, bytes, sizeof bytes, MSG_DONTWAIT)) != -1) {
            heard.append(bytes, n);
            closed = n == 0;
        }
        closed = closed || (n < 0 && errno != EAGAIN);
    }
};

} // namespace

// The channel `jotterbloom --add` hands notes to a window on: what the window
// accepts, where both ends look for each other and whom they trust, and what
// a sender may cost the window.
class HandoverTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_startFolder = QDir::currentPath();
    QStringList m_taken;
    const journal::SystemClock m_clock;

    QString runtime() const { return m_dir->filePath("run"); }
    QString state() const { return m_dir->filePath("state"); }
    QByteArray journal() const
    {
        QFile f(journal::kNotesFileName);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    HandoverServer::Taker taker()
    {
        return [this](const QString &note, const QByteArray &) {
            m_taken << note;
            return true;
        };
    }

private slots:
    // The journal is in the current folder; the runtime folder is private.
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(QDir(m_dir->path()).mkpath("journal"));
        QVERIFY(QDir::setCurrent(m_dir->filePath("journal")));
        QVERIFY(QDir().mkdir(runtime()));
        QCOMPARE(::chmod(QFile::encodeName(runtime()).constData(), 0700), 0);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime()));
        m_taken.clear();
    }
    void cleanup()
    {
        QDir::setCurrent(m_startFolder);
        m_dir.reset();
    }

    void onlyAWholeNoteIsTaken_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("bad");
        QTest::addColumn<QString>("note"); // null: nothing yet
        const QByteArray good = handover::message("1f2e", QStringLiteral("café\r\ntwo"));
        QTest::newRow("a whole note") << good << false << QStringLiteral("café two");
        QTest::newRow("part of one") << good.chopped(2) << false << QString();
        QTest::newRow("only part of the header") << QByteArray("ADD 1f") << false << QString();
        QTest::newRow("more than the note") << good + "x" << true << QString();
        QTest::newRow("another command") << QByteArray("DEL 1f 1\nx") << true << QString();
        QTest::newRow("an id that is no id") << QByteArray("ADD ../x 1\nx") << true << QString();
        QTest::newRow("an empty note") << QByteArray("ADD 1f 0\n") << true << QString();
        QTest::newRow("a note too long")
            << QByteArray("ADD 1f ") + QByteArray::number(handover::kMaxNoteBytes + 1) + "\n"
            << true << QString();
        QTest::newRow("a header that never ends") << QByteArray(200, 'A') << true << QString();
    }
    void onlyAWholeNoteIsTaken()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, bad);
        QFETCH(QString, note);
        bool isBad = false;
        const std::optional<handover::Note> parsed = handover::parse(bytes, &isBad);
        QCOMPARE(isBad, bad);
        QCOMPARE(parsed.has_value(), !note.isNull());
        if (parsed) {
            QCOMPARE(parsed->text, note);
            QCOMPARE(parsed->id, QByteArray("1f2e"));
        }
    }

    // Only a runtime folder nobody else can enter holds the socket: in any
    // other, another user could answer in the window's place. There the
    // window does not listen, and --add gives no window the note (not even
    // one of this user's) but writes it into the journal file.
    void aRuntimeFolderIsUsedOnlyWhenNobodyElseCanEnterIt_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("anotherUsers");
        QTest::addColumn<bool>("used");
        QTest::newRow("the user's own, 0700") << 0700 << false << true;
        QTest::newRow("readable by others, 0755") << 0755 << false << false;
        QTest::newRow("writable by all, 0777") << 0777 << false << false;
        QTest::newRow("shared, 1777") << 01777 << false << false;
        QTest::newRow("another user's, 0700") << 0700 << true << false;
    }
    void aRuntimeFolderIsUsedOnlyWhenNobodyElseCanEnterIt()
    {
        QFETCH(int, mode);
        QFETCH(bool, anotherUsers);
        QFETCH(bool, used);
        if (anotherUsers && !isRoot())
            QSKIP("only root can give a folder to another user");
        const QByteArray folder = QFile::encodeName(runtime());
        const QString path = handover::socketPath(journal::kNotesFileName);
        QVERIFY(!path.isEmpty());
        QCOMPARE(::chmod(folder.constData(), mode_t(mode)), 0);
        if (anotherUsers)
            QCOMPARE(::chown(folder.constData(), kNobody, kNobody), 0);

        QString whyNot;
        QCOMPARE(handover::socketPath(journal::kNotesFileName, &whyNot).isEmpty(), !used);
        QCOMPARE(whyNot.isEmpty(), used);
        {
            HandoverServer window(journal::kNotesFileName, taker());
            QCOMPARE(window.isListening(), used);
        }
        FakeServer thisUsers(path, ::getuid(), ::getuid());
        QVERIFY(thisUsers.isListening());
        QCOMPARE(runQuickAdd("a note for the journal", m_clock, state()), 0);
        QCOMPARE(thisUsers.bytesReceived() > 0, used);
        QCOMPARE(journal().contains("a note for the journal"), !used);
    }

    // Another user's server where the window's socket belongs: --add sends it
    // nothing and writes the note into the journal file, and a window opened
    // on the journal listens in its place.
    void anotherUsersServerGetsNoNoteAndNoPlace_data()
    {
        QTest::addColumn<bool>("fileOurs");
        QTest::newRow("another user's socket file") << false;
        QTest::newRow("this user's socket file") << true;
    }
    void anotherUsersServerGetsNoNoteAndNoPlace()
    {
        QFETCH(bool, fileOurs);
        if (!isRoot())
            QSKIP("only root can start a server as another user");
        const QString path = handover::socketPath(journal::kNotesFileName);
        FakeServer others(path, kNobody, fileOurs ? ::getuid() : kNobody);
        QVERIFY(others.isListening());
        QCOMPARE(runQuickAdd("PIN 4711", m_clock, state()), 0);
        QVERIFY(journal().contains("PIN 4711"));
        QCOMPARE(others.bytesReceived(), 0);

        HandoverServer window(journal::kNotesFileName, taker());
        QVERIFY(window.isListening());
        QLocalSocket sender;
        sender.connectToServer(path);
        QVERIFY(sender.waitForConnected(1000));
        sender.write(handover::message("1f", QStringLiteral("to the window")));
        QTRY_COMPARE(m_taken, QStringList{QStringLiteral("to the window")});
        QCOMPARE(others.bytesReceived(), 0);
    }

    // Connections held open take a few places; one past them is told "NO"
    // at once (its sender writes the journal file); at their deadline the
    // places serve again.
    void aSenderPastTheLimitIsTurnedAwayAtOnce()
    {
        HandoverServer window(journal::kNotesFileName, taker(), nullptr, std::chrono::seconds(2));
        QVERIFY(window.isListening());
        const QString path = handover::socketPath(journal::kNotesFileName);
        std::vector<Sender> idle(HandoverServer::kMaxConnections + 4);
        const auto closeAll = qScopeGuard([&idle] {
            for (const Sender &sender : idle)
                ::close(sender.fd);
        });
        for (Sender &sender : idle)
            QVERIFY((sender.fd = connectTo(path)) >= 0);
        const auto ended = [&idle] {
            QList<qsizetype> away;
            for (Sender &sender : idle) {
                sender.listen();
                if (sender.closed)
                    away << (&sender - idle.data());
            }
            return away;
        };
        QTRY_COMPARE(ended(), (QList<qsizetype>{8, 9, 10, 11}));
        for (qsizetype i = 8; i < 12; ++i)
            QCOMPARE(idle[i].heard, QByteArray("NO\n"));

        Sender note;
        QVERIFY((note.fd = connectTo(path)) >= 0);
        const auto closeNote = qScopeGuard([&note] { ::close(note.fd); });
        // The window may have closed the connection before the note is sent.
        note.send(handover::message("1f", QStringLiteral("one too many")));
        QTRY_VERIFY((note.listen(), note.closed));
        QCOMPARE(note.heard, QByteArray("NO\n"));

        QTRY_COMPARE_WITH_TIMEOUT(ended().size(), qsizetype(idle.size()), 10000);
        Sender taken;
        QVERIFY((taken.fd = connectTo(path)) >= 0);
        const auto closeTaken = qScopeGuard([&taken] { ::close(taken.fd); });
        taken.send(handover::message("2f", QStringLiteral("in a free place")));
        QTRY_VERIFY((taken.listen(), taken.closed));
        QCOMPARE(taken.heard, QByteArray("OK\n"));
        QCOMPARE(m_taken, QStringList{QStringLiteral("in a free place")});
    }

    // A connection must bring its whole message within the deadline, all at
    // once or a byte at a time; then it is closed, and no note taken.
    void aConnectionEndsAtItsDeadline_data()
    {
        QTest::addColumn<int>("byteEveryMs"); // 0: sends nothing
        QTest::newRow("a sender that sends nothing") << 0;
        QTest::newRow("a sender that sends a byte at a time") << 20;
    }
    void aConnectionEndsAtItsDeadline()
    {
        QFETCH(int, byteEveryMs);
        const std::chrono::milliseconds deadline{300};
        HandoverServer window(journal::kNotesFileName, taker(), nullptr, deadline);
        const QByteArray message = handover::message("1f", QString(100, u'x'));
        Sender sender;
        sender.fd = connectTo(handover::socketPath(journal::kNotesFileName));
        QVERIFY(sender.fd >= 0);
        const auto closeIt = qScopeGuard([&sender] { ::close(sender.fd); });
        qsizetype sent = 0;
        QTimer trickle;
        connect(&trickle, &QTimer::timeout, this, [&] {
            if (sent < message.size() &&
                ::send(sender.fd, message.constData() + sent, 1, MSG_NOSIGNAL) == 1)
                ++sent;
        });
        if (byteEveryMs > 0)
            trickle.start(byteEveryMs);
        QElapsedTimer waited;
        waited.start();
        QTRY_VERIFY_WITH_TIMEOUT((sender.listen(), sender.closed), 5000);
        QVERIFY(waited.elapsed() >= deadline.count() - 50);
        QVERIFY(sent < message.size());
        QVERIFY(m_taken.isEmpty());
    }
};

QTEST_GUILESS_MAIN(HandoverTest)
#include "tst_handover.moc"
