#include "links/linkrule.h"

#include <QStringList>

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
        // A prefix alone ("http://", "www.") is no address, and what is
        // drawn as a link must open: one that does not is not drawn.
        if (end > i + prefix && line[i + prefix].isLetterOrNumber() &&
            openableUrl(line.sliced(i, end - i).toString()))
            spans.append({i, end});
        i = qMax(end, i + prefix);
    }
    return spans;
}

namespace
{

bool hasEncodedLineBreak(QStringView text)
{
    return text.contains(u"%0d", Qt::CaseInsensitive) || text.contains(u"%0a", Qt::CaseInsensitive);
}

// A mail link may ask a mail program for much more than a new message: to
// attach local files or to add headers of its own. Only the address and the
// subject, body, cc and bcc fields are passed on, and none but the body may
// hold a line break (which would start a header).
std::optional<QString> safeMailto(QStringView address)
{
    const qsizetype question = address.indexOf(u'?');
    const QStringView to = address.first(question < 0 ? address.size() : question);
    if (to.isEmpty() || hasEncodedLineBreak(to))
        return std::nullopt;
    QStringList fields;
    if (question >= 0) {
        for (const QStringView field : address.sliced(question + 1).split(u'&')) {
            const QStringView name = field.first(qMax<qsizetype>(0, field.indexOf(u'=')));
            const bool body = name.compare(u"body", Qt::CaseInsensitive) == 0;
            const bool header = name.compare(u"subject", Qt::CaseInsensitive) == 0 ||
                                name.compare(u"cc", Qt::CaseInsensitive) == 0 ||
                                name.compare(u"bcc", Qt::CaseInsensitive) == 0;
            if (body || (header && !hasEncodedLineBreak(field)))
                fields.append(field.toString());
        }
    }
    QString out = QStringLiteral("mailto:") + to.toString();
    if (!fields.isEmpty())
        out += u'?' + fields.join(u'&');
    return out;
}

} // namespace

std::optional<QUrl> openableUrl(const QString &linkText)
{
    QString text = linkText.trimmed();
    for (const QChar c : text)
        if (c.isSpace() || c.category() == QChar::Other_Control)
            return std::nullopt;
    if (text.startsWith(u"www.", Qt::CaseInsensitive))
        text.prepend(u"http://");
    if (text.startsWith(u"mailto:", Qt::CaseInsensitive)) {
        const auto mail = safeMailto(QStringView(text).sliced(7));
        if (!mail)
            return std::nullopt;
        text = *mail;
    }
    // Tolerant, as browsers are: what is drawn as a link (with a "|", braces
    // or a bare "%") opens; the scheme rule below decides what may open.
    const QUrl url(text, QUrl::TolerantMode);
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
