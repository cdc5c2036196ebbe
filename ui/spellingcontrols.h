#pragma once

#include "spelling/spellchecker.h"

#include <QObject>

#include <functional>
#include <memory>

class QAction;
class QActionGroup;
class QMenu;

namespace ui
{

// What both context menus offer for spelling: the "Check Spelling" switch,
// the "Language" submenu of the installed dictionaries by name, and, over a
// marked word, up to five suggestions, "Add to Dictionary" and "Ignore".
// Owns the checker the views take their marks from.
class SpellingControls : public QObject
{
    Q_OBJECT
public:
    static constexpr int kMostSuggestions = 5;

    explicit SpellingControls(QObject *parent = nullptr);
    ~SpellingControls() override;

    spelling::SpellChecker &checker() { return m_checker; }
    QAction *switchAction() const { return m_switch; }
    QMenu *languageMenu() const { return m_languages.get(); }

    // As kept in the settings file; an empty language: the default one.
    void restore(bool on, const QString &language);
    // Whether words are checked now.
    bool isOn() const { return m_checker.isEnabled(); }
    // Whether the user wants them checked: what is kept, also while no
    // dictionary can be had.
    bool isWanted() const { return m_wanted; }
    QString language() const { return m_checker.language(); }

    // Adds the switch and the language submenu at the menu's end; returns
    // what was added, for the caller to take out again.
    QList<QAction *> addSwitchItems(QMenu *menu);
    // Adds the items for a misspelt word at the menu's top; `replace` puts a
    // suggestion in the word's place.
    QList<QAction *> addWordItems(QMenu *menu, const QString &word,
                                  const std::function<void(const QString &)> &replace);

signals:
    // Spelling was switched on or off, or its language changed.
    void changed();

private:
    void switchTo(bool on);
    void chooseLanguage(const QString &language);
    void showState();

    spelling::SpellChecker m_checker;
    QAction *m_switch;
    std::unique_ptr<QMenu> m_languages; // a submenu of both menus, with no widget to own it
    QActionGroup *m_languageGroup;
    bool m_wanted = false;
};

} // namespace ui
