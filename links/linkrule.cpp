#include "links/linkrule.h"

#include <array>

namespace links
{

namespace
{

constexpr std::array<QStringView, 5> kPrefixes = {
    u"http://", u"https://", u"ftp://", u"mailto:", u"www.",
};

bool endsAddress(QChar c)
{
    return c.isSpace() || c.category() == QChar::Other_Control || c == u'<' || c == u'>' ||
           c == u'"';
}

// Characters that close a sentence rather than an address when they stand last.
bool isTrailingPunctuation(QChar c)
{
    return QStringView(u".,;:!?").contains(c);
}

// The opening partner of a closing bracket or quote, or a null char.
QChar openingPartner(QChar c)
{
    constexpr std::array<std::pair<char16_t, char16_t>, 7> pairs = {{
        {u')', u'('},
        {u']', u'['},
        {u'}', u'{'},
        {u'\u201D', u'\u201C'},
        {u'\u2019', u'\u2018'},
        {u'\u00BB', u'\u00AB'},
        {u'\'', u'\''},
    }};
    for (const auto &[close, open] : pairs)
        if (c == QChar(close))
            return QChar(open);
    return {};
}

// Whether the last character of `address` is a closer with no opener inside.
bool endsWithUnpairedCloser(QStringView address)
{
    const QChar last = address.back();
    const QChar open = openingPartner(last);
    if (open.isNull())
        return false;
    if (open == last) // a quote that is its own partner: unpaired when odd
        return address.count(last) % 2 != 0;
    return address.count(open) < address.count(last);
}

qsizetype prefixAt(QStringView line, qsizetype i)
{
    if (i > 0 && (line[i - 1].isLetterOrNumber() || line[i - 1] == u'.' || line[i - 1] == u'/' ||
                  line[i - 1] == u'@'))
        return 0;
    for (QStringView prefix : kPrefixes)
        if (line.mid(i).startsWith(prefix, Qt::CaseInsensitive))
            return prefix.size();
    return 0;
}

} // namespace

QList<LinkSpan> findLinks(QStringView line)
{
    QList<LinkSpan> spans;
    qsizetype i = 0;
    while (i < line.size()) {
        const qsizetype prefix = prefixAt(line, i);
        if (prefix == 0) {
            ++i;
            continue;
        }
        qsizetype end = i + prefix;
        while (end < line.size() && !endsAddress(line[end]))
            ++end;
        while (end > i + prefix) {
            const QStringView address = line.sliced(i, end - i);
            if (isTrailingPunctuation(address.back()) || endsWithUnpairedCloser(address))
                --end;
            else
                break;
        }
        // A prefix alone ("http://", "www.") is no address.
        if (end > i + prefix && line[i + prefix].isLetterOrNumber())
            spans.append({i, end});
        i = qMax(end, i + prefix);
    }
    return spans;
}

std::optional<QUrl> openableUrl(const QString &linkText)
{
    QString text = linkText.trimmed();
    if (text.startsWith(u"www.", Qt::CaseInsensitive))
        text.prepend(u"http://");
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    const QString scheme = url.scheme();
    if (scheme == u"http" || scheme == u"https" || scheme == u"ftp")
        return url.host().isEmpty() ? std::nullopt : std::optional(url);
    if (scheme == u"mailto")
        return url.path().isEmpty() ? std::nullopt : std::optional(url);
    return std::nullopt;
}

} // namespace links
