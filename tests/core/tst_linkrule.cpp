/*
 * Checks two rules about links in text: which stretches of a line count as a link, and which link
 * texts may be opened and as what address. The two are tested apart, each from its own table:
 * findLinks gets a whole line and yields spans, openableUrl gets one text and yields an address or
 * nothing. The tests keep no state between rows, so rows can be added or reordered freely.
 */
#include "links/linkrule.h"

#include <QTest>

using namespace links;

// Qt Test runs a slot once for each row that the slot of the same name ending in _data has added,
// and QFETCH picks up the row's columns by name.
class LinkRuleTest : public QObject
{
    Q_OBJECT
private slots:
    void findsAddressesInALine_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QStringList>("links");
        QTest::newRow("http") << "see http://example.org/a?b=1 now"
                              << QStringList{"http://example.org/a?b=1"};
        QTest::newRow("https, any case")
            << "HTTPS://Example.org" << QStringList{"HTTPS://Example.org"};
        QTest::newRow("ftp") << "ftp://files.example.org/x.zip"
                             << QStringList{"ftp://files.example.org/x.zip"};
        QTest::newRow("mailto") << "mail mailto:joe@example.org."
                                << QStringList{"mailto:joe@example.org"};
        QTest::newRow("www") << "(www.example.org)" << QStringList{"www.example.org"};
        QTest::newRow("full stop ends the sentence")
            << "Go to http://a.org." << QStringList{"http://a.org"};
        // All five marks at the end are taken off, not only the last one.
        QTest::newRow("several punctuation marks")
            << "http://a.org/x?!,;:" << QStringList{"http://a.org/x"};
        // The closing bracket has its opener inside the address, so it belongs to the link. In the
        // next row the opener stands before the address, and the closer is left out.
        QTest::newRow("brackets inside stay")
            << "http://en.example.org/wiki/Foo_(bar)"
            << QStringList{"http://en.example.org/wiki/Foo_(bar)"};
        QTest::newRow("unpaired closer goes")
            << "(see http://a.org/x)" << QStringList{"http://a.org/x"};
        QTest::newRow("closing quote goes")
            << "\"http://a.org\" and 'www.b.org'" << QStringList{"http://a.org", "www.b.org"};
        QTest::newRow("typographic quotes") << "“http://a.org/é”" << QStringList{"http://a.org/é"};
        QTest::newRow("two links")
            << "http://a.org www.b.org" << QStringList{"http://a.org", "www.b.org"};
        // Letters outside ASCII belong to an address, so the ü stays while the comma after it
        // goes.
        QTest::newRow("non-ASCII around")
            << "über http://a.org/ü, très" << QStringList{"http://a.org/ü"};
        QTest::newRow("prefix alone") << "http:// and www." << QStringList{};
        QTest::newRow("inside a word") << "xhttp://a.org notwww.a.org" << QStringList{};
        QTest::newRow("only looks like one")
            << "http:/a.org httpx://a.org mailto: x" << QStringList{};
        QTest::newRow("other schemes") << "file:///etc/passwd javascript:alert(1)" << QStringList{};
        // Found by fuzzing: drawn as a link, it would open nothing.
        QTest::newRow("a host no address can have")
            << "ftp://x.o|b http://a.org" << QStringList{"http://a.org"};
    }
    void findsAddressesInALine()
    {
        QFETCH(QString, line);
        QFETCH(QStringList, links);
        QStringList found;
        for (const LinkSpan &s : findLinks(line))
            found << line.mid(s.start, s.end - s.start);
        // Comparing whole lists also fails on an extra link, a missing one or a wrong order.
        QCOMPARE(found, links);
    }

    void opensOnlyWebAddresses_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("url"); // empty: opens nothing
        QTest::newRow("blank inside") << "http://example.org/a b"
                                      << "";
        QTest::newRow("http") << "http://example.org/a"
                              << "http://example.org/a";
        QTest::newRow("https") << "https://example.org/p?q=1"
                               << "https://example.org/p?q=1";
        QTest::newRow("ftp") << "ftp://example.org/f"
                             << "ftp://example.org/f";
        QTest::newRow("mailto") << "mailto:joe@example.org"
                                << "mailto:joe@example.org";
        QTest::newRow("www gets http") << "www.example.org"
                                       << "http://www.example.org";
        QTest::newRow("file") << "file:///etc/passwd"
                              << "";
        QTest::newRow("javascript") << "javascript:alert(1)"
                                    << "";
        QTest::newRow("custom scheme") << "steam://run/1"
                                       << "";
        // The text starts like a web address but has blanks in it, and as in the first row that
        // leaves nothing to open.
        QTest::newRow("shell text") << "http://a.org;rm -rf ~"
                                    << "";
        QTest::newRow("no host") << "http://"
                                 << "";
        QTest::newRow("empty mailto") << "mailto:"
                                      << "";
        QTest::newRow("empty") << ""
                               << "";
        // Drawn as links, so they open: characters a strict parser refuses.
        QTest::newRow("bare percent") << "https://example.com/?progress=100%"
                                      << "https://example.com/?progress=100%25";
        // The bar is percent-encoded as %7C, while the plus sign beside it stays as typed.
        QTest::newRow("bar") << "https://fonts.example.com/css?family=Roboto|Open+Sans"
                             << "https://fonts.example.com/css?family=Roboto%7COpen+Sans";
        QTest::newRow("braces, caret, backtick") << "http://example.org/{a}^`"
                                                 << "http://example.org/%7Ba%7D%5E%60";
        // A mail link asks for a new message, nothing more.
        QTest::newRow("mailto attachment dropped")
            << "mailto:help@example.org?attach=/etc/passwd&body=hi"
            << "mailto:help@example.org?body=hi";
        // An encoded line break (%0D%0A) is allowed in the body, which may have several lines. In
        // the subject, as in the next row, it costs the whole field.
        QTest::newRow("mailto fields kept")
            << "mailto:a@b.c?subject=Hi&cc=d@e.f&bcc=g@h.i&body=x%0D%0Ay"
            << "mailto:a@b.c?subject=Hi&cc=d@e.f&bcc=g@h.i&body=x%0D%0Ay";
        QTest::newRow("mailto header injected in a field")
            << "mailto:a@b.c?subject=Hi%0d%0aBcc:evil@x&body=ok"
            << "mailto:a@b.c?body=ok";
        // Here the line break sits in the address itself, so there is no single field to leave out
        // and the whole link is refused.
        QTest::newRow("mailto header injected in the address") << "mailto:a@b.c%0d%0aBcc:evil@x"
                                                               << "";
    }
    void opensOnlyWebAddresses()
    {
        QFETCH(QString, text);
        QFETCH(QString, url);
        const auto result = openableUrl(text);
        // No result becomes a null QString, which compares equal to the empty string in the table.
        QCOMPARE(result ? result->toString() : QString(), url);
    }
};

// Runs the slots under a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(LinkRuleTest)
#include "tst_linkrule.moc"
