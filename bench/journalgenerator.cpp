/*
 * Fills a file with random journal entries that depend only on the seed, the kind and the size
 * asked for. Each pass builds 512 entries in memory with CR LF line ends, rewrites those ends for
 * the kinds that differ, and queues the bytes for writes of a fixed size. The size is checked
 * between passes, so the text ends with a whole entry and passes the target by less than one pass.
 */
#include "journalgenerator.h"

#include <QDate>
#include <QFile>
#include <QRandomGenerator>

#include <array>

void generateJournal(const QString &path, int megabytes, JournalKind kind, quint32 seed)
{
    static const std::array<const char *, 24> words = {
        "garden", "morning", "coffee", "meeting", "remember", "call",  "mother", "river",
        "bloom",  "project", "idea",   "train",   "letter",   "quiet", "rain",   "market",
        "book",   "walk",    "friend", "travel",  "music",    "cook",  "late",   "plan",
    };
    // Two, three and four bytes in UTF-8, some with letters whose case folds.
    static const std::array<const char *, 8> otherWords = {
        "café", "Grüße", "naïve", "Ærø", "日記", "Ελλάδα", "straße", "🌸bloom",
    };
    QRandomGenerator rng(seed);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));

    // Widened before multiplying: 2048 MB is 2^31 bytes, one more than a 32-bit int holds.
    const qint64 target = qint64(megabytes) * 1024 * 1024;
    const QByteArray emptyLines3 = QByteArray("\r\n").repeated(3);
    const QByteArray emptyLines18 = QByteArray("\r\n").repeated(18);
    QDate day(2026, 12, 15);
    QByteArray chunk;
    // Written 8 MB at a time, as the program saves, so the page cache holds
    // the file as it holds a journal the program saved.
    constexpr qsizetype kWriteBytes = 8 << 20;
    QByteArray pending;
    qint64 written = 0;
    while (written < target) {
        chunk.clear();
        for (int e = 0; e < 512; ++e) {
            chunk += "v " + day.toString(u"yyyy-MM-dd").toLatin1() + " v\r\n";
            chunk += emptyLines3;
            const int count = 2 + int(rng.bounded(14));
            for (int w = 0; w < count; ++w) {
                if (w)
                    chunk += ' ';
                // The draw for otherWords is made for Mixed alone, so the other three kinds get
                // the same sequence of words and dates from one seed.
                if (rng.bounded(40) == 0)
                    chunk += "http://example.org/page" + QByteArray::number(rng.bounded(1000));
                else if (rng.bounded(60) == 0)
                    chunk += "www.example.com";
                else if (kind == JournalKind::Mixed && rng.bounded(5) == 0)
                    chunk += otherWords[rng.bounded(int(otherWords.size()))];
                else
                    chunk += words[rng.bounded(int(words.size()))];
            }
            chunk += "\r\n" + emptyLines18;
            if (rng.bounded(3) == 0)
                day = day.addDays(-1);
        }
        // A pass ends with a complete CR LF, so no pair is split between two chunks. Replacing
        // before the size is added makes the target count bytes as written.
        if (kind == JournalKind::LfOnly)
            chunk.replace("\r\n", "\n");
        else if (kind == JournalKind::LongLine)
            chunk.replace("\r\n", " ");
        pending += chunk;
        written += chunk.size();
        // One pass adds far less than 8 MB, so a single write here keeps up.
        if (pending.size() >= kWriteBytes) {
            file.write(pending.constData(), kWriteBytes);
            pending.remove(0, kWriteBytes);
        }
    }
    file.write(pending);
}
