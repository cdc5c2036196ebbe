#pragma once

#include "ui/journalfont.h"

#include <QObject>

class Prompts;
class QWidget;

// The window's font dialog component: remembers the last confirmed choice, so
// the next time it opens on it.
class TFontDialog : public QObject
{
    Q_OBJECT
public:
    TFontDialog(Prompts *prompts, QObject *parent);

    // Shows the dialog modally on Font; on OK, Font becomes the choice.
    bool Execute(QWidget *owner);

    ui::JournalFont Font;

private:
    Prompts *m_prompts;
};
