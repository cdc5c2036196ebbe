/*
 * Queues conflict copies by path and works through them one at a time. A job on the pool thread
 * reads the copy and merges it against a snapshot of the document, then posts the result back to
 * this object's thread, where mergeDone applies it or starts the merge again. The queue, busy flag
 * and edit count are used only outside the job, so they need no lock.
 */
#include "journal/livefolding.h"

#include <algorithm>
#include <utility>

namespace journal
{

LiveFolding::LiveFolding(text::JournalDocument &doc, QString notesFile, QObject *parent)
    : QObject(parent), m_doc(doc), m_notesFile(std::move(notesFile))
{
    m_reader.setMaxThreadCount(1);
    connect(&m_doc, &text::JournalDocument::changed, this, [this] { ++m_edits; });
}

LiveFolding::~LiveFolding()
{
    // The job posts to this object, so it must end before the object goes.
    m_reader.waitForDone();
}

void LiveFolding::fold(const QString &path)
{
    if (std::find(m_waiting.begin(), m_waiting.end(), path) == m_waiting.end())
        m_waiting.push_back(path);
    if (!m_busy)
        startNext();
}

void LiveFolding::startNext()
{
    if (m_waiting.empty())
        return;
    const QString path = m_waiting.front();
    m_waiting.pop_front();
    start(path, std::nullopt);
}

void LiveFolding::start(const QString &path, std::optional<ReadConflictCopy> read)
{
    m_busy = true;
    // Snapshot and edit count are captured together before the job runs, so equal counts in
    // mergeDone mean the merge still fits the document.
    m_reader.start([this, notesFile = m_notesFile, path, read = std::move(read),
                    ours = m_doc.text().snapshotForThread(), edits = m_edits]() mutable {
        if (!read)
            read = readConflictCopy(notesFile, path);
        MergeResult merge;
        if (read)
            merge = mergeMissingEntries(journalBytes(ours), read->journal);
        // Back on the document's thread; a call posted to this object after
        // it went is dropped.
        QMetaObject::invokeMethod(
            this,
            [this, path, read = std::move(read), merge = std::move(merge), edits]() mutable {
                mergeDone(path, std::move(read), merge, edits);
            },
            Qt::QueuedConnection);
    });
}

void LiveFolding::mergeDone(const QString &path, std::optional<ReadConflictCopy> read,
                            const MergeResult &merge, quint64 edits)
{
    // With 7 edits at the start and 8 now, the merge is stale; m_busy stays true, so fold() only
    // queues meanwhile.
    if (read && edits != m_edits) {
        start(path, std::move(read)); // the copy as read, against the document as it is now
        return;
    }
    m_busy = false;
    if (read) {
        for (const MergeEdit &edit : merge.edits)
            m_doc.replace(edit.position, edit.removed, edit.inserted,
                          text::JournalDocument::Origin::Program);
        read->copy.entriesAdded = merge.entriesAdded;
        emit folded(read->copy);
    }
    startNext();
}

} // namespace journal
