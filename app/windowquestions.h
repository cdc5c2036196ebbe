/*
 * Passes the keeper's questions and messages on to Prompts, with the same owner widget for every
 * box, and maps the answers from the enums of Prompts to those of the keeper. It keeps no state
 * between calls.
 */
#pragma once

#include "app/prompts.h"
#include "journal/keeperquestions.h"

class QWidget;

// The journal keeper's questions, answered with the window's boxes.
class WindowQuestions final : public journal::KeeperQuestions
{
public:
    // Both are borrowed, not owned: they must outlive the last call made on this object.
    WindowQuestions(Prompts &prompts, QWidget *owner) : m_prompts(prompts), m_owner(owner) {}

    bool restoreLeftChanges(const QString &text) override
    {
        // The last argument makes Yes the default answer.
        return m_prompts.confirm(m_owner, text, true);
    }
    Answer replaceUnreadJournal(const QString &text) override
    {
        switch (m_prompts.question(m_owner, text)) {
        case Prompts::Answer::Yes:
            return Answer::Yes;
        case Prompts::Answer::No:
            return Answer::No;
        // Cancel leaves the switch, so whatever is not a clear Yes or No ends as Cancel.
        case Prompts::Answer::Cancel:
            break;
        }
        return Answer::Cancel;
    }
    Answer saveCopyInstead(const QString &text) override
    {
        return replaceUnreadJournal(text); // the same Yes, No and Cancel
    }
    Conflict journalChanged(const QString &text) override
    {
        switch (m_prompts.conflict(m_owner, text)) {
        case Prompts::ConflictAnswer::SaveCopy:
            return Conflict::SaveCopy;
        case Prompts::ConflictAnswer::Replace:
            return Conflict::Replace;
        case Prompts::ConflictAnswer::Cancel:
            break;
        }
        return Conflict::Cancel;
    }
    void tell(const QString &text) override { m_prompts.information(m_owner, text); }
    void progress(qint64 done, qint64 total) override { m_prompts.progress(m_owner, done, total); }

private:
    Prompts &m_prompts;
    QWidget *m_owner;
};
