#include "support/lostlease.h"
#include "textio/leasedmapping.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>

#include <fcntl.h>
#include <unistd.h>

using textio::LeasedMapping;

namespace
{

// Not a multiple of the page size, so the last page is only partly the file's.
const QByteArray kBytes = QByteArray("journal bytes\r\n").repeated(200000) + "end";

struct OpenFile {
    explicit OpenFile(const QString &path) : fd(::open(QFile::encodeName(path), O_RDONLY)) {}
    ~OpenFile() { ::close(fd); }
    int fd;
};

} // namespace

class LeasedMappingTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_path;

private slots:
    void init()
    {
        m_path = m_dir.filePath(QStringLiteral("journal.txt"));
        QFile f(m_path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(f.write(kBytes), kBytes.size());
        f.close();
        const OpenFile file(m_path);
        if (!LeasedMapping::guards(file.fd))
            QSKIP("the temporary folder is on a file system whose files may change past this "
                  "kernel's leases (FUSE, a network or overlay file system): journals there are "
                  "read, never mapped");
    }

    // Whoever changes the file (another program, or this one rewriting a
    // journal in place), the mapping keeps the bytes it showed, and reading
    // all of them after a truncate does not fault.
    void aChangedFileLeavesTheBytesAsTheyWere_data()
    {
        QTest::addColumn<QString>("command"); // empty: this program truncates it
        QTest::newRow("truncated by this program") << QString();
        // (not coreutils' truncate: it opens without waiting, and is refused
        // while a lease is being given up)
        QTest::newRow("truncated by another program")
            << "dd if=/dev/null of=journal.txt bs=1 seek=10 status=none";
        QTest::newRow("rewritten in place by another program")
            << "dd if=/dev/zero of=journal.txt bs=64k count=4 conv=notrunc status=none";
        QTest::newRow("appended to by another program") << "echo more >> journal.txt";
    }
    void aChangedFileLeavesTheBytesAsTheyWere()
    {
        QFETCH(QString, command);
        const OpenFile file(m_path);
        const std::unique_ptr<LeasedMapping> mapping = LeasedMapping::map(file.fd, kBytes.size());
        QVERIFY(mapping);
        QVERIFY(!mapping->isCopied());
        if (command.isEmpty()) {
            QCOMPARE(::truncate(QFile::encodeName(m_path), 0), 0);
        } else {
            QProcess shell;
            shell.setWorkingDirectory(m_dir.path());
            shell.start(QStringLiteral("sh"), {QStringLiteral("-c"), command});
            QVERIFY(shell.waitForFinished(20000));
            QCOMPARE(shell.exitCode(), 0);
        }
        QVERIFY(mapping->isCopied());
        QVERIFY(!mapping->keptAfterLoss());
        QCOMPARE(QByteArray(mapping->data(), mapping->size()), kBytes);
    }

    // A process stopped (Ctrl+Z, a debugger) for longer than the kernel holds
    // another program back loses the lease before it can copy the bytes, and
    // that program then changes the file under the mapping. Reading every
    // byte meanwhile (as the window paints) does not fault; what the file
    // still holds is kept, the rest reads as zeros, and the owner is told.
    void aLeaseTakenBackKeepsWhatTheFileStillHolds_data()
    {
        QTest::addColumn<qint64>("cutTo"); // -1: appended to
        QTest::newRow("emptied") << qint64(0);
        QTest::newRow("cut short inside a page") << qint64(10000);
        QTest::newRow("appended to") << qint64(-1);
    }
    void aLeaseTakenBackKeepsWhatTheFileStillHolds()
    {
        QFETCH(qint64, cutTo);
        const ShortLeaseBreak shortBreak;
        if (!shortBreak.isSet())
            QSKIP(ShortLeaseBreak::kCannot);
        const qsizetype kept = cutTo < 0 ? kBytes.size() : cutTo;
        std::atomic<int> told = 0;
        const OpenFile file(m_path);
        const std::unique_ptr<LeasedMapping> mapping = LeasedMapping::map(file.fd, kBytes.size());
        QVERIFY(mapping);
        mapping->setOnLoss([&told] { ++told; });
        {
            const auto stopped = LeasedMapping::holdLeaseBreaks();
            QVERIFY(changeFileAsAnotherProgram(m_path, cutTo));
            const QByteArray shown(mapping->data(), mapping->size());
            QCOMPARE(shown.left(kept), kBytes.left(kept));
        }
        QTRY_VERIFY(mapping->isCopied());
        QCOMPARE(told.load(), 1);
        QCOMPARE(mapping->keptAfterLoss().value_or(-1), kept);
        QCOMPARE(QByteArray(mapping->data(), mapping->size()),
                 kBytes.left(kept) + QByteArray(kBytes.size() - kept, '\0'));
    }

    // Reading the file takes nothing from the mapping.
    void readersLeaveTheFileMapped()
    {
        const OpenFile file(m_path);
        const std::unique_ptr<LeasedMapping> mapping = LeasedMapping::map(file.fd, kBytes.size());
        QVERIFY(mapping);
        QCOMPARE(QProcess::execute(QStringLiteral("sh"),
                                   {QStringLiteral("-c"), "cat \"" + m_path + "\" >/dev/null"}),
                 0);
        QVERIFY(!mapping->isCopied());
        QCOMPARE(QByteArray(mapping->data(), mapping->size()), kBytes);
    }

    // A file someone holds open for writing could change under a mapping
    // unseen, and a file of another size than the one read is not mapped.
    void noMappingWithoutALease()
    {
        const OpenFile file(m_path);
        {
            QFile writer(m_path);
            QVERIFY(writer.open(QIODevice::Append));
            QVERIFY(!LeasedMapping::map(file.fd, kBytes.size()));
        }
        QVERIFY(!LeasedMapping::map(file.fd, kBytes.size() - 1));
        QVERIFY(!LeasedMapping::map(file.fd, 0));
        QVERIFY(LeasedMapping::map(file.fd, kBytes.size()));
    }

    // A mapping that is gone holds no program back.
    void aFreedMappingHoldsNoWriterBack()
    {
        const OpenFile file(m_path);
        LeasedMapping::map(file.fd, kBytes.size()).reset();
        QFile writer(m_path);
        QVERIFY(writer.open(QIODevice::Append | QIODevice::Unbuffered));
        QCOMPARE(writer.write("more"), 4);
    }
};

QTEST_GUILESS_MAIN(LeasedMappingTest)
#include "tst_leasedmapping.moc"
