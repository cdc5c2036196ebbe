/*
 * Lets tests run the window with no box ever waiting for a user. A test sets the answer fields
 * beforehand, drives the window, then reads what was recorded. Boxes of different kinds share one
 * list in the order they came, so an empty list proves that none was shown. Progress steps are
 * kept apart and do not disturb that check.
 */
#pragma once

#include "app/prompts.h"

#include <QList>
#include <QString>

#include <optional>

// Answers every box at once and remembers what was shown.
class FakePrompts final : public Prompts
{
public:
    struct Shown {
        QString kind; // "error", "information", "notice", "about", "question", "confirm",
                      // "conflict", "font"
        QString text;
    };

    void error(QWidget *, const QString &text) override { shown.append({"error", text}); }
    void information(QWidget *, const QString &text) override
    {
        shown.append({"information", text});
    }
    void about(QWidget *, const QString &text, const QString &version) override
    {
        shown.append({"about", text});
        aboutVersion = version;
    }
    Answer question(QWidget *, const QString &text) override
    {
        shown.append({"question", text});
        return answer;
    }
    bool confirm(QWidget *, const QString &text, bool yesByDefault) override
    {
        shown.append({"confirm", text});
        // With no answer set, the caller's own default comes back, so a test also sees which
        // default was passed.
        return confirmAnswer.value_or(yesByDefault);
    }
    ConflictAnswer conflict(QWidget *, const QString &text) override
    {
        shown.append({"conflict", text});
        return conflictAnswer;
    }
    void notice(QWidget *, const QString &text) override { shown.append({"notice", text}); }
    void progress(QWidget *, qint64 done, qint64 total) override
    {
        progressSteps.append({done, total});
    }
    std::optional<ui::JournalFont> chooseFont(QWidget *, const ui::JournalFont &current) override
    {
        shown.append({"font", current.font.family()});
        // Kept whole, since the record above holds only the family name.
        fontDialogOpenedOn = current;
        return fontChoice;
    }

    // The kind is matched exactly: a misspelt one gives an empty list, which looks the same as no
    // box shown.
    QStringList texts(const QString &kind) const
    {
        QStringList out;
        for (const Shown &s : shown)
            if (s.kind == kind)
                out.append(s.text);
        return out;
    }

    QList<Shown> shown;
    Answer answer = Answer::Cancel;
    std::optional<bool> confirmAnswer; // nothing: the box's default
    ConflictAnswer conflictAnswer = ConflictAnswer::SaveCopy;
    std::optional<ui::JournalFont> fontChoice;
    QString aboutVersion;
    QList<std::pair<qint64, qint64>> progressSteps;
    ui::JournalFont fontDialogOpenedOn;
};
