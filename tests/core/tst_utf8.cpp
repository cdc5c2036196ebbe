#include "textio/utf8.h"

#include <QRandomGenerator>
#include <QStringDecoder>
#include <QTest>

using namespace textio;

namespace
{

// Random bytes made of what journals hold and what breaks the rules: ASCII,
// line breaks of every kind, sequences of every length, and bytes that are
// no UTF-8 (a stray byte, a cut sequence, an overlong form, a surrogate).
QByteArray randomBytes(QRandomGenerator &rng, qsizetype size, bool clean)
{
    static const QList<QByteArray> good = {
        "a", "word ", "\r\n", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "0123456789abcdef",
        // the first and last of each range, where one changed byte crosses a limit
        "\xc2\x80", "\xe0\xa0\x80", "\xed\x9f\xbf", "\xee\x80\x80", "\xf0\x90\x80\x80",
        "\xf4\x8f\xbf\xbf"};
    static const QList<QByteArray> bad = {
        "\n", "\r", "\xe9", "\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xff"};
    QByteArray out;
    while (out.size() < size) {
        if (!clean && rng.bounded(200) == 0)
            out += bad[rng.bounded(int(bad.size()))];
        else
            out += good[rng.bounded(int(good.size()))];
    }
    return out;
}

struct Verdict {
    bool clean = false;
    qint64 units = 0;
    qint64 lines = 0;
};

Verdict scanInPieces(const QByteArray &bytes, QRandomGenerator &rng, bool bytewise,
                     int longestPiece = 40000)
{
    Utf8Scanner scanner;
    for (qsizetype at = 0; at < bytes.size();) {
        const qsizetype n = qMin<qsizetype>(bytes.size() - at, 1 + rng.bounded(longestPiece));
        if (bytewise)
            scanner.scanBytewise(bytes.constData() + at, n);
        else
            scanner.scan(bytes.constData() + at, n);
        at += n;
    }
    Verdict v;
    v.clean = scanner.finish();
    for (const Utf8Scanner::Block &b : scanner.blocks()) {
        v.units += b.units;
        v.lines += b.lines;
    }
    return v;
}

} // namespace

class Utf8Test : public QObject
{
    Q_OBJECT

private slots:
    // The eight-bytes-at-once path, its bytewise twin and Qt's decoder agree
    // on whether bytes can be a journal as they are, and on what they count.
    void theLoadingPassAgreesWithItsTwinAndWithQt()
    {
        QRandomGenerator rng(20);
        for (int round = 0; round < 60; ++round) {
            const QByteArray bytes = randomBytes(rng, 1 + rng.bounded(300000), round % 2 == 0);
            const Verdict fast = scanInPieces(bytes, rng, false);
            const Verdict twin = scanInPieces(bytes, rng, true);
            QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            const QString text = utf8.decode(bytes);
            const bool crLfOnly = bytes.count('\r') == bytes.count("\r\n") &&
                                  bytes.count('\n') == bytes.count("\r\n");
            QCOMPARE(fast.clean, !utf8.hasError() && crLfOnly);
            QCOMPARE(twin.clean, fast.clean);
            if (fast.clean) {
                QCOMPARE(fast.units, text.size());
                QCOMPARE(fast.lines, qint64(bytes.count('\n')));
                QCOMPARE(twin.units, fast.units);
                QCOMPARE(twin.lines, fast.lines);
            }
        }
    }

    // One byte changed anywhere in clean text, to any value: the paths that
    // check 32 or 16 bytes at once find every fault their bytewise twin
    // and Qt find (a byte out of each range, a sequence cut or run on,
    // a fault at every place in a group of bytes and across two groups).
    void oneChangedByteIsJudgedAsByTheTwin()
    {
        QRandomGenerator rng(7);
        const QByteArray clean = randomBytes(rng, 4096, true);
        for (int round = 0; round < 20000; ++round) {
            QByteArray bytes = clean.left(64 + rng.bounded(200));
            const qsizetype at = rng.bounded(bytes.size());
            if (round % 3 == 0)
                bytes.insert(at, char(rng.bounded(256)));
            else
                bytes[at] = char(rng.bounded(256));
            // Pieces of up to 100 bytes cut sequences often.
            const Verdict fast = scanInPieces(bytes, rng, false, round % 2 ? 100 : 1000);
            const Verdict twin = scanInPieces(bytes, rng, true);
            QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            const QString text = utf8.decode(bytes);
            const bool crLfOnly = bytes.count('\r') == bytes.count("\r\n") &&
                                  bytes.count('\n') == bytes.count("\r\n");
            QCOMPARE(twin.clean, !utf8.hasError() && crLfOnly);
            QCOMPARE(fast.clean, twin.clean);
            if (fast.clean) {
                QCOMPARE(fast.units, twin.units);
                QCOMPARE(fast.lines, twin.lines);
            }
        }
    }

    // A sequence, whole or cut, at every place among ASCII and with the text
    // cut into two pieces at every place: the state a group of bytes hands
    // on to the next piece is the state the twin has there.
    void sequencesAtEveryPlaceAndCut_data()
    {
        QTest::addColumn<QByteArray>("sequence");
        QTest::newRow("two bytes") << QByteArray("\xc3\xa9");
        QTest::newRow("three bytes") << QByteArray("\xe2\x82\xac");
        QTest::newRow("four bytes") << QByteArray("\xf0\x9f\x98\x80");
        QTest::newRow("last before surrogates") << QByteArray("\xed\x9f\xbf");
        QTest::newRow("last code point") << QByteArray("\xf4\x8f\xbf\xbf");
        QTest::newRow("lead alone") << QByteArray("\xe2");
        QTest::newRow("three cut to two") << QByteArray("\xe2\x82");
        QTest::newRow("four cut to three") << QByteArray("\xf0\x9f\x98");
        QTest::newRow("continuation alone") << QByteArray("\x80");
        QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80");
        QTest::newRow("overlong two") << QByteArray("\xc1\xbf");
        QTest::newRow("overlong three") << QByteArray("\xe0\x9f\xbf");
        QTest::newRow("overlong four") << QByteArray("\xf0\x8f\xbf\xbf");
        QTest::newRow("past the last") << QByteArray("\xf4\x90\x80\x80");
        QTest::newRow("no lead") << QByteArray("\xf5\x80\x80\x80");
        QTest::newRow("one too many") << QByteArray("\xc3\xa9\xa9");
        QTest::newRow("lone CR") << QByteArray("\xc3\xa9\r");
    }

    void sequencesAtEveryPlaceAndCut()
    {
        QFETCH(QByteArray, sequence);
        for (qsizetype place = 0; place <= 70; ++place) {
            QByteArray bytes(128, 'x');
            bytes.insert(place, sequence);
            Utf8Scanner whole;
            whole.scanBytewise(bytes.constData(), bytes.size());
            const bool clean = whole.finish();
            for (qsizetype cut = 0; cut <= bytes.size(); ++cut) {
                Utf8Scanner pieces;
                pieces.scan(bytes.constData(), cut);
                pieces.scan(bytes.constData() + cut, bytes.size() - cut);
                QCOMPARE(pieces.finish(), clean);
                if (clean)
                    QCOMPARE(pieces.blocks().front().units, whole.blocks().front().units);
            }
        }
    }

    // The blocks count what starts in them, so they add up to any prefix.
    void blocksCountWhatStartsInThem()
    {
        QRandomGenerator rng(5);
        const QByteArray bytes = randomBytes(rng, 5 * Utf8Scanner::kBlockBytes + 77, true);
        Utf8Scanner scanner;
        scanner.scan(bytes.constData(), bytes.size());
        QVERIFY(scanner.finish());
        QCOMPARE(qsizetype(scanner.blocks().size()), 6);
        qint64 units = 0;
        for (size_t k = 0; k < scanner.blocks().size(); ++k) {
            units += scanner.blocks()[k].units;
            const qsizetype end = qMin<qsizetype>(bytes.size(), (k + 1) * Utf8Scanner::kBlockBytes);
            qsizetype whole = end;
            while (whole < bytes.size() && isContinuationByte(bytes[whole]))
                ++whole;
            QCOMPARE(units, utf16Length(bytes.constData(), whole));
        }
    }

    // Counting and finding line feeds word by word agrees with a byte at a time.
    void lineFeedsAreCountedAndFoundAsByteByByte()
    {
        QRandomGenerator rng(3);
        for (int round = 0; round < 50; ++round) {
            const QByteArray bytes = randomBytes(rng, rng.bounded(2000), round % 2 == 0);
            QList<qsizetype> feeds;
            for (qsizetype i = 0; i < bytes.size(); ++i)
                if (bytes[i] == '\n')
                    feeds << i;
            QCOMPARE(countByte(bytes.constData(), bytes.size(), '\n'), feeds.size());
            for (qsizetype n = 0; n <= feeds.size(); ++n)
                QCOMPARE(findNthByte(bytes.constData(), bytes.size(), '\n', n),
                         n < feeds.size() ? feeds[n] : -1);
        }
    }

    // Bytes that are not what they were counted as (another program changed
    // them under a mapping) never make the decoder read or write past its
    // ends: it fills exactly the code units asked for, U+FFFD where the
    // bytes fall short.
    void anyBytesDecodeIntoExactlyTheUnitsAsked()
    {
        QRandomGenerator rng(5);
        for (int round = 0; round < 500; ++round) {
            // Exactly as long as the bytes, so a read past them shows under the sanitizers.
            const QByteArray random = randomBytes(rng, rng.bounded(40), false);
            const std::vector<char> bytes(random.begin(), random.end());
            const qsizetype units = rng.bounded(60);
            std::vector<QChar> out(size_t(units) + 1, QChar(u'#'));
            QCOMPARE(decodeUtf8(bytes.data(), qsizetype(bytes.size()), out.data(), units),
                     out.data() + units);
            QCOMPARE(out[size_t(units)], QChar(u'#'));
            if (units > qsizetype(bytes.size())) // more than the bytes can stand for
                QCOMPARE(out[size_t(units) - 1], QChar(QChar::ReplacementCharacter));
        }
        QString zeros(3, u'#');
        decodeUtf8("\0\0\0\0\0\0", 6, zeros.data(), zeros.size());
        QCOMPARE(zeros, QString(3, QChar()));
    }

    // Any UTF-16, lone surrogates too, goes to bytes and back unchanged, and
    // every offset in it is found in the bytes.
    void anyTextRoundTripsAndEveryOffsetIsFound()
    {
        QRandomGenerator rng(11);
        const char16_t units[] = {u'a', u'\r', u'\n', 0xE9, 0x20AC, 0xD83D, 0xDE00, 0xFEFF, 0x7F};
        for (int round = 0; round < 200; ++round) {
            QString text;
            for (int i = 0, n = int(rng.bounded(60)); i < n; ++i)
                text += QChar(units[rng.bounded(int(std::size(units)))]);
            QByteArray bytes(3 * text.size(), Qt::Uninitialized);
            bytes.truncate(encodeUtf8(text, bytes.data()) - bytes.constData());
            QCOMPARE(utf16Length(bytes.constData(), bytes.size()), text.size());
            QString back(text.size(), Qt::Uninitialized);
            decodeUtf8(bytes.constData(), bytes.size(), back.data(), back.size());
            QCOMPARE(back, text);
            bool lone = false;
            for (qsizetype i = 0; i < text.size(); ++i)
                lone = lone ||
                       (text[i].isHighSurrogate() &&
                        (i + 1 == text.size() || !text[i + 1].isLowSurrogate())) ||
                       (text[i].isLowSurrogate() && (i == 0 || !text[i - 1].isHighSurrogate()));
            QCOMPARE(hasLoneSurrogate(bytes.constData(), bytes.size()), lone);
            for (qsizetype u = 0; u <= text.size(); ++u) {
                bool insidePair = false;
                const qsizetype at = byteOffsetOf(bytes.constData(), bytes.size(), u, &insidePair);
                const bool between = u > 0 && u < text.size() && text[u].isLowSurrogate() &&
                                     text[u - 1].isHighSurrogate();
                QCOMPARE(insidePair, between);
                QCOMPARE(utf16Length(bytes.constData(), at), between ? u - 1 : u);
            }
        }
    }
};

QTEST_GUILESS_MAIN(Utf8Test)
#include "tst_utf8.moc"
