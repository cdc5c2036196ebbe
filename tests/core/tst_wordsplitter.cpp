/*
 * Runs sample texts through wordsToCheck and compares the words its spans cut out, in order, with
 * the expected list, then checks how Dictionaries picks a default language and names one. Where a
 * test has a _data function, that fills the rows and the test runs once per row. The installed
 * languages come from the rows, not from the machine.
 */
#include "spelling/dictionary.h"
#include "spelling/wordsplitter.h"

#include <QTest>

using namespace spelling;

class WordSplitterTest : public QObject
{
    Q_OBJECT
private slots:
    void wordsToCheck_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("words");
        QTest::newRow("plain words")
            << "The quick brwn fox." << QStringList{"The", "quick", "brwn", "fox"};
        QTest::newRow("an entry header") << "v 2010-05-09 v" << QStringList{};
        QTest::newRow("a header with its line break") << "v 2010-05-09 v\r\n" << QStringList{};
        // Only a line that is a header and nothing more is left out: with a word after it, both
        // v's are checked and just the date drops out.
        QTest::newRow("a line that only begins like a header")
            << "v 2010-05-09 v tomorow" << QStringList{"v", "v", "tomorow"};
        // Misspelt parts such as "pagge" would show up if an address were split into words.
        QTest::newRow("web addresses")
            << "see https://exampel.com/pagge and www.exampel.org, then ftp://x.y/z ok"
            << QStringList{"see", "and", "then", "ok"};
        QTest::newRow("e-mail addresses")
            << "write to jane.doe@exampel.com or mailto:jo@x.org today"
            << QStringList{"write", "to", "or", "today"};
        QTest::newRow("web and e-mail addresses between words")
            << "a jo@x.org b www.exampel.com c ann@exampel.com.au d https://y.z/jo@x e"
            << QStringList{"a", "b", "c", "d", "e"};
        QTest::newRow("a lone at sign") << "meet @ noon" << QStringList{"meet", "noon"};
        QTest::newRow("numbers") << "3.14 1,000 42 -7 ½ Ⅻ" << QStringList{};
        // A digit or underscore drops the word whole: x86_64 leaves no x behind, and foo_bar is
        // not split in two.
        QTest::newRow("words with digits or underscores")
            << "mp3 2nd A4 x86_64 foo_bar fine" << QStringList{"fine"};
        // An apostrophe, straight or curly, stays between letters and falls off at a word's edge:
        // dogs' gives dogs.
        QTest::newRow("apostrophes inside and around")
            << "don't l’homme 'quoted' dogs' rock'n'roll"
            << QStringList{"don't", "l’homme", "quoted", "dogs", "rock'n'roll"};
        QTest::newRow("hyphens split")
            << "well-known self-made —dash" << QStringList{"well", "known", "self", "made", "dash"};
        QTest::newRow("Chinese and Japanese are left alone")
            << "日本語のテキスト and 中文 カタカナ" << QStringList{"and"};
        QTest::newRow("Thai is left alone") << "ภาษาไทย ok" << QStringList{"ok"};
        // The accent is a code unit of its own after the e, so the first span is 5 units long;
        // stopping at the mark would give "cafe".
        QTest::newRow("combining marks stay with their letter")
            << QString::fromUtf8("cafe\u0301 nai\u0308ve")
            << QStringList{QString::fromUtf8("cafe\u0301"), QString::fromUtf8("nai\u0308ve")};
        QTest::newRow("other alphabets")
            << "привет мир Ελλάδα" << QStringList{"привет", "мир", "Ελλάδα"};
        // These letters are surrogate pairs, so the span of the first word is 4 units long for two
        // letters.
        QTest::newRow("letters beyond the basic plane") << "𝐀𝐁 word" << QStringList{"𝐀𝐁", "word"};
        QTest::newRow("nothing") << "" << QStringList{};
    }
    void wordsToCheck()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, words);
        QStringList found;
        // The spelling:: is needed: inside the class the plain name finds this test, not the
        // function.
        for (const WordSpan &w : spelling::wordsToCheck(text))
            found << text.mid(w.start, w.length());
        QCOMPARE(found, words);
    }

    void theDefaultLanguage_data()
    {
        QTest::addColumn<QStringList>("installed");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("expected");
        const QStringList both{"de_DE", "en_GB", "en_US"};
        QTest::newRow("the locale's own") << both << "de_DE"
                                          << "de_DE";
        QTest::newRow("the locale's language elsewhere") << both << "de_AT"
                                                         << "de_DE";
        // en_US wins although en_GB stands before it in the list.
        QTest::newRow("no dictionary of the locale: US English") << both << "fr_FR"
                                                                 << "en_US";
        // en_AU is taken over de_DE, which stands first.
        QTest::newRow("else the first English one") << QStringList{"de_DE", "en_AU"} << "fr_FR"
                                                    << "en_AU";
        QTest::newRow("else the first") << QStringList{"de_DE", "nl_NL"} << "fr_FR"
                                        << "de_DE";
        // An empty list gives an empty string, even for a locale that would otherwise get en_US.
        QTest::newRow("none installed") << QStringList{} << "en_US"
                                        << "";
    }
    void theDefaultLanguage()
    {
        QFETCH(QStringList, installed);
        QFETCH(QString, locale);
        QFETCH(QString, expected);
        QCOMPARE(Dictionaries::defaultLanguage(installed, QLocale(locale)), expected);
    }

    void languagesAreNamedForAMenu()
    {
        // A territory goes in brackets, "de" has none and gives the language alone, and an unknown
        // code comes back unchanged.
        QCOMPARE(Dictionaries::displayName("en_US"), QStringLiteral("English (United States)"));
        QCOMPARE(Dictionaries::displayName("de"), QStringLiteral("German"));
        QCOMPARE(Dictionaries::displayName("xx_unknown"), QStringLiteral("xx_unknown"));
    }
};

QTEST_GUILESS_MAIN(WordSplitterTest)
#include "tst_wordsplitter.moc"
