/*
 * Opens the font chooser on Font and overwrites it only when a choice comes back, so cancelling
 * changes nothing.
 */
#include "app/fontdialog.h"

#include "app/prompts.h"

TFontDialog::TFontDialog(Prompts *prompts, QObject *parent)
    : QObject(parent), Font(ui::designJournalFont()), m_prompts(prompts)
{
}

bool TFontDialog::Execute(QWidget *owner)
{
    const auto choice = m_prompts->chooseFont(owner, Font);
    if (!choice)
        return false;
    Font = *choice;
    return true;
}
