#pragma once

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace links
{

// A web address inside a line of text: characters [start, end).
struct LinkSpan {
    qsizetype start = 0;
    qsizetype end = 0;
    friend bool operator==(const LinkSpan &, const LinkSpan &) = default;
};

// The web addresses in one line of text: runs that begin with http://,
// https://, ftp://, mailto: or www. (any letter case) at the start of a word,
// run to the next blank and open (openableUrl). Punctuation that ends a sentence (. , ; : ! ?)
// and closing brackets or quotes without an opening partner inside the
// address are left out of it.
QList<LinkSpan> findLinks(QStringView line);

// The address to open for a link's text, or nothing when the text is not a web
// address that may be opened: only http, https, ftp and mailto qualify (a
// www. address becomes http://...). Anything else, file: and javascript: and
// custom schemes among them, opens nothing.
std::optional<QUrl> openableUrl(const QString &linkText);

} // namespace links
