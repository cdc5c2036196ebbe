#pragma once

#include "ui/journalfont.h"

#include <QString>

#include <memory>
#include <optional>

class QProgressDialog;

class QWidget;

// Every modal box the window shows goes through this seam, so tests can
// answer them without a blocking dialog.
class Prompts
{
public:
    enum class Answer { Yes, No, Cancel };

    virtual ~Prompts() = default;
    // The error box: caption the application title, error icon, one OK.
    virtual void error(QWidget *owner, const QString &text) = 0;
    // "Information" with the information icon and one OK.
    virtual void information(QWidget *owner, const QString &text) = 0;
    // "About", no icon, one OK; the program's version is shown beside the text.
    virtual void about(QWidget *owner, const QString &text, const QString &version) = 0;
    // A Yes/No/Cancel question with the warning icon.
    virtual Answer question(QWidget *owner, const QString &text) = 0;
    // A Yes/No question with the question icon; true for Yes.
    virtual bool confirm(QWidget *owner, const QString &text, bool yesByDefault) = 0;
    // The journal on disk is not the one shown: "Save a copy" (the default),
    // "Replace" or "Cancel".
    enum class ConflictAnswer { SaveCopy, Replace, Cancel };
    virtual ConflictAnswer conflict(QWidget *owner, const QString &text) = 0;
    // Information that must not interrupt: a box that does not wait for OK.
    virtual void notice(QWidget *owner, const QString &text) = 0;
    // Progress of a long step; a box shows only when it takes more than half a second.
    virtual void progress(QWidget *owner, qint64 done, qint64 total) = 0;
    // The font dialog opened on `current`; nothing when cancelled.
    virtual std::optional<ui::JournalFont> chooseFont(QWidget *owner,
                                                      const ui::JournalFont &current) = 0;
};

// The real boxes, built from QMessageBox and the font dialog.
class WidgetPrompts final : public Prompts
{
public:
    WidgetPrompts();
    ~WidgetPrompts() override;

    void error(QWidget *owner, const QString &text) override;
    void information(QWidget *owner, const QString &text) override;
    void about(QWidget *owner, const QString &text, const QString &version) override;
    Answer question(QWidget *owner, const QString &text) override;
    bool confirm(QWidget *owner, const QString &text, bool yesByDefault) override;
    ConflictAnswer conflict(QWidget *owner, const QString &text) override;
    void notice(QWidget *owner, const QString &text) override;
    void progress(QWidget *owner, qint64 done, qint64 total) override;
    std::optional<ui::JournalFont> chooseFont(QWidget *owner,
                                              const ui::JournalFont &current) override;

private:
    std::unique_ptr<QProgressDialog> m_progress;
};
