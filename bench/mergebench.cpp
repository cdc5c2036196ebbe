// Measures merging a journal changed elsewhere: two versions of a large
// journal read from their files and merged, beside a floor measured in the
// same run: reading both files and comparing them with memcmp, which any
// merge has to do at least.
//
//   jotterbloom_mergebench [SIZE_MB] [--runs N]
#include "journalgenerator.h"

#include "journal/entry.h"
#include "journal/journalmerge.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>

namespace
{

// Takes a copy, so sorting leaves the caller's order alone. An even count gives the upper of the
// two middle values: 1, 2, 3, 4 gives 3.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A failure is reported and the run goes on. The file is closed on return, so a later readFile
// sees all the bytes.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
}

// Each run has a timer of its own, and storing its result falls outside the measured time. No runs
// give 0.
double timed(int runs, const std::function<void()> &work)
{
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        work();
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    return median(ms);
}

// The dates are in January 2027, after the generator's first date of 2026-12-15, so these entries
// match none in the generated journal.
QByteArray entry(int day, const char *note)
{
    return journal::composeEntry(QDate(2027, 1, day), QString::fromUtf8(note)).toUtf8();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int megabytes = 100;
    int runs = 5;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--runs") && i + 1 < args.size())
            runs = args[++i].toInt();
        else
            megabytes = args[i].toInt();
    }
    QTemporaryDir dir;
    const QString basePath = dir.filePath("base.txt");
    // The default kind has CR LF line ends, which the search for a header below relies on.
    generateJournal(basePath, megabytes);
    const QByteArray base = readFile(basePath);
    // The versions: theirs added one entry on top, ours another; theirs
    // edited an entry in the middle; both ends changed.
    const QByteArray ours = entry(2, "ours") + base;
    const QString theirsPath = dir.filePath("theirs.txt");
    writeFile(theirsPath, entry(3, "theirs") + base);
    QByteArray edited = base;
    // The match starts at the CR LF before a header, so adding 2 lands on its "v". A header such
    // as "v 2026-12-15 v" takes 14 bytes and its line end 2, so at + 16 is the first empty line
    // below it, and the text is inserted there.
    const qsizetype at = edited.indexOf("\r\nv ", edited.size() / 2) + 2;
    edited.insert(edited.indexOf("\r\n", at + 16), " (edited)");
    const QString editedPath = dir.filePath("edited.txt");
    writeFile(editedPath, edited);
    const QString bothEndsPath = dir.filePath("bothends.txt");
    writeFile(bothEndsPath, entry(3, "theirs") + base + entry(1, "at the bottom"));
    const QString oursPath = dir.filePath("ours.txt");
    writeFile(oursPath, ours);

    std::printf("merging a %d MB journal changed elsewhere (median of %d runs, ms)\n", megabytes,
                runs);
    // Measured before the rows, since each of them divides by it.
    const double floor = timed(runs, [&] {
        const QByteArray a = readFile(oursPath);
        const QByteArray b = readFile(theirsPath);
        // The shorter length keeps memcmp inside both arrays, and the volatile result keeps the
        // compiler from dropping the call.
        volatile int same =
            std::memcmp(a.constData(), b.constData(), size_t(qMin(a.size(), b.size())));
        Q_UNUSED(same);
    });
    std::printf("%-58s %9.1f\n", "floor: read both files, memcmp", floor);
    // Times one merge and prints it beside the floor: 150 ms over a floor of 100 ms shows as 1.5x.
    // Both versions are read again in each run, as in the floor, while the base stays in memory
    // and its reading is not counted.
    const auto row = [&](const char *name, const QString &theirs, bool withBase) {
        const double ms = timed(runs, [&] {
            const QByteArray t = journal::journalBytesOfFile(readFile(theirs));
            const QByteArray o = readFile(oursPath);
            const journal::MergeResult r =
                withBase ? journal::mergeJournals(base, o, t) : journal::mergeMissingEntries(o, t);
            // Every row's versions differ in separate places, so a conflict or an empty list of
            // edits means the time belongs to some other job. The note goes to stderr, apart from
            // the table.
            if (r.conflict || r.edits.empty())
                std::fprintf(stderr, "%s: unexpected result\n", name);
        });
        std::printf("%-58s %9.1f  (%.1fx floor)\n", name, ms, ms / floor);
    };
    row("three ways: both added an entry on top", theirsPath, true);
    row("three ways: theirs edited an entry in the middle", editedPath, true);
    row("three ways: theirs changed the top and the bottom", bothEndsPath, true);
    // Without the base, the merge has just the two versions to go by.
    row("conflict copy: its entry on top comes in", theirsPath, false);
    return 0;
}
