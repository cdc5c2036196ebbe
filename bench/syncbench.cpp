// Measures what keeping the journal in step with other machines costs the
// window: the keeper watching a 100 MB journal while nothing changes (CPU
// time over a quiet spell, beside the same spell without a watch), and the
// longest pause of the event loop while a version changed elsewhere is read
// and merged (a 1 ms timer stands for the window's frames, beside the same
// timer with nothing to do): the keeper alone, then the program's window,
// which lays out and paints what came in too.
//
//   jotterbloom_syncbench [SIZE_MB] [--quiet-ms N]
#include "journalgenerator.h"
#include "support/fakeprompts.h"

#include "app/form1.h"
#include "journal/clock.h"
#include "journal/entry.h"
#include "journal/journalkeeper.h"
#include "text/journaldocument.h"
#include "ui/richedit.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <functional>

#include <sys/resource.h>

namespace
{

// Answers nothing: the bench starts on a journal with no logs left.
class NoQuestions final : public journal::KeeperQuestions
{
public:
    bool restoreLeftChanges(const QString &) override { return false; }
    Answer replaceUnreadJournal(const QString &) override { return Answer::No; }
    Answer saveCopyInstead(const QString &) override { return Answer::No; }
    Conflict journalChanged(const QString &) override { return Conflict::Cancel; }
    void tell(const QString &) override {}
    void progress(qint64, qint64) override {}
};

double cpuMs()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec * 1e3 + usage.ru_utime.tv_usec / 1e3 +
           usage.ru_stime.tv_sec * 1e3 + usage.ru_stime.tv_usec / 1e3;
}

// Runs the event loop for ms; the CPU time it took.
double idleCpu(int ms)
{
    const double before = cpuMs();
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    return cpuMs() - before;
}

// Runs the event loop until done() or ms passed, a 1 ms timer ticking; the
// longest gap between two ticks.
double longestGap(int ms, const std::function<bool()> &done)
{
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    qint64 longest = 0;
    // A loop of its own: quitting the application's would close the window.
    QEventLoop loop;
    QTimer tick;
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = qMax(longest, now - last);
        last = now;
        if (done() || clock.elapsed() > ms)
            loop.quit();
    });
    tick.start();
    loop.exec();
    return longest / 1e6;
}

// Another machine adds an entry on top and changes an old one, first while
// the window has nothing unsaved, then after it added an entry of its own
// (which the log must then hold over the new version); the longest pause
// of the event loop each time. False when a change did not come in.
bool mergesElsewhere(const QString &path, text::JournalDocument &doc,
                     const std::function<qint64()> &logSize, const char *where)
{
    bool unsaved = false;
    const auto changeElsewhere = [&](const QDate &date, const char *what) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        QByteArray theirs = journal::composeEntry(date, "from elsewhere").toUtf8() + file.readAll();
        file.close();
        // and a word added at the end of a line in the middle, as the other
        // machine's copy of the program saves it
        theirs.insert(theirs.indexOf("\r\n", theirs.size() / 2), " X");
        const QString part = path + QStringLiteral(".part");
        QFile out(part);
        if (!out.open(QIODevice::WriteOnly) || out.write(theirs) != theirs.size())
            return false;
        out.close();
        const qsizetype before = doc.text().length();
        QElapsedTimer merging;
        merging.start();
        ::rename(QFile::encodeName(part).constData(), QFile::encodeName(path).constData());
        // With something unsaved, until the recovery log holds the whole
        // merged text too (written after the merge shows).
        const auto logged = [&] { return !unsaved || logSize() > doc.text().byteLength(); };
        const double gap =
            longestGap(60000, [&] { return doc.text().length() != before && logged(); });
        const bool merged = doc.text().length() != before;
        std::printf("%-44s %8.1f ms\n",
                    qPrintable(QStringLiteral("longest pause, merge %1%2").arg(what, where)), gap);
        std::printf("%-44s %8lld ms%s\n",
                    unsaved ? "  from the rename until it shows and is logged"
                            : "  from the rename until it shows",
                    static_cast<long long>(merging.elapsed()), merged ? "" : " (not merged)");
        return merged;
    };
    bool merged = changeElsewhere(QDate(2027, 1, 1), "(nothing unsaved)");
    doc.replace(0, 0, journal::composeEntry(QDate(2027, 1, 3), "typed here"),
                text::JournalDocument::Origin::Entry);
    unsaved = true;
    return changeElsewhere(QDate(2027, 1, 2), "(an entry unsaved)") && merged;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    int megabytes = 100;
    int quietMs = 5000;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--quiet-ms") && i + 1 < argc)
            quietMs = std::atoi(argv[++i]);
        else
            megabytes = std::atoi(argv[i]);
    }
    QTemporaryDir dir;
    const QString path = dir.filePath("JotterBloom.txt");
    generateJournal(path, megabytes);

    std::printf("journal %d MB, quiet spell %d ms\n", megabytes, quietMs);
    std::printf("%-44s %10s\n", "", "value");
    const double floorCpu = idleCpu(quietMs);
    std::printf("%-44s %8.1f ms\n", "CPU, quiet spell, nothing watched (floor)", floorCpu);

    text::JournalDocument doc;
    journal::JournalKeeper keeper(doc, path, dir.filePath("state"));
    NoQuestions questions;
    if (!keeper.open(questions).ok())
        return 1;
    keeper.watch();
    const double watchedCpu = idleCpu(quietMs);
    std::printf("%-44s %8.1f ms\n", "CPU, quiet spell, journal watched", watchedCpu);

    const double floorGap = longestGap(1000, [] { return false; });
    std::printf("%-44s %8.1f ms\n", "longest pause, nothing to do (floor)", floorGap);

    const auto logSize = [&] { return QFileInfo(keeper.logPath()).size(); };
    bool merged = mergesElsewhere(path, doc, logSize, "");

    // The same in the window, which also lays out and paints what came in.
    {
        const QString windowPath = dir.filePath("window/JotterBloom.txt");
        QDir().mkpath(QFileInfo(windowPath).absolutePath());
        generateJournal(windowPath, megabytes);
        QDir::setCurrent(QFileInfo(windowPath).absolutePath());
        FakePrompts prompts;
        const journal::SystemClock clock;
        const QString stateDir = dir.filePath("window-state");
        TForm1 form({&prompts, &clock, dir.filePath("window-state/settings.ini"), stateDir});
        form.show();
        QCoreApplication::processEvents();
        // The window's only log is the biggest file of its state folder.
        const auto windowLog = [&] {
            qint64 biggest = 0;
            for (const QFileInfo &file : QDir(stateDir).entryInfoList(QDir::Files))
                biggest = qMax(biggest, file.size());
            return biggest;
        };
        merged = mergesElsewhere(windowPath, form.RichEdit1->document(), windowLog, ", window") &&
                 merged;
        form.close();
    }
    return merged ? 0 : 1;
}
