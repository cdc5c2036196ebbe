#pragma once

#include "ui/spelllineedit.h"

#include <QString>
#include <QWidget>

#include <functional>

class QAction;
class QCheckBox;
class QLineEdit;
class QMenu;
class QPushButton;
class Prompts;
class TFontDialog;
namespace journal
{
class Clock;
class JournalKeeper;
} // namespace journal
namespace textio
{
class FileResult;
}
namespace ui
{
class SpellingControls;
class TRichEdit;
} // namespace ui

// Where the next search begins; 0 at start, the hit plus one after a hit, 0
// again after a miss. One for the whole program.
extern qint32 SearchStart;

// What the window needs from outside: the boxes it shows, today's date, and
// where the settings file lives.
struct FormServices {
    Prompts *prompts = nullptr;
    const journal::Clock *clock = nullptr;
    QString settingsPath;
    // Where logs of unsaved changes are kept (~/.local/state/jotterbloom);
    // empty: none are kept.
    QString stateDir;
};

// The main window: the input line, Add, Search and Exit, the two switches, the
// journal, and both context menus.
class TForm1 : public QWidget
{
    Q_OBJECT
public:
    explicit TForm1(const FormServices &services, QWidget *parent = nullptr);

    // The components, in declaration order.
    ui::TRichEdit *RichEdit1;
    QPushButton *Button1;
    ui::SpellLineEdit *Edit1;
    QPushButton *Button2;
    QPushButton *Button3;
    TFontDialog *FontDialog1;
    QMenu *PopupMenu1;
    QAction *Font1;
    QCheckBox *CheckBox1;
    QAction *Exit1;
    QMenu *PopupMenu2;
    QAction *Exit2;
    QAction *About1;
    QCheckBox *CheckBox2;

    // The handlers. A failure inside one ends it and shows the error box.
    void FindText();
    void Button1Click();
    void Button3Click();
    void Button2Click();
    void WeirdEditChange();
    void FormCreate();
    // Runs the close sequence; false keeps the window open.
    bool FormClose();
    void Font1Click();
    void RichEdit1MouseUp(Qt::MouseButton button);
    void Exit1Click();
    void Exit2Click();
    void About1Click();
    void CheckBox2Click();

    // Spelling: its switch, language and checker, shared by both context menus.
    ui::SpellingControls *spelling() const { return m_spelling; }

    // The About box's text, six lines.
    static QString aboutText();

    // The session ends (logout, shutdown, a signal): the close sequence's
    // saving steps, without asking or showing anything. Where a step fails,
    // nothing that should not be is replaced, and the log keeps the changes.
    // stayingOpen: the window goes on (the session manager only asked to
    // save). Returns whether the journal was saved.
    bool saveForSessionEnd(bool stayingOpen = false);
    // The same, then the program ends: status 0 when the journal is safe
    // (saved, or every change in the log), 1 when it is not.
    void endSession();
    // A note `jotterbloom --add` handed over: added as Add adds one (without
    // touching the input line); false when it could not be taken.
    bool takeHandedOverNote(const QString &note, const QByteArray &id);

protected:
    bool event(QEvent *e) override;
    void closeEvent(QCloseEvent *e) override;
    void contextMenuEvent(QContextMenuEvent *e) override;

private:
    void createControls();
    void createMenus();
    void connectHandlers();
    void EnableUrlDetection(ui::TRichEdit *editor);
    bool WndProc(QEvent *e);
    void showFailure(const QString &message);
    // Runs a handler; a failure inside it is shown in the error box and ends
    // it. Returns whether the handler ran to its end. Exceptions must not cross
    // Qt's own frames, so every handler is entered through here.
    bool runHandler(const std::function<void()> &handler);
    void check(const textio::FileResult &result);
    void showInputLineMenu(QPoint pos);
    void addJournalSpellingItems(qsizetype pos);
    void removeJournalSpellingItems();
    void showSpellingMarks();
    void readSettings();
    void writeSettings();
    void loadNotes();
    bool saveNotes(bool stayingOpen = false);

    FormServices m_services;
    journal::JournalKeeper *m_keeper = nullptr;
    bool m_sessionEnding = false; // saving without asking or showing anything
    bool m_ended = false;         // the session ended: the program is on its way out
    int m_failedCloses = 0;       // closes in a row the journal could not be saved at
    ui::SpellingControls *m_spelling = nullptr;
    QList<QAction *> m_journalSpellingItems; // in PopupMenu1 while it is open
};
