/*
 * Stands in for the user in tests: each question logs its text in one list and returns a public
 * field, so a test sets the answers beforehand and reads the lists afterwards.
 */
#pragma once

#include "journal/keeperquestions.h"

#include <QStringList>

#include <functional>

// Answers the keeper's questions at once and remembers what was asked and told.
class FakeQuestions final : public journal::KeeperQuestions
{
public:
    bool restoreLeftChanges(const QString &text) override
    {
        asked << text;
        // Runs after the text is logged and before restore is read, so the callback can still
        // change the answer.
        if (whileRestoreIsAsked)
            whileRestoreIsAsked();
        return restore;
    }
    Answer replaceUnreadJournal(const QString &text) override
    {
        asked << text;
        return unreadAnswer;
    }
    Answer saveCopyInstead(const QString &text) override
    {
        asked << text;
        return copyAnswer;
    }
    Conflict journalChanged(const QString &text) override
    {
        asked << text;
        return conflictAnswer;
    }
    void tell(const QString &text) override { told << text; }
    void progress(qint64 done, qint64 total) override
    {
        // Calling an empty std::function throws, so both callbacks are optional.
        if (onProgress)
            onProgress(done, total);
    }

    QStringList asked;
    QStringList told;
    bool restore = true;
    Answer unreadAnswer = Answer::Cancel;
    Answer copyAnswer = Answer::Yes;
    Conflict conflictAnswer = Conflict::SaveCopy;
    std::function<void()> whileRestoreIsAsked;
    std::function<void(qint64, qint64)> onProgress;
};
