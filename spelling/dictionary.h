#pragma once

#include <QLocale>
#include <QString>
#include <QStringList>

#include <memory>

// The desktop's dictionaries, through enchant-2. Enchant is the spelling
// layer the GTK desktop programs use: it reaches the installed hunspell,
// aspell and hspell dictionaries and keeps the user's personal word list in
// ~/.config/enchant/<language>.dic, shared with those programs. Qt 6 has no
// spelling class of its own, and KDE's Sonnet is packaged for Qt 5 only on
// Debian 12, so this small wrapper is ours.
typedef struct str_enchant_broker EnchantBroker;
typedef struct str_enchant_dict EnchantDict;

namespace spelling
{

// One language's dictionary with the user's personal word list. Words go in
// and come out as UTF-16; enchant speaks UTF-8.
class Dictionary
{
public:
    ~Dictionary();
    Dictionary(const Dictionary &) = delete;
    Dictionary &operator=(const Dictionary &) = delete;

    QString language() const { return m_language; }
    bool check(QStringView word) const;
    QStringList suggestions(QStringView word, int most) const;
    // Into the personal word list, for good; into this run's list only
    // when the personal one may not be written.
    void addToPersonalList(QStringView word);

private:
    friend class Dictionaries;
    Dictionary(std::shared_ptr<EnchantBroker> broker, EnchantDict *dict, QString language);

    std::shared_ptr<EnchantBroker> m_broker;
    EnchantDict *m_dict;
    QString m_language;
};

// The installed dictionaries. Asking enchant runs its providers' code
// (plugins that read files the user may have damaged); a failure there is
// reported as text, never thrown.
class Dictionaries
{
public:
    Dictionaries();
    // The language tags of the installed dictionaries ("en_US", "de_DE"), sorted.
    QStringList languages() const { return m_languages; }
    // Why there are none, when there are none.
    QString unavailableReason() const;
    // The dictionary of a language, or nothing with *error saying why.
    std::unique_ptr<Dictionary> open(const QString &language, QString *error) const;

    // The folder of the personal word lists (<language>.dic).
    static QString personalListFolder();

    // A language's name for a menu: "English (United States)".
    static QString displayName(const QString &language);
    // The language to use when none was chosen: the one of the user's locale
    // (its territory's, else any of its language), else the first English
    // one, else the first.
    static QString defaultLanguage(const QStringList &installed, const QLocale &locale);

private:
    std::shared_ptr<EnchantBroker> m_broker;
    QStringList m_languages;
};

} // namespace spelling
