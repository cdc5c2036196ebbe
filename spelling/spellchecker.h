#pragma once

#include "spelling/dictionary.h"
#include "spelling/wordsplitter.h"

#include <QBasicTimer>
#include <QHash>
#include <QObject>
#include <QSet>

#include <memory>

namespace spelling
{

// Spelling as the views ask for it while they paint: which words of a piece
// of text are misspelt. A view never waits for a dictionary: a word already
// judged in this run is answered from the cache, any other is queued and
// judged a few at a time when the program is idle, after which checked()
// asks the views to paint again. A paint therefore costs a cache lookup per
// word on screen, whatever the dictionary or the journal's size.
class SpellChecker : public QObject
{
    Q_OBJECT
public:
    // How long one idle slice may spend in the dictionary, in milliseconds:
    // a key pressed meanwhile waits no longer (and one word's check).
    static constexpr int kSliceMs = 1;
    // Most words kept judged; past it the cache starts afresh.
    static constexpr qsizetype kMostCached = 200000;

    explicit SpellChecker(QObject *parent = nullptr);
    ~SpellChecker() override;

    const Dictionaries &dictionaries() const { return m_dictionaries; }

    // Spelling on or off; turning it on loads the dictionary of language()
    // (the default one when none was chosen). False, with the reason in
    // unavailableReason(), when it cannot be on.
    bool setEnabled(bool on);
    bool isEnabled() const { return m_dictionary != nullptr; }
    // The language chosen (a tag as "en_US"); an uninstalled one is kept, so
    // that it is written back, but the default one is used.
    void setLanguage(const QString &language);
    QString language() const { return m_language; }
    // The language in use: the chosen one when installed, else the default.
    QString effectiveLanguage() const;
    QString unavailableReason() const { return m_unavailable; }

    // The misspelt words of a piece of text, as far as they are known now;
    // the words not judged yet are queued.
    QList<WordSpan> misspelt(QStringView text);
    // The word of text at a position (inside it or just after it) when it is
    // a misspelt one; that word is judged at once when it was not yet.
    std::optional<WordSpan> misspeltAt(QStringView text, qsizetype pos);

    QStringList suggestions(const QString &word, int most = 5) const;
    void addToDictionary(const QString &word);
    void ignore(const QString &word);

    // Judges every queued word now (for tests and the benchmark).
    void checkQueuedNow();
    qsizetype queued() const { return m_queue.size(); }

signals:
    // New words were judged, or the rules changed: marks may differ.
    void checked();

protected:
    void timerEvent(QTimerEvent *e) override;

private:
    bool loadDictionary();
    void checkQueued(int budgetMs);

    Dictionaries m_dictionaries;
    std::unique_ptr<Dictionary> m_dictionary;
    QString m_language;
    QString m_unavailable;
    QHash<QString, bool> m_known; // word -> spelt right
    QList<QString> m_queue;
    QSet<QString> m_queued;
    QSet<QString> m_ignored; // for the rest of the run, whatever the language
    QBasicTimer m_idle;
};

} // namespace spelling
