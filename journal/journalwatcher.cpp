#include "journal/journalwatcher.h"

#include "journal/conflictcopies.h"

#include "textio/checksum.h"
#include "textio/quietrelease.h"

#include <QFile>
#include <QFileInfo>

namespace journal
{

namespace
{

constexpr int kQuietMs = 150;    // a burst has ended when nothing changed for this long
constexpr int kLongestMs = 1000; // a change is told this soon, even while more keep coming
constexpr qint64 kChunkBytes = 1 << 20;

} // namespace

std::optional<StableRead> readStable(const QString &path)
{
    StableRead read;
    QFile file;
    NotesVersion opened;
    if (!openNotesVersion(file, path, opened))
        return std::nullopt;
    read.version = opened;
    textio::FileChecksum checksum;
    read.bytes.reserve(read.version->size);
    while (!file.atEnd()) {
        const QByteArray piece = file.read(kChunkBytes);
        if (piece.isEmpty())
            break;
        checksum.add(piece);
        read.bytes += piece;
    }
    const std::optional<NotesVersion> after = notesVersionOnDisk(path);
    if (file.error() != QFileDevice::NoError || !after || !after->sameFileAs(*read.version) ||
        read.bytes.size() != read.version->size)
        return std::nullopt;
    read.version->checksum = checksum.value();
    return read;
}

JournalWatcher::JournalWatcher(const QString &journalPath, QObject *parent)
    : QObject(parent), m_path(QFileInfo(journalPath).absoluteFilePath())
{
    m_reader.setMaxThreadCount(1);
    m_quiet.setSingleShot(true);
    m_quiet.setInterval(kQuietMs);
    connect(&m_quiet, &QTimer::timeout, this, &JournalWatcher::look);
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, &JournalWatcher::somethingChanged);
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this,
            &JournalWatcher::somethingChanged);
    m_watcher.addPath(QFileInfo(m_path).absolutePath());
    // A journal that is a link: versions are renamed over its target and
    // copies appear beside that, in a folder of its own.
    const QString synced = QFileInfo(syncedJournalPath(m_path)).absolutePath();
    if (synced != QFileInfo(QFileInfo(m_path).absolutePath()).canonicalFilePath())
        m_watcher.addPath(synced);
    watchAgain();
    for (const ConflictCopy &copy : conflictCopies(m_path))
        m_copies.insert(copy.path);
}

JournalWatcher::~JournalWatcher()
{
    m_reader.waitForDone();
}

void JournalWatcher::setKnownVersion(const std::optional<NotesVersion> &version)
{
    m_known = version;
}

void JournalWatcher::watchAgain()
{
    // A file renamed over the journal is a new file: the old one's watch
    // went with it.
    if (!m_watcher.files().contains(m_path) && QFileInfo::exists(m_path))
        m_watcher.addPath(m_path);
}

void JournalWatcher::somethingChanged()
{
    if (!m_quiet.isActive())
        m_burst.start();
    if (m_burst.elapsed() < kLongestMs)
        m_quiet.start();
}

void JournalWatcher::look()
{
    watchAgain();

    QSet<QString> copies;
    for (const ConflictCopy &copy : conflictCopies(m_path)) {
        copies.insert(copy.path);
        if (!m_copies.contains(copy.path))
            emit conflictCopyAppeared(copy.path);
    }
    m_copies = copies; // one that goes and comes back is told again

    const std::optional<NotesVersion> now = notesVersionOnDisk(m_path);
    if (!now || (m_known && now->sameFileAs(*m_known)))
        return;
    if (m_reading) {
        m_lookAgain = true;
        return;
    }
    m_reading = true;
    m_reader.start([this, path = m_path] {
        std::optional<StableRead> read = readStable(path);
        // Back on the watcher's thread; the watcher waits for this thread
        // before it goes, and a call posted to it after that is dropped.
        QMetaObject::invokeMethod(
            this,
            [this, read = std::move(read)]() mutable {
                m_reading = false;
                if (read) {
                    readDone(read->bytes, *read->version);
                    // Bytes nobody took are freed on the reader's thread:
                    // giving back a large journal's memory is a pause the
                    // window would feel.
                    m_reader.start([bytes = std::move(read->bytes)]() mutable {
                        textio::releaseQuietly(bytes);
                    });
                }
                // A change while the file was read is looked at now (a read
                // it overtook was dropped); a file that could not be read
                // otherwise waits for its next change.
                if (m_lookAgain) {
                    m_lookAgain = false;
                    look();
                }
            },
            Qt::QueuedConnection);
    });
}

void JournalWatcher::readDone(const QByteArray &bytes, const NotesVersion &version)
{
    const bool sameBytes =
        m_known && m_known->checksum == version.checksum && m_known->size == version.size;
    m_known = version;
    if (!sameBytes)
        emit journalChanged(bytes, version);
}

} // namespace journal
