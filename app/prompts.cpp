/*
 * Shows the program's boxes with Qt widgets and turns the button pressed into a plain answer. Most
 * boxes live on the stack and run in exec(), so the caller waits in a nested event loop until the
 * user closes them; notice and progress return while their box stays up. The progress dialog is
 * the one thing kept between calls. Message boxes take their text as plain text, so "<" or "&" in
 * it shows as written.
 */
#include "app/prompts.h"

#include "app/errorbox.h"
#include "ui/fontchooser.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>

namespace
{

void showBox(QWidget *owner, QMessageBox::Icon icon, const QString &caption, const QString &text)
{
    QMessageBox box(icon, caption, text, QMessageBox::Ok, owner);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

} // namespace

// Defined here, where QProgressDialog is a complete type: the header only declares it, and the
// unique_ptr member needs the full type to delete it.
WidgetPrompts::WidgetPrompts() = default;
WidgetPrompts::~WidgetPrompts() = default;

void WidgetPrompts::notice(QWidget *owner, const QString &text)
{
    auto *box =
        new QMessageBox(QMessageBox::Information, applicationTitle(), text, QMessageBox::Ok, owner);
    box->setTextFormat(Qt::PlainText);
    // The box outlives this call, so it frees itself when closed, or goes with its owner.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->show();
}

void WidgetPrompts::progress(QWidget *owner, qint64 done, qint64 total)
{
    // The last call must reach the total, or the box stays; an empty job (0 of 0) ends here too.
    if (done >= total) {
        m_progress.reset();
        return;
    }
    if (!m_progress) {
        m_progress = std::make_unique<QProgressDialog>(QStringLiteral("Restoring the changes..."),
                                                       QString(), 0, 1000, owner);
        m_progress->setWindowTitle(applicationTitle());
        m_progress->setMinimumDuration(500);
        m_progress->setCancelButton(nullptr);
    }
    // Scaled to thousandths, since the bar counts in int: 3000000000 of 4000000000 gives 750. As
    // done is below total here, the value stays under 1000, where the dialog would reset itself.
    m_progress->setValue(int(done * 1000 / qMax<qint64>(total, 1)));
    // Lets the bar repaint during the caller's work; other event handlers can run here as well.
    QCoreApplication::processEvents();
}

void WidgetPrompts::error(QWidget *owner, const QString &text)
{
    showBox(owner, QMessageBox::Critical, applicationTitle(), text);
}

void WidgetPrompts::information(QWidget *owner, const QString &text)
{
    showBox(owner, QMessageBox::Information, QStringLiteral("Information"), text);
}

void WidgetPrompts::about(QWidget *owner, const QString &text, const QString &version)
{
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("About"), text, QMessageBox::Ok, owner);
    box.setTextFormat(Qt::PlainText);
    box.setInformativeText(QStringLiteral("Version ") + version);
    box.exec();
}

Prompts::Answer WidgetPrompts::question(QWidget *owner, const QString &text)
{
    QMessageBox box(QMessageBox::Warning, applicationTitle(), text,
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, owner);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::Cancel);
    switch (box.exec()) {
    case QMessageBox::Yes:
        return Answer::Yes;
    case QMessageBox::No:
        return Answer::No;
    // Escape and closing the box end here too.
    default:
        return Answer::Cancel;
    }
}

bool WidgetPrompts::confirm(QWidget *owner, const QString &text, bool yesByDefault)
{
    QMessageBox box(QMessageBox::Question, applicationTitle(), text,
                    QMessageBox::Yes | QMessageBox::No, owner);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(yesByDefault ? QMessageBox::Yes : QMessageBox::No);
    // Escape means No even when Yes is the default button.
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

Prompts::ConflictAnswer WidgetPrompts::conflict(QWidget *owner, const QString &text)
{
    QMessageBox box(QMessageBox::Warning, applicationTitle(), text, QMessageBox::NoButton, owner);
    box.setTextFormat(Qt::PlainText);
    QPushButton *copy = box.addButton(QStringLiteral("Save a copy"), QMessageBox::AcceptRole);
    QPushButton *replace = box.addButton(QStringLiteral("Replace"), QMessageBox::DestructiveRole);
    QPushButton *cancel = box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(copy);
    box.setEscapeButton(cancel);
    box.exec();
    // exec()'s result does not identify custom buttons, so the clicked one is compared by pointer.
    if (box.clickedButton() == replace)
        return ConflictAnswer::Replace;
    if (box.clickedButton() == copy)
        return ConflictAnswer::SaveCopy;
    return ConflictAnswer::Cancel;
}

std::optional<ui::JournalFont> WidgetPrompts::chooseFont(QWidget *owner,
                                                         const ui::JournalFont &current)
{
    ui::FontChooser dialog(current, owner);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.selectedFont();
}
