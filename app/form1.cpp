#include "app/form1.h"

#include "app/handoverserver.h"

#include "app/appicon.h"
#include "app/errorbox.h"
#include "app/failure.h"
#include "app/fontdialog.h"
#include "app/prompts.h"
#include "app/screenfit.h"
#include "app/singlelinevalidator.h"
#include "app/version.h"
#include "app/windowaccessible.h"
#include "app/windowquestions.h"
#include "journal/clock.h"
#include "journal/entry.h"
#include "journal/journalfile.h"
#include "journal/journalkeeper.h"
#include "links/linkrule.h"
#include "settings/settingsstore.h"
#include "text/trackedrange.h"
#include "ui/journalfont.h"
#include "ui/linkevent.h"
#include "ui/richedit.h"
#include "ui/spellingcontrols.h"
#include "ui/spellingmarks.h"
#include "ui/spelllineedit.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTimer>

qint32 SearchStart = 0;

namespace
{

constexpr qint32 kRestOfText = 0x7FFFFFFF;

QPushButton *makeButton(QWidget *parent, const QString &caption, QRect place, const QString &hint,
                        bool enabled)
{
    auto *button = new QPushButton(caption, parent);
    button->setGeometry(place);
    button->setToolTip(hint);
    button->setEnabled(enabled);
    return button;
}

QCheckBox *makeCheckBox(QWidget *parent, const QString &caption, QRect place, const QString &hint,
                        bool checked)
{
    auto *box = new QCheckBox(caption, parent);
    // The design width fits the caption in the designer's font; with another
    // font the box grows to the right so its caption is not cut off.
    place.setWidth(qMax(place.width(), box->sizeHint().width()));
    box->setGeometry(place);
    box->setToolTip(hint);
    box->setChecked(checked);
    return box;
}

} // namespace

TForm1::TForm1(const FormServices &services, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      m_services(services)
{
    installWindowAccessibility();
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("JotterBloom"));
    setWindowIcon(appIcon());
    setFont(ui::designFont(8));
    setFixedSize(521, 381);
    placeOnScreen(this, {192, 133}); // the design position, kept on screen

    createControls();
    createMenus();
    m_keeper = new journal::JournalKeeper(RichEdit1->document(), journal::kNotesFileName,
                                          m_services.stateDir, this);
    connect(m_keeper, &journal::JournalKeeper::notice, this, [this](const QString &text) {
        if (!m_sessionEnding)
            m_services.prompts->notice(this, text);
    });
    connectHandlers();
    Edit1->setFocus();

    runHandler([this] { FormCreate(); });
    new HandoverServer(
        journal::kNotesFileName,
        [this](const QString &note, const QByteArray &id) { return takeHandedOverNote(note, id); },
        this);
}

void TForm1::createControls()
{
    // Created in declaration order; the tab order is set below.
    RichEdit1 = new ui::TRichEdit(this); // in the design font, as the window
    RichEdit1->setObjectName(QStringLiteral("RichEdit1"));
    RichEdit1->setAccessibleName(QStringLiteral("Journal"));
    RichEdit1->setGeometry(0, 76, 521, 305);

    Button1 = makeButton(this, QStringLiteral("Search"), {216, 40, 75, 25},
                         QStringLiteral("Search for text"), false);
    Button1->setObjectName(QStringLiteral("Button1"));

    Edit1 = new ui::SpellLineEdit(this);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setAccessibleName(QStringLiteral("Note"));
    Edit1->setGeometry(7, 8, 505, 21);
    Edit1->setFont(ui::designFont(9));
    Edit1->setValidator(new SingleLineValidator(Edit1));

    Button2 = makeButton(this, QStringLiteral("Add"), {128, 40, 75, 25},
                         QStringLiteral("Add notes"), false);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button3 =
        makeButton(this, QStringLiteral("Exit"), {304, 40, 75, 25}, QStringLiteral("DUH?"), true);
    Button3->setObjectName(QStringLiteral("Button3"));

    FontDialog1 = new TFontDialog(m_services.prompts, this);

    CheckBox1 = makeCheckBox(
        this, QStringLiteral("Auto Copy"), {416, 48, 73, 17},
        QStringLiteral("Highlighting with mouse automatically copies to clipboard"), true);
    CheckBox1->setObjectName(QStringLiteral("CheckBox1"));
    CheckBox2 = makeCheckBox(this, QStringLiteral("Edit"), {40, 48, 41, 17},
                             QStringLiteral("Make text editable"), false);
    CheckBox2->setObjectName(QStringLiteral("CheckBox2"));

    setTabOrder(Edit1, Button2);
    setTabOrder(Button2, Button1);
    setTabOrder(Button1, Button3);
    setTabOrder(Button3, RichEdit1);
    setTabOrder(RichEdit1, CheckBox1);
    setTabOrder(CheckBox1, CheckBox2);
}

void TForm1::createMenus()
{
    PopupMenu1 = new QMenu(this);
    Font1 = PopupMenu1->addAction(QStringLiteral("Font"));
    About1 = PopupMenu1->addAction(QStringLiteral("About"));
    Exit1 = PopupMenu1->addAction(QStringLiteral("Exit"));
    RichEdit1->setPopupMenu(PopupMenu1);

    // Spelling's items join the input line's menu and the journal's as they open.
    m_spelling = new ui::SpellingControls(this);
    Edit1->setContextMenuPolicy(Qt::CustomContextMenu);

    PopupMenu2 = new QMenu(this);
    Exit2 = PopupMenu2->addAction(QStringLiteral("Exit"));

    // Esc belongs to the context menu of the focused control: Exit1 while the
    // journal has the focus, the window's Exit2 everywhere else. Each action
    // is bound to exactly those widgets, so the two never compete for the key.
    for (QAction *exit : {Exit1, Exit2}) {
        exit->setShortcut(Qt::Key_Escape);
        exit->setShortcutContext(Qt::WidgetShortcut);
    }
    RichEdit1->addAction(Exit1);
    addAction(Exit2);
    for (QWidget *w :
         std::initializer_list<QWidget *>{Edit1, Button1, Button2, Button3, CheckBox1, CheckBox2})
        w->addAction(Exit2);
}

void TForm1::connectHandlers()
{
    const auto guarded = [this](void (TForm1::*handler)()) {
        return [this, handler] { runHandler([this, handler] { (this->*handler)(); }); };
    };
    connect(Edit1, &QLineEdit::textChanged, this, guarded(&TForm1::WeirdEditChange));
    // Enter in the input line does what clicking Add does, when Add may.
    connect(Edit1, &QLineEdit::returnPressed, this, [this] {
        if (Button2->isEnabled())
            Button2->click();
    });
    connect(Button1, &QPushButton::clicked, this, guarded(&TForm1::Button1Click));
    connect(Button2, &QPushButton::clicked, this, guarded(&TForm1::Button2Click));
    connect(Button3, &QPushButton::clicked, this, guarded(&TForm1::Button3Click));
    connect(CheckBox2, &QCheckBox::clicked, this, guarded(&TForm1::CheckBox2Click));
    connect(Font1, &QAction::triggered, this, guarded(&TForm1::Font1Click));
    connect(About1, &QAction::triggered, this, guarded(&TForm1::About1Click));
    connect(Exit1, &QAction::triggered, this, guarded(&TForm1::Exit1Click));
    connect(Exit2, &QAction::triggered, this, guarded(&TForm1::Exit2Click));
    connect(RichEdit1, &ui::TRichEdit::failed, this, &TForm1::showFailure);
    connect(Edit1, &QLineEdit::customContextMenuRequested, this,
            [this](QPoint pos) { runHandler([this, pos] { showInputLineMenu(pos); }); });
    connect(RichEdit1, &ui::TRichEdit::contextMenuOpening, this,
            [this](qsizetype pos) { runHandler([this, pos] { addJournalSpellingItems(pos); }); });
    // The items go once the chosen one has run, unless the menu opened
    // again meanwhile with items of its own.
    connect(PopupMenu1, &QMenu::aboutToHide, this, [this] {
        QTimer::singleShot(0, this, [this] {
            if (!PopupMenu1->isVisible())
                removeJournalSpellingItems();
        });
    });
    connect(m_spelling, &ui::SpellingControls::changed, this, &TForm1::showSpellingMarks);
    connect(&m_spelling->checker(), &spelling::SpellChecker::checked, this, [this] {
        Edit1->update();
        RichEdit1->viewport()->update();
    });
    connect(RichEdit1, &ui::TRichEdit::mouseUp, this, [this](Qt::MouseButton button) {
        runHandler([this, button] { RichEdit1MouseUp(button); });
    });
}

bool TForm1::runHandler(const std::function<void()> &handler)
{
    try {
        handler();
        return true;
    } catch (const Failure &failure) {
        showFailure(failure.message());
    } catch (const std::bad_alloc &) {
        showFailure(QStringLiteral("Out of memory"));
    } catch (const std::exception &e) {
        showFailure(QString::fromLocal8Bit(e.what()));
    }
    return false;
}

void TForm1::showFailure(const QString &message)
{
    if (m_sessionEnding)
        return; // nothing is shown while the session ends
    m_services.prompts->error(this, errorBoxText(message));
}

// ---- start-up and close ------------------------------------------------------------

void TForm1::FormCreate()
{
    readSettings();
    EnableUrlDetection(RichEdit1);
    WeirdEditChange();
    loadNotes();
}

bool TForm1::FormClose()
{
    // A settings file that cannot be written is reported, but it must not
    // keep the journal from being saved or the window from closing.
    runHandler([this] { writeSettings(); });
    return saveNotes();
}

void TForm1::closeEvent(QCloseEvent *e)
{
    bool mayClose = false;
    const bool failed = !runHandler([&] { mayClose = FormClose(); });
    m_failedCloses = failed ? m_failedCloses + 1 : 0;
    // A journal that cannot be saved must not make the window impossible to
    // close: its changes stay in the log and come back at the next start.
    if (failed && m_failedCloses >= 2 &&
        m_services.prompts->confirm(this,
                                    QStringLiteral("The journal could not be saved. Close anyway? "
                                                   "Your changes are kept and offered back at "
                                                   "the next start."),
                                    false)) {
        m_keeper->syncLog();
        mayClose = true;
    }
    if (mayClose)
        e->accept();
    else
        e->ignore();
}

bool TForm1::saveForSessionEnd(bool stayingOpen)
{
    m_sessionEnding = true;
    runHandler([this] { writeSettings(); });
    bool saved = false;
    runHandler([&] { saved = saveNotes(stayingOpen); });
    m_keeper->syncLog();
    m_sessionEnding = false;
    return saved;
}

void TForm1::endSession()
{
    if (m_ended)
        return; // a second signal while the first one's save runs
    m_ended = true;
    // Status 0 says the journal is safe: saved, or every change in the log
    // for the next start.
    const bool safe = saveForSessionEnd() || m_keeper->logHoldsEveryChange();
    QCoreApplication::exit(safe ? 0 : 1);
}

void TForm1::contextMenuEvent(QContextMenuEvent *e)
{
    // The window's own menu, also for the buttons and check boxes, which
    // have none of their own.
    PopupMenu2->exec(e->globalPos());
}

void TForm1::readSettings()
{
    const settings::StoredSettings defaults{FontDialog1->Font.font.family(),
                                            FontDialog1->Font.color, CheckBox1->isChecked(),
                                            m_spelling->isWanted(), m_spelling->language()};
    const settings::StoredSettings stored =
        settings::readSettings(m_services.settingsPath, defaults);
    ui::JournalFont font = RichEdit1->journalFont();
    font.font.setFamily(stored.fontName);
    font.color = stored.fontColor;
    RichEdit1->setJournalFont(font);
    CheckBox1->setChecked(stored.autoCopy);
    m_spelling->restore(stored.spellCheck, stored.spellLanguage);
    showSpellingMarks();
}

// Where a file operation's failure becomes the error box: it ends the
// running handler, whose failure runHandler shows.
void TForm1::check(const textio::FileResult &result)
{
    if (!result.ok())
        throw Failure(result.message());
}

void TForm1::writeSettings()
{
    const ui::JournalFont &font = RichEdit1->journalFont();
    // The language as chosen: empty until the user chooses one, so that the
    // default follows the user's locale; one no longer installed is kept.
    const settings::StoredSettings values{font.font.family(), font.color, CheckBox1->isChecked(),
                                          m_spelling->isWanted(), m_spelling->language()};
    check(settings::writeSettings(m_services.settingsPath, values));
}

void TForm1::loadNotes()
{
    WindowQuestions questions(*m_services.prompts, this);
    check(m_keeper->open(questions));
    m_keeper->watch();
}

// Saves the journal, as the keeper decides from the file on disk; false
// keeps the window open.
bool TForm1::saveNotes(bool stayingOpen)
{
    WindowQuestions questions(*m_services.prompts, this);
    journal::JournalKeeper::Outcome outcome;
    check(m_sessionEnding ? m_keeper->saveAtSessionEnd(stayingOpen, &outcome)
                          : m_keeper->save(questions, stayingOpen, &outcome));
    return outcome != journal::JournalKeeper::Outcome::Cancelled;
}

// ---- commands ----------------------------------------------------------------------------

void TForm1::WeirdEditChange()
{
    Button1->setEnabled(!Edit1->text().isEmpty());
    Button2->setEnabled(!Edit1->text().isEmpty());
}

void TForm1::Button1Click()
{
    FindText();
}

void TForm1::FindText()
{
    const QString what = Edit1->text();
    const qsizetype found = RichEdit1->findText(what, SearchStart, kRestOfText);
    if (found >= 0) {
        RichEdit1->setFocus();
        RichEdit1->setSelStart(found);
        RichEdit1->setSelLength(what.size());
        RichEdit1->scrollCaret();
        SearchStart = qint32(found + 1);
    } else {
        m_services.prompts->information(this, u'"' + what + QStringLiteral("\" Not Found."));
        SearchStart = 0;
    }
}

void TForm1::Button2Click()
{
    const QDate today = m_services.clock->today();
    // The entry goes in as one insertion, so it is added whole or not at all.
    if (!RichEdit1->insertAtTop(journal::composeEntry(today, Edit1->text())))
        throw Failure(QStringLiteral("RichEdit line insertion error"));
    RichEdit1->setSelStart(journal::caretAfterHeader(today));
    Edit1->clear();
    // Clearing the input line disables Add; the focus would pass from it to
    // Exit, and the next blank typed would close the window. It goes back to
    // the input line, ready for the next note.
    Edit1->setFocus();
}

bool TForm1::takeHandedOverNote(const QString &note, const QByteArray &id)
{
    const QDate today = m_services.clock->today();
    bool taken = false;
    runHandler(
        [&] { taken = m_keeper->addHandedOverEntry(journal::composeEntry(today, note), id); });
    if (taken)
        RichEdit1->setSelStart(journal::caretAfterHeader(today));
    return taken;
}

void TForm1::Button3Click()
{
    close();
}

void TForm1::Exit1Click()
{
    close();
}

void TForm1::Exit2Click()
{
    close();
}

void TForm1::CheckBox2Click()
{
    RichEdit1->setJournalReadOnly(!CheckBox2->isChecked());
    showSpellingMarks();
}

// ---- spelling ------------------------------------------------------------------------------

// Marks show in the input line whenever spelling is on, in the journal only
// while it may be edited: reading the journal is not nagged.
void TForm1::showSpellingMarks()
{
    spelling::SpellChecker *checker = m_spelling->isOn() ? &m_spelling->checker() : nullptr;
    Edit1->setSpellChecker(checker);
    RichEdit1->setSpellChecker(CheckBox2->isChecked() ? checker : nullptr);
}

void TForm1::showInputLineMenu(QPoint pos)
{
    const std::unique_ptr<QMenu> menu(Edit1->createStandardContextMenu());
    const QString text = Edit1->text();
    if (spelling::SpellChecker *checker = Edit1->spellChecker()) {
        const int at = Edit1->cursorPositionAt(pos);
        if (const auto word = checker->misspeltAt(text, at)) {
            const int start = int(word->start);
            const int length = int(word->length());
            m_spelling->addWordItems(menu.get(), text.mid(start, length),
                                     [this, start, length](const QString &replacement) {
                                         // A full line would take only the
                                         // suggestion's start: none of it then.
                                         if (Edit1->text().size() - length + replacement.size() >
                                             Edit1->maxLength()) {
                                             QApplication::beep();
                                             return;
                                         }
                                         // One step of the line's undo.
                                         Edit1->setSelection(start, length);
                                         Edit1->insert(replacement);
                                     });
        }
    }
    m_spelling->addSwitchItems(menu.get());
    menu->exec(Edit1->mapToGlobal(pos));
}

void TForm1::removeJournalSpellingItems()
{
    for (QAction *a : std::as_const(m_journalSpellingItems)) {
        PopupMenu1->removeAction(a);
        if (a->parent() == PopupMenu1)
            a->deleteLater();
    }
    m_journalSpellingItems.clear();
}

void TForm1::addJournalSpellingItems(qsizetype pos)
{
    // The last menu's, when it opens again before they went.
    removeJournalSpellingItems();
    m_journalSpellingItems = m_spelling->addSwitchItems(PopupMenu1);
    spelling::SpellChecker *checker = RichEdit1->spellChecker();
    if (!checker)
        return;
    const text::TextBlock block = std::as_const(*RichEdit1).document().blocks().blockAt(pos);
    const QString text = RichEdit1->buffer().mid(block.start, block.end - block.start);
    const auto word = ui::misspeltWordAt(*checker, text, block, pos - block.start);
    if (!word)
        return;
    // The journal may change while the menu is open (a note handed over
    // lands at the top): the word is followed, and left alone once touched.
    auto range = std::make_shared<text::TrackedRange>(RichEdit1->document(),
                                                      block.start + word->start, word->length());
    m_journalSpellingItems += m_spelling->addWordItems(
        PopupMenu1, text.mid(word->start, word->length()),
        [this, range](const QString &replacement) {
            if (!range->start())
                return;
            // One edit, so one undo step.
            RichEdit1->document().replace(*range->start(), range->length(), replacement,
                                          text::JournalDocument::Origin::User);
        });
}

void TForm1::RichEdit1MouseUp(Qt::MouseButton)
{
    if (CheckBox1->isChecked())
        RichEdit1->copyToClipboard();
}

void TForm1::Font1Click()
{
    // The dialog opens on the font the journal is shown in, face and colour
    // read from the settings included, so OK without a change keeps them.
    FontDialog1->Font = RichEdit1->journalFont();
    if (!FontDialog1->Execute(this))
        return;
    RichEdit1->selectAll();
    RichEdit1->setJournalFont(FontDialog1->Font);
}

QString TForm1::aboutText()
{
    return QStringList{
        QStringLiteral("JotterBloom v.9b"),
        QStringLiteral("Copyright (c) 2026 the JotterBloom developers."),
        QStringLiteral("Free software under the MIT licence; no warranty."),
        QString(),
        // No line with a contact address: the project has none that exists yet.
        QStringLiteral("Greetings to everyone who keeps a journal!"),
    }
        .join(u'\n');
}

void TForm1::About1Click()
{
    m_services.prompts->about(this, aboutText(), QString::fromLatin1(kJotterBloomVersion));
}

// ---- links ---------------------------------------------------------------------------------

void TForm1::EnableUrlDetection(ui::TRichEdit *editor)
{
    editor->setLinkDetection(true);
}

bool TForm1::event(QEvent *e)
{
    return WndProc(e);
}

bool TForm1::WndProc(QEvent *e)
{
    if (e->type() == ui::LinkEvent::eventType()) {
        const auto *link = static_cast<ui::LinkEvent *>(e);
        if (link->isLeftButtonPress()) {
            // Opening a link never reports a failure: a link that cannot be
            // opened simply does nothing. Only web addresses are handed to
            // the desktop, never a shell.
            try {
                RichEdit1->selectRange(link->cpMin, link->cpMax);
                const QString text = RichEdit1->selText();
                if (const auto url = links::openableUrl(text))
                    QDesktopServices::openUrl(*url);
            } catch (...) {
            }
        }
    }
    return QWidget::event(e);
}
