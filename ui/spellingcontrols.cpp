/*
 * Keeps one set of spelling actions in step with a spell checker and lends them to menus. A click
 * on the switch or on a language goes to the checker first; the actions are then refreshed from
 * what the checker reports, since turning it on can fail, and listeners are told last. The user's
 * wish is stored apart from the checker's state, so a failed load does not lose it. Items for a
 * misspelt word are built anew for each menu.
 */
#include "ui/spellingcontrols.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>

namespace ui
{

SpellingControls::SpellingControls(QObject *parent)
    : QObject(parent), m_switch(new QAction(QStringLiteral("Check Spelling"), this)),
      m_languages(new QMenu(QStringLiteral("Language"))), m_languageGroup(new QActionGroup(this))
{
    m_switch->setCheckable(true);
    m_languages->setToolTipsVisible(true);
    for (const QString &tag : m_checker.dictionaries().languages()) {
        QAction *a = m_languages->addAction(spelling::Dictionaries::displayName(tag));
        a->setCheckable(true);
        a->setData(tag);
        m_languageGroup->addAction(a);
        connect(a, &QAction::triggered, this, [this, tag] { chooseLanguage(tag); });
    }
    // Connected to triggered, not toggled: setChecked() in showState() emits only toggled, so a
    // refresh cannot come back here as a user's choice.
    connect(m_switch, &QAction::triggered, this, &SpellingControls::switchTo);
    showState();
}

// Defined here because the header only forward-declares QMenu, and unique_ptr needs the whole type
// to delete it.
SpellingControls::~SpellingControls() = default;

// Sets the language before enabling, so the checker is not switched on with the previous one.
// Unlike the user's own choices, this emits no changed().
void SpellingControls::restore(bool on, const QString &language)
{
    m_wanted = on;
    m_checker.setLanguage(language);
    m_checker.setEnabled(on);
    showState();
}

void SpellingControls::switchTo(bool on)
{
    m_wanted = on;
    m_checker.setEnabled(on);
    showState();
    emit changed();
}

void SpellingControls::chooseLanguage(const QString &language)
{
    m_checker.setLanguage(language);
    // After a language that failed to load, spelling is off though wanted:
    // the new one is loaded all the same.
    if (m_wanted && !m_checker.isEnabled())
        m_checker.setEnabled(true);
    showState();
    emit changed();
}

// The switch and the submenu say what is in use, and why spelling is off
// when it cannot be on.
void SpellingControls::showState()
{
    const QString reason = m_checker.unavailableReason();
    const bool noDictionary = m_checker.dictionaries().languages().isEmpty();
    m_switch->setChecked(m_checker.isEnabled());
    m_switch->setEnabled(!noDictionary);
    m_switch->setToolTip(m_checker.isEnabled() ? QString() : reason);
    m_switch->setStatusTip(m_switch->toolTip());
    if (noDictionary)
        m_switch->setToolTip(m_checker.dictionaries().unavailableReason());
    m_languages->setEnabled(!noDictionary);
    const QString inUse = m_checker.effectiveLanguage();
    for (QAction *a : m_languageGroup->actions())
        a->setChecked(a->data().toString() == inUse);
}

QList<QAction *> SpellingControls::addSwitchItems(QMenu *menu)
{
    menu->setToolTipsVisible(true);
    // The braces evaluate left to right, so the separator lands above the switch. It is new on
    // each call, while the other two actions are shared between menus: a caller may remove those
    // but must not delete them.
    const QList<QAction *> added{menu->addSeparator(), m_switch, m_languages->menuAction()};
    menu->addAction(m_switch);
    menu->addMenu(m_languages.get());
    return added;
}

QList<QAction *> SpellingControls::addWordItems(QMenu *menu, const QString &word,
                                                const std::function<void(const QString &)> &replace)
{
    // Everything goes before the action that was on top, so items keep the order they are added
    // in: two suggestions over "Cut" give both suggestions, "Add to Dictionary", "Ignore",
    // separator, "Cut". In an empty menu this is null, and insertAction() then appends.
    QAction *first = menu->actions().value(0);
    QList<QAction *> added;
    const auto add = [&](const QString &text) {
        auto *a = new QAction(text, menu);
        menu->insertAction(first, a);
        added.append(a);
        return a;
    };
    for (const QString &suggestion : m_checker.suggestions(word, kMostSuggestions)) {
        QAction *a = add(suggestion);
        QFont bold = a->font();
        bold.setBold(true);
        a->setFont(bold);
        connect(a, &QAction::triggered, this, [replace, suggestion] { replace(suggestion); });
    }
    connect(add(QStringLiteral("Add to Dictionary")), &QAction::triggered, this,
            [this, word] { m_checker.addToDictionary(word); });
    connect(add(QStringLiteral("Ignore")), &QAction::triggered, this,
            [this, word] { m_checker.ignore(word); });
    QAction *separator = new QAction(menu);
    separator->setSeparator(true);
    menu->insertAction(first, separator);
    added.append(separator);
    return added;
}

} // namespace ui
