// Measures the real window, offscreen, on generated journals of 1, 10 and
// 100 MB, and prints each median beside a floor measured in the same run.
//
//   jotterbloom_bench [SIZE_MB ...] [--runs N]
#include "app/form1.h"
#include "journal/clock.h"
#include "journal/journalfile.h"
#include "journalgenerator.h"
#include "support/fakeprompts.h"
#include "ui/richedit.h"
#include "ui/spellingcontrols.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>

#include <cstdint>
#include <emmintrin.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

namespace
{

double msSince(const QElapsedTimer &t)
{
    return double(t.nsecsElapsed()) / 1e6;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Resets the peak resident size the kernel keeps for this process.
void resetPeakMemory()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

double peakMemoryMb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

void settle(QWidget *w)
{
    QCoreApplication::processEvents();
    w->repaint();
}

struct Floors {
    double emptyWindow = 0;
    double map = 0;
    double read = 0;
    double scan = 0;
    double copy = 0;
    double write = 0;
};

// The fastest honest way to do each bare job on this machine, measured in the
// same state as the window's work it bounds: the file is in the page cache
// for both, and both writes start after a sync and end with an fsync.
Floors measureFloors(const QString &journal, int runs)
{
    std::vector<double> map, read, scan, copy, write;
    const QByteArray path = QFile::encodeName(journal);
    const qint64 size = QFileInfo(journal).size();
    for (int r = 0; r < runs; ++r) {
        // Map the file on a 2 MB boundary and touch every page.
        QElapsedTimer t;
        t.start();
        const int mapped = ::open(path.constData(), O_RDONLY);
        const std::size_t room = std::size_t(size) + (2 << 20);
        char *reserved = static_cast<char *>(
            ::mmap(nullptr, room, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        char *at =
            reinterpret_cast<char *>((reinterpret_cast<std::uintptr_t>(reserved) + (2 << 20) - 1) &
                                     ~std::uintptr_t((2 << 20) - 1));
        const char *pages = static_cast<const char *>(
            ::mmap(at, std::size_t(size), PROT_READ, MAP_PRIVATE | MAP_FIXED, mapped, 0));
        ::madvise(at, std::size_t(size), MADV_HUGEPAGE);
        unsigned touched = 0;
        for (qint64 i = 0; i < size; i += 4096)
            touched += static_cast<unsigned char>(pages[i]);
        map.push_back(msSince(t));
        ::munmap(reserved, room);
        ::close(mapped);
        if (touched == 1)
            std::printf(" ");

        // Read the bytes into memory allocated and touched beforehand.
        QByteArray bytes(size, '\0');
        t.restart();
        const int in = ::open(path.constData(), O_RDONLY);
        for (qint64 done = 0; done < size;) {
            const ssize_t n = ::read(in, bytes.data() + done, size_t(size - done));
            if (n <= 0)
                qFatal("cannot read the journal");
            done += n;
        }
        ::close(in);
        read.push_back(msSince(t));

        // Scan the bytes for both forms of the missing text's first letter,
        // sixteen at a time.
        t.restart();
        const __m128i lower = _mm_set1_epi8('z');
        const __m128i upper = _mm_set1_epi8('Z');
        qsizetype hits = 0;
        for (qsizetype i = 0; i + 16 <= size; i += 16) {
            const __m128i chunk =
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes.constData() + i));
            const int mask = _mm_movemask_epi8(
                _mm_or_si128(_mm_cmpeq_epi8(chunk, lower), _mm_cmpeq_epi8(chunk, upper)));
            if (mask != 0)
                hits += i; // where the letter is, so the scan cannot be left out
        }
        scan.push_back(msSince(t));
        if (hits == size)
            std::printf(" ");

        QString text(size, QChar());
        QStringDecoder utf8(QStringDecoder::Utf8);
        text.truncate(utf8.appendToBuffer(text.data(), bytes) - text.constData());

        // One pass that copies the text into fresh memory.
        t.restart();
        QString copied(text.size(), Qt::Uninitialized);
        std::copy(text.cbegin(), text.cend(), copied.data());
        copy.push_back(msSince(t));
        if (copied.size() != text.size())
            qFatal("unreachable");
        text.clear();
        copied.clear();

        // Write the bytes from memory to a new file in 1 MB writes and sync it.
        const QByteArray floorPath = path + ".floor";
        ::sync();
        t.restart();
        const int out = ::open(floorPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        for (qint64 at = 0; at < size; at += 1 << 20) {
            const size_t n = size_t(qMin<qint64>(1 << 20, size - at));
            if (::write(out, bytes.constData() + at, n) != ssize_t(n))
                qFatal("cannot write the floor file");
        }
        ::fsync(out);
        ::close(out);
        write.push_back(msSince(t));
        ::unlink(floorPath.constData());
    }
    return {0, median(map), median(read), median(scan), median(copy), median(write)};
}

// CPU time this process has used, in milliseconds.
double cpuMs()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

using Timings = std::map<QString, std::vector<double>>;

// Empties the page cache, so the next start reads the journal from the disk
// (a start after the machine started). Needs root; false without.
bool dropPageCache()
{
    ::sync();
    QFile drop(QStringLiteral("/proc/sys/vm/drop_caches"));
    return drop.open(QIODevice::WriteOnly) && drop.write("3") == 1;
}

// Reads a file through, so it is in the page cache.
void readThrough(const QString &path)
{
    QFile f(path);
    if (f.open(QIODevice::ReadOnly))
        while (!f.read(8 << 20).isEmpty()) {
        }
}

// CPU time the main thread of a process has used, in nanoseconds.
qint64 cpuNs(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/schedstat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    return f.readAll().split(' ').first().toLongLong();
}

// A program started in the current folder (the real one on the journal
// there), measured from outside: from its start until it has used no CPU
// for 200 ms (the window shown and idle), then killed. Each run has a state
// folder of its own, so no run finds a log of unsaved changes left by the
// one before.
double startToIdle(const QString &stateDir, const QString &programPath = JOTTERBLOOM_PROGRAM)
{
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_STATE_HOME"), stateDir);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), stateDir);
    program.setProcessEnvironment(env);
    QElapsedTimer t;
    t.start();
    program.start(programPath, {});
    if (!program.waitForStarted())
        qFatal("cannot start the program");
    double lastBusy = 0;
    qint64 lastCpu = 0;
    while (msSince(t) - lastBusy < 200 && msSince(t) < 60000) {
        QThread::usleep(1000);
        const qint64 cpu = cpuNs(program.processId());
        if (cpu != lastCpu) {
            lastCpu = cpu;
            lastBusy = msSince(t);
        }
    }
    program.kill();
    program.waitForFinished();
    return lastBusy;
}

void measureWindow(Timings &timings, const QString &settingsPath, const QString &stateDir)
{
    // Every box answers at once, so nothing blocks the measurement.
    FakePrompts prompts;
    prompts.answer = Prompts::Answer::Yes;
    const journal::SystemClock clock;
    QElapsedTimer t;

    t.start();
    TForm1 form({&prompts, &clock, settingsPath, stateDir});
    form.show();
    settle(&form);
    timings["1 first paint"].push_back(msSince(t));

    ui::TRichEdit *edit = form.RichEdit1;
    form.Edit1->setText(QStringLiteral("benchmark note http://example.org/x"));
    t.restart();
    form.Button2->click();
    settle(edit);
    timings["2 add"].push_back(msSince(t));

    form.Edit1->setText(QStringLiteral("benchmark"));
    SearchStart = 0;
    t.restart();
    form.Button1->click();
    settle(edit);
    timings["3 search hit near caret"].push_back(msSince(t));

    form.Edit1->setText(QStringLiteral("zzqqxx"));
    SearchStart = 0;
    t.restart();
    form.Button1->click();
    settle(edit);
    timings["4 search miss"].push_back(msSince(t));

    edit->setFocus();
    t.restart();
    QTest::keyClick(edit, Qt::Key_PageDown);
    settle(edit);
    timings["5 page down"].push_back(msSince(t));

    t.restart();
    QTest::keyClick(edit, Qt::Key_End, Qt::ControlModifier);
    settle(edit);
    timings["6 jump to end"].push_back(msSince(t));

    t.restart();
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_C, Qt::ControlModifier);
    settle(edit);
    timings["7 select all + copy"].push_back(msSince(t));

    // Typing into the first line, which in a single-line journal is all of it.
    form.CheckBox2->click();
    QTest::keyClick(edit, Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_Right);
    settle(edit);
    t.restart();
    QTest::keyClick(edit, Qt::Key_X);
    settle(edit);
    timings["8 type a character"].push_back(msSince(t));

    // Keys near the end of the journal, which in a single-line journal is
    // deep inside its one line: each costs what the rows it touches cost.
    QTest::keyClick(edit, Qt::Key_End, Qt::ControlModifier);
    settle(edit);
    const Qt::Key upsAndDowns[] = {Qt::Key_Up,   Qt::Key_Up,   Qt::Key_Up,   Qt::Key_Down,
                                   Qt::Key_Down, Qt::Key_Left, Qt::Key_Right};
    for (const Qt::Key key : upsAndDowns) {
        t.restart();
        QTest::keyClick(edit, key);
        settle(edit);
        timings["c arrow key near the end"].push_back(msSince(t));
    }
    for (int i = 0; i < 3; ++i) {
        t.restart();
        QTest::keyClick(edit, Qt::Key_Y);
        settle(edit);
        timings["d typing near the end"].push_back(msSince(t));
    }

    // Extending a selection of the whole journal by a row: the selection is
    // offered to other programs (X11's primary selection) on each key.
    QTest::keyClick(edit, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_Home, Qt::ControlModifier | Qt::ShiftModifier);
    settle(edit);
    for (int i = 0; i < 3; ++i) {
        t.restart();
        QTest::keyClick(edit, Qt::Key_Down, Qt::ShiftModifier);
        settle(edit);
        timings["e shift+down, all selected"].push_back(msSince(t));
    }

    const QPoint middle = edit->viewport()->rect().center();
    const auto wheel = [&](int steps) {
        QWheelEvent e(middle, edit->viewport()->mapToGlobal(middle), QPoint(),
                      QPoint(0, -120 * steps), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                      false);
        QApplication::sendEvent(edit->viewport(), &e);
    };
    // The same keys with spelling on beside off: typing, the wheel and page
    // moves near the top, where the rows on screen are checked.
    const auto keysAroundTheTop = [&](const char *typing, const char *scrolling,
                                      const char *paging) {
        QTest::keyClick(edit, Qt::Key_Home, Qt::ControlModifier);
        settle(edit);
        for (int i = 0; i < 3; ++i) {
            t.restart();
            QTest::keyClick(edit, Qt::Key_W);
            settle(edit);
            timings[typing].push_back(msSince(t));
        }
        for (int i = 0; i < 3; ++i) {
            t.restart();
            wheel(1);
            settle(edit);
            timings[scrolling].push_back(msSince(t));
        }
        for (int i = 0; i < 3; ++i) {
            t.restart();
            QTest::keyClick(edit, Qt::Key_PageDown);
            settle(edit);
            timings[paging].push_back(msSince(t));
        }
    };
    keysAroundTheTop("f typing at the top", "g wheel scroll", "h page down again");
    t.restart();
    form.spelling()->switchAction()->trigger();
    settle(edit);
    timings["i spelling: turn on"].push_back(msSince(t));
    if (!form.spelling()->isOn())
        qFatal("spelling could not be turned on: %s",
               qPrintable(form.spelling()->checker().unavailableReason()));
    keysAroundTheTop("j spelling: typing", "k spelling: wheel", "l spelling: page down");
    // What a page of words never seen costs, in idle slices after the
    // paint: not a keystroke's wait.
    t.restart();
    QTest::keyClick(edit, Qt::Key_PageDown);
    settle(edit);
    while (form.spelling()->checker().queued() > 0)
        settle(edit);
    timings["m spelling: new page judged"].push_back(msSince(t));
    // Words no cache has seen (the journal above repeats a few): a key
    // pressed meanwhile waits for one idle slice at most.
    {
        QString unseen;
        QRandomGenerator rng(42);
        for (int i = 0; i < 2000; ++i) {
            for (int j = 0, n = 4 + int(rng.bounded(6)); j < n; ++j)
                unseen += QChar(u'a' + rng.bounded(26));
            unseen += u' ';
        }
        spelling::SpellChecker &checker = form.spelling()->checker();
        checker.misspelt(unseen);
        double longest = 0;
        t.restart();
        while (checker.queued() > 0) {
            QElapsedTimer slice;
            slice.start();
            QCoreApplication::processEvents();
            longest = qMax(longest, msSince(slice));
        }
        timings["n spelling: 2000 new words"].push_back(msSince(t));
        timings["o spelling: longest slice"].push_back(longest);
    }
    form.spelling()->switchAction()->trigger(); // the next run starts with it off
    settle(edit);

    t.restart();
    for (int i = 0; i < 10; ++i)
        QTest::mouseMove(edit->viewport(), middle + QPoint(i, i));
    settle(edit);
    timings["9 mouse move (x10)"].push_back(msSince(t));

    // The caret blinks while the window waits: that must cost next to nothing.
    const double cpuBefore = cpuMs();
    QTest::qWait(1000);
    timings["a idle CPU per second"].push_back(cpuMs() - cpuBefore);

    ::sync();
    t.restart();
    if (!form.close())
        qFatal("the window did not close");
    timings["b close (save)"].push_back(msSince(t));
    for (const QString &error : prompts.texts(QStringLiteral("error")))
        std::fprintf(stderr, "error box: %s\n", qPrintable(error));
    // The copy above must not stay in the clipboard into the next run's peak.
    QApplication::clipboard()->clear();
}

} // namespace

int main(int argc, char *argv[])
{
    // Offscreen unless told otherwise: QT_QPA_PLATFORM=xcb (with a display)
    // measures with X11's clipboard and primary selection.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Spelling's library makes its folder of word lists in the configuration
    // folder: a scratch one, not the user's.
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    QApplication app(argc, argv);

    QList<int> sizes;
    int runs = 0;
    QStringList kinds = {QStringLiteral("crlf")};
    const QStringList args = app.arguments().mid(1);
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == QStringLiteral("--runs") && i + 1 < args.size())
            runs = args[++i].toInt();
        else if (args[i] == QStringLiteral("--kinds") && i + 1 < args.size())
            kinds = args[++i].split(u',');
        else
            sizes << args[i].toInt();
    }
    if (sizes.isEmpty())
        sizes = {1, 10, 100};
    const std::map<QString, JournalKind> kindOf = {{"crlf", JournalKind::CrLf},
                                                   {"lf", JournalKind::LfOnly},
                                                   {"longline", JournalKind::LongLine},
                                                   {"mixed", JournalKind::Mixed}};

    std::printf("%-16s  %-24s %10s  %-14s %10s  %6s\n", "journal", "measure", "median ms", "floor",
                "floor ms", "ratio");
    for (const QString &kind : kinds) {
        if (!kindOf.count(kind))
            qFatal("unknown journal kind %s (crlf, lf, longline, mixed)", qPrintable(kind));
        for (const int mb : sizes) {
            const int n = runs > 0 ? runs : (mb >= 100 ? 3 : 5);
            QTemporaryDir dir;
            const QString journal = dir.filePath(journal::kNotesFileName);
            generateJournal(journal, mb, kindOf.at(kind));
            const double fileMb = double(QFileInfo(journal).size()) / (1024.0 * 1024.0);
            Floors floors = measureFloors(journal, n);

            const QString previous = QDir::currentPath();
            QDir::setCurrent(dir.path());
            resetPeakMemory();
            Timings timings;
            for (int r = 0; r < n; ++r)
                measureWindow(timings, dir.filePath(QStringLiteral("jotterbloom.ini")),
                              dir.filePath(QStringLiteral("state")));
            const double peak = peakMemoryMb();
            // From outside: with the journal in the page cache (warm), and
            // read from the disk (cold, as after the machine started).
            for (int r = 0; r < n; ++r) {
                readThrough(journal);
                timings["0 start to idle, warm"].push_back(
                    startToIdle(dir.filePath(QStringLiteral("warm%1").arg(r))));
            }
            for (int r = 0; r < n && dropPageCache(); ++r)
                timings["0 start to idle, cold"].push_back(
                    startToIdle(dir.filePath(QStringLiteral("cold%1").arg(r))));
            std::vector<double> empty;
            for (int r = 0; r < n; ++r)
                empty.push_back(startToIdle(dir.filePath(QStringLiteral("empty%1").arg(r)),
                                            QStringLiteral(EMPTY_WINDOW_PROGRAM)));
            floors.emptyWindow = median(empty);
            QDir::setCurrent(previous);

            const std::map<QString, std::pair<const char *, double>> floorOf = {
                {"0 start to idle, warm", {"empty window", floors.emptyWindow}},
                {"0 start to idle, cold", {"empty window", floors.emptyWindow}},
                {"1 first paint", {"map + touch", floors.map}},
                {"4 search miss", {"byte scan", floors.scan}},
                {"7 select all + copy", {"copy text", floors.copy}},
                {"b close (save)", {"write bytes", floors.write}},
            };
            // Spelling's rows beside the same keys with spelling off.
            const std::map<QString, QString> offRowOf = {
                {"j spelling: typing", "f typing at the top"},
                {"k spelling: wheel", "g wheel scroll"},
                {"l spelling: page down", "h page down again"},
            };
            const QString journalName = QStringLiteral("%1 MB %2").arg(fileMb, 0, 'f', 1).arg(kind);
            for (const auto &[name, values] : timings) {
                const double ms = median(values);
                const auto floor = floorOf.find(name);
                const auto offRow = offRowOf.find(name);
                if (offRow != offRowOf.end()) {
                    const double off = median(timings[offRow->second]);
                    std::printf("%-16s  %-24s %10.2f  %-14s %10.2f  %5.1fx\n",
                                qPrintable(journalName), qPrintable(name.mid(2)), ms,
                                "spelling off", off, ms / qMax(off, 0.001));
                } else if (name.startsWith(u'm') || name.startsWith(u'n')) {
                    // Spelling's work between keystrokes, not a wait for one.
                    std::printf("%-16s  %-24s %10.1f  %-14s %10s  %6s\n", qPrintable(journalName),
                                qPrintable(name.mid(2)), ms, "in idle time", "-", "-");
                } else if (floor != floorOf.end())
                    std::printf("%-16s  %-24s %10.1f  %-14s %10.1f  %5.1fx\n",
                                qPrintable(journalName), qPrintable(name.mid(2)), ms,
                                floor->second.first, floor->second.second,
                                ms / qMax(floor->second.second, 0.001));
                else if (name.startsWith(u'a'))
                    std::printf("%-16s  %-24s %10.1f  %-14s %10s  %6s\n", qPrintable(journalName),
                                qPrintable(name.mid(2)), ms, "nil", "10.0",
                                ms <= 10.0 ? "ok" : "BUSY");
                else
                    std::printf("%-16s  %-24s %10.1f  %-14s %10s  %6s\n", qPrintable(journalName),
                                qPrintable(name.mid(2)), ms, "one frame", "16.0",
                                ms <= 16.0 ? "ok" : "SLOW");
            }
            std::printf("%-16s  %-24s %10.0f  %-14s %10.0f  %5.1fx\n", qPrintable(journalName),
                        "peak memory MB", peak, "file size MB", fileMb, peak / fileMb);
            std::fflush(stdout);
        }
    }
    return 0;
}
