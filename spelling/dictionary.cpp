#include "spelling/dictionary.h"

#include <QFile>
#include <QStandardPaths>

#include <enchant.h>
#include <sys/stat.h>
#include <unistd.h>

namespace spelling
{

namespace
{

// Why enchant must not be given a word list, or nothing when it may. Enchant
// reads the personal word list and the list of words taken out of the
// dictionary as it opens one, and appends to the first: one that is no file
// stops it for good (a named pipe waits for a writer, a link to /dev/zero
// never ends), and one another user put there (a link in a shared folder)
// would take the user's words into whatever it points to, the journal
// included. A folder there enchant passes over.
QString unsafeWordList(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat own;
    if (::lstat(name.constData(), &own) != 0)
        return QString(); // none yet: enchant makes it
    if (own.st_uid != ::geteuid())
        return QStringLiteral("the word list %1 belongs to another user.").arg(path);
    struct stat target;
    if (::stat(name.constData(), &target) != 0)
        return QString(); // a dangling link: enchant reads nothing
    if (!S_ISREG(target.st_mode) && !S_ISDIR(target.st_mode))
        return QStringLiteral("the word list %1 is not a file.").arg(path);
    return QString();
}

} // namespace

Dictionary::Dictionary(std::shared_ptr<EnchantBroker> broker, EnchantDict *dict, QString language)
    : m_broker(std::move(broker)), m_dict(dict), m_language(std::move(language))
{
}

Dictionary::~Dictionary()
{
    enchant_broker_free_dict(m_broker.get(), m_dict);
}

bool Dictionary::check(QStringView word) const
{
    const QByteArray utf8 = word.toUtf8();
    // 0: known; above 0: misspelt; below 0: the provider failed, and a word
    // it cannot judge is not marked.
    return enchant_dict_check(m_dict, utf8.constData(), utf8.size()) <= 0;
}

QStringList Dictionary::suggestions(QStringView word, int most) const
{
    const QByteArray utf8 = word.toUtf8();
    size_t count = 0;
    char **found = enchant_dict_suggest(m_dict, utf8.constData(), utf8.size(), &count);
    QStringList result;
    for (size_t i = 0; i < count && result.size() < most; ++i) {
        const QString s = QString::fromUtf8(found[i]);
        if (!s.isEmpty() && !result.contains(s))
            result.append(s);
    }
    if (found)
        enchant_dict_free_string_list(m_dict, found);
    return result;
}

void Dictionary::addToPersonalList(QStringView word)
{
    const QByteArray utf8 = word.toUtf8();
    // The list may have been swapped since the dictionary opened: then the
    // word counts for this run only.
    if (!unsafeWordList(Dictionaries::personalListFolder() + u'/' + m_language +
                        QStringLiteral(".dic"))
             .isEmpty()) {
        enchant_dict_add_to_session(m_dict, utf8.constData(), utf8.size());
        return;
    }
    enchant_dict_add(m_dict, utf8.constData(), utf8.size());
}

Dictionaries::Dictionaries() : m_broker(enchant_broker_init(), enchant_broker_free)
{
    if (!m_broker)
        return;
    enchant_broker_list_dicts(
        m_broker.get(),
        [](const char *tag, const char *, const char *, const char *, void *data) {
            auto *languages = static_cast<QStringList *>(data);
            const QString language = QString::fromUtf8(tag);
            if (!languages->contains(language))
                languages->append(language);
        },
        &m_languages);
    m_languages.sort();
}

QString Dictionaries::unavailableReason() const
{
    if (!m_broker)
        return QStringLiteral("Spelling is not available: the spelling library could not start.");
    if (m_languages.isEmpty())
        return QStringLiteral("Spelling is not available: no dictionary is installed "
                              "(for English, install hunspell-en-us).");
    return QString();
}

QString Dictionaries::personalListFolder()
{
    // Where enchant looks, in its order.
    const QString set = qEnvironmentVariable("ENCHANT_CONFIG_DIR");
    if (!set.isEmpty())
        return set;
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/enchant");
}

std::unique_ptr<Dictionary> Dictionaries::open(const QString &language, QString *error) const
{
    if (!m_broker) {
        *error = unavailableReason();
        return nullptr;
    }
    for (const char *suffix : {".dic", ".exc"}) {
        const QString why =
            unsafeWordList(personalListFolder() + u'/' + language + QLatin1String(suffix));
        if (!why.isEmpty()) {
            *error = QStringLiteral("Spelling is off: ") + why;
            return nullptr;
        }
    }
    EnchantDict *dict = enchant_broker_request_dict(m_broker.get(), language.toUtf8().constData());
    if (!dict) {
        const char *why = enchant_broker_get_error(m_broker.get());
        *error = QStringLiteral("The dictionary for %1 could not be loaded%2.")
                     .arg(displayName(language),
                          why && *why ? QStringLiteral(": ") + QString::fromUtf8(why) : QString());
        return nullptr;
    }
    return std::unique_ptr<Dictionary>(new Dictionary(m_broker, dict, language));
}

QString Dictionaries::displayName(const QString &language)
{
    const QLocale locale(language);
    if (locale.language() == QLocale::C)
        return language;
    const QString name = QLocale::languageToString(locale.language());
    // A bare language ("en") names no territory, though QLocale picks one.
    if (!language.contains(u'_') && !language.contains(u'-'))
        return name;
    return QStringLiteral("%1 (%2)").arg(name, QLocale::territoryToString(locale.territory()));
}

QString Dictionaries::defaultLanguage(const QStringList &installed, const QLocale &locale)
{
    if (installed.isEmpty())
        return QString();
    const QString full = locale.name(); // "de_DE"
    if (installed.contains(full))
        return full;
    const QString language = full.section(u'_', 0, 0);
    if (installed.contains(language))
        return language;
    for (const QString &tag : installed)
        if (tag.startsWith(language + u'_'))
            return tag;
    if (installed.contains(QStringLiteral("en_US")))
        return QStringLiteral("en_US");
    for (const QString &tag : installed)
        if (tag == u"en" || tag.startsWith(u"en_"))
            return tag;
    return installed.first();
}

} // namespace spelling
