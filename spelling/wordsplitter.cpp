#include "spelling/wordsplitter.h"

#include "links/linkrule.h"

#include <QString>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <iterator>

namespace spelling
{

namespace
{

bool isBlank(QChar c)
{
    return c.isSpace();
}

// Scripts whose words are not set apart by blanks.
bool isUnspacedScript(QChar::Script script)
{
    switch (script) {
    case QChar::Script_Han:
    case QChar::Script_Hiragana:
    case QChar::Script_Katakana:
    case QChar::Script_Thai:
    case QChar::Script_Lao:
    case QChar::Script_Khmer:
    case QChar::Script_Myanmar:
    case QChar::Script_Tibetan:
    case QChar::Script_Bopomofo:
    case QChar::Script_Yi:
        return true;
    default:
        return false;
    }
}

// Whether a segment between word boundaries is a word a dictionary knows how
// to judge: it has a letter, and no digit, underscore or unspaced script.
bool isCheckableWord(QStringView word)
{
    bool letter = false;
    for (qsizetype i = 0; i < word.size(); ++i) {
        char32_t c = word[i].unicode();
        if (word[i].isHighSurrogate() && i + 1 < word.size() && word[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(word[i], word[i + 1]);
            ++i;
        }
        if (QChar::isDigit(c) || QChar::category(c) == QChar::Number_Letter ||
            QChar::category(c) == QChar::Number_Other || c == U'_')
            return false;
        if (isUnspacedScript(QChar::script(c)))
            return false;
        letter = letter || QChar::isLetter(c);
    }
    return letter;
}

// The ranges never looked into: web addresses (the links the journal shows)
// and e-mail addresses (a run of non-blanks with an @ between two others).
QList<WordSpan> addresses(QStringView text)
{
    QList<WordSpan> found;
    for (const links::LinkSpan &link : links::findLinks(text))
        found.append({link.start, link.end});
    for (qsizetype at = text.indexOf(u'@'); at >= 0; at = text.indexOf(u'@', at + 1)) {
        if (at == 0 || at + 1 >= text.size() || isBlank(text[at - 1]) || isBlank(text[at + 1]))
            continue;
        qsizetype from = at;
        while (from > 0 && !isBlank(text[from - 1]))
            --from;
        qsizetype to = at + 1;
        while (to < text.size() && !isBlank(text[to]))
            ++to;
        found.append({from, to});
        at = to;
    }
    return found;
}

} // namespace

bool isEntryHeader(QStringView line)
{
    // "v 2010-05-09 v", with or without its line break.
    while (line.endsWith(u'\n') || line.endsWith(u'\r'))
        line.chop(1);
    static constexpr char16_t kPattern[] = u"v 0000-00-00 v";
    if (line.size() != qsizetype(std::size(kPattern) - 1))
        return false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const bool digit = kPattern[i] == u'0';
        if (digit ? !(line[i] >= u'0' && line[i] <= u'9') : line[i] != QChar(kPattern[i]))
            return false;
    }
    return true;
}

QList<WordSpan> wordsToCheck(QStringView text)
{
    QList<WordSpan> words;
    if (isEntryHeader(text))
        return words;
    // The addresses in order, so that the words, which come in order, walk
    // through them once: a line of thousands of addresses costs no more than
    // one of words.
    QList<WordSpan> skipped = addresses(text);
    std::sort(skipped.begin(), skipped.end(),
              [](const WordSpan &a, const WordSpan &b) { return a.start < b.start; });
    qsizetype next = 0;
    qsizetype reach = 0; // the furthest end of the addresses passed over
    const auto inAddress = [&](qsizetype from, qsizetype to) {
        while (next < skipped.size() && skipped[next].start < to)
            reach = qMax(reach, skipped[next++].end);
        return reach > from;
    };
    // QTextBoundaryFinder keeps no copy of the text: it lives as long as text.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, text.data(), int(text.size()));
    qsizetype start = 0;
    for (qsizetype end = finder.toNextBoundary(); end >= 0; end = finder.toNextBoundary()) {
        const QStringView segment = text.sliced(start, end - start);
        if (isCheckableWord(segment) && !inAddress(start, end))
            words.append({start, end});
        start = end;
    }
    return words;
}

} // namespace spelling
