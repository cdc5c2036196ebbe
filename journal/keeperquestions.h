#pragma once

#include <QString>

namespace journal
{

// What the journal's keeper needs to ask or tell the user. The window answers
// with its boxes; tests answer with fakes; the end of a session with
// SilentQuestions.
class KeeperQuestions
{
public:
    enum class Answer { Yes, No, Cancel };
    enum class Conflict { SaveCopy, Replace, Cancel };

    virtual ~KeeperQuestions() = default;
    // Changes a run that did not close properly left behind: restore them? (Yes by default)
    virtual bool restoreLeftChanges(const QString &text) = 0;
    // The journal could not be read at start: replace it with the one shown?
    virtual Answer replaceUnreadJournal(const QString &text) = 0;
    // The journal may not be replaced (this user may not write it, or it is no
    // file): save a copy beside it (Yes), close without saving (No), or cancel?
    virtual Answer saveCopyInstead(const QString &text) = 0;
    // The journal on disk is not the one loaded: save a copy (the default), replace, or cancel?
    virtual Conflict journalChanged(const QString &text) = 0;
    // A message the user must see (a box with OK).
    virtual void tell(const QString &text) = 0;
    // Progress of a long step (done of total); called often, cheap when nothing shows.
    virtual void progress(qint64 done, qint64 total) = 0;
};

// The answers when nobody can be asked (logout, shutdown, a signal): every
// version is kept, nothing is replaced that was not loaded, nothing is shown.
class SilentQuestions final : public KeeperQuestions
{
public:
    bool restoreLeftChanges(const QString &) override { return false; }
    Answer replaceUnreadJournal(const QString &) override { return Answer::No; }
    Answer saveCopyInstead(const QString &) override { return Answer::Yes; }
    Conflict journalChanged(const QString &) override { return Conflict::SaveCopy; }
    void tell(const QString &) override {}
    void progress(qint64, qint64) override {}
};

} // namespace journal
