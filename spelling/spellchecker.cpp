/*
 * Answers which words are misspelt from a cache of verdicts, and fills that cache in short slices
 * on a zero-delay timer. misspelt() queues what it has no verdict for and starts the timer,
 * checkQueued() turns queued words into cached verdicts, and the checked() signal lets the asker
 * come back for the new answers. The queue list keeps the order while the queued set keeps
 * duplicates out, so the two are filled and emptied together. Without a loaded dictionary nothing
 * is reported or queued.
 */
#include "spelling/spellchecker.h"

#include <QElapsedTimer>
#include <QTimerEvent>

namespace spelling
{

SpellChecker::SpellChecker(QObject *parent) : QObject(parent) {}

SpellChecker::~SpellChecker() = default;

QString SpellChecker::effectiveLanguage() const
{
    const QStringList installed = m_dictionaries.languages();
    if (installed.contains(m_language))
        return m_language;
    return Dictionaries::defaultLanguage(installed, QLocale());
}

void SpellChecker::setLanguage(const QString &language)
{
    if (language == m_language)
        return;
    m_language = language;
    if (m_dictionary)
        loadDictionary();
}

bool SpellChecker::setEnabled(bool on)
{
    if (!on) {
        m_dictionary.reset();
        m_idle.stop();
        m_queue.clear();
        m_queued.clear();
        emit checked();
        return true;
    }
    if (m_dictionary)
        return true;
    return loadDictionary();
}

bool SpellChecker::loadDictionary()
{
    m_dictionary.reset();
    // Verdicts belong to the dictionary that gave them: kept across a change from en_US to de_DE,
    // they would go on answering for the wrong language.
    m_known.clear();
    m_queue.clear();
    m_queued.clear();
    m_unavailable = m_dictionaries.unavailableReason();
    if (m_unavailable.isEmpty())
        m_dictionary = m_dictionaries.open(effectiveLanguage(), &m_unavailable);
    emit checked();
    return m_dictionary != nullptr;
}

QList<WordSpan> SpellChecker::misspelt(QStringView text)
{
    QList<WordSpan> found;
    if (!m_dictionary)
        return found;
    for (const WordSpan &w : wordsToCheck(text)) {
        const QString word = text.sliced(w.start, w.length()).toString();
        if (m_ignored.contains(word))
            continue;
        const auto known = m_known.constFind(word);
        if (known != m_known.cend()) {
            if (!*known)
                found.append(w);
        } else if (!m_queued.contains(word)) {
            m_queued.insert(word);
            m_queue.append(word);
        }
    }
    if (!m_queue.isEmpty() && !m_idle.isActive())
        m_idle.start(0, this);
    return found;
}

std::optional<WordSpan> SpellChecker::misspeltAt(QStringView text, qsizetype pos)
{
    if (!m_dictionary)
        return std::nullopt;
    // The user asks about this one word (its menu): it is judged now.
    for (const WordSpan &w : wordsToCheck(text)) {
        // Both ends count: in "teh cat" the span [0, 3) also answers for position 3, just after
        // the h.
        if (w.start > pos || pos > w.end)
            continue;
        const QString word = text.sliced(w.start, w.length()).toString();
        if (m_ignored.contains(word))
            return std::nullopt;
        auto known = m_known.find(word);
        if (known == m_known.end())
            known = m_known.insert(word, m_dictionary->check(word));
        if (!*known)
            return w;
    }
    return std::nullopt;
}

void SpellChecker::timerEvent(QTimerEvent *e)
{
    if (e->timerId() != m_idle.timerId()) {
        QObject::timerEvent(e);
        return;
    }
    checkQueued(kSliceMs);
}

void SpellChecker::checkQueued(int budgetMs)
{
    QElapsedTimer clock;
    clock.start();
    qsizetype done = 0;
    if (m_dictionary) {
        // With 199,990 words cached and 20 queued the sum passes the limit of 200,000 and the
        // cache is emptied first; words still shown are queued again when next asked about.
        if (m_known.size() + m_queue.size() > kMostCached)
            m_known.clear();
        const qint64 budgetNs = qint64(budgetMs) * 1000000;
        // The clock is read before each word, so a slice overruns by one check at most; a negative
        // budget never looks at it.
        while (done < m_queue.size() && (budgetMs < 0 || clock.nsecsElapsed() < budgetNs)) {
            const QString &word = m_queue.at(done++);
            m_known.insert(word, m_dictionary->check(word));
            m_queued.remove(word);
        }
    }
    m_queue.remove(0, done);
    if (m_queue.isEmpty() || !m_dictionary) {
        m_queue.clear();
        m_queued.clear();
        m_idle.stop();
    }
    if (done > 0)
        emit checked();
}

void SpellChecker::checkQueuedNow()
{
    checkQueued(-1);
}

QStringList SpellChecker::suggestions(const QString &word, int most) const
{
    return m_dictionary ? m_dictionary->suggestions(word, most) : QStringList();
}

void SpellChecker::addToDictionary(const QString &word)
{
    if (!m_dictionary)
        return;
    m_dictionary->addToPersonalList(word);
    // An earlier verdict of false would otherwise keep the word marked, since misspelt() answers
    // from the cache.
    m_known.insert(word, true);
    emit checked();
}

void SpellChecker::ignore(const QString &word)
{
    m_ignored.insert(word);
    emit checked();
}

} // namespace spelling
