#pragma once

#include "journal/conflictfolding.h"
#include "text/journaldocument.h"

#include <QObject>
#include <QString>
#include <QThreadPool>

#include <deque>
#include <optional>

namespace journal
{

// Folds into the open document the sync engine's conflict copies that
// appear while the window is open, without holding the window up: each
// copy is read and merged on a thread of its own, against a snapshot of the
// document, and the merge goes into the document on the document's thread.
// When the document changed meanwhile, the copy's bytes are merged again
// against it as it is then. Copies are taken one after the other.
class LiveFolding : public QObject
{
    Q_OBJECT

public:
    LiveFolding(text::JournalDocument &doc, QString notesFile, QObject *parent = nullptr);
    // Waits for a copy being read or merged; its merge then never comes in
    // (the copy stays where it is, for the next start).
    ~LiveFolding() override;

    // Folds in the copy at path, once those before it are done.
    void fold(const QString &path);

signals:
    // The copy's entries are in the document now (copy.entriesAdded of them).
    void folded(const journal::FoldedCopy &copy);

private:
    void startNext();
    // Reads the copy at path (unless read already) and merges it on the
    // thread.
    void start(const QString &path, std::optional<ReadConflictCopy> read);
    void mergeDone(const QString &path, std::optional<ReadConflictCopy> read,
                   const MergeResult &merge, quint64 edits);

    text::JournalDocument &m_doc;
    const QString m_notesFile;
    std::deque<QString> m_waiting;
    bool m_busy = false;
    quint64 m_edits = 0;  // changes to the document so far
    QThreadPool m_reader; // one thread
};

} // namespace journal
