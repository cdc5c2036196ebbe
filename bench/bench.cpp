// Measures the real window, offscreen, on generated journals of 1, 10 and
// 100 MB, and prints each median beside a floor measured in the same run.
//
//   jotterbloom_bench [SIZE_MB ...] [--runs N]
#include "app/form1.h"
#include "app/prompts.h"
#include "journalgenerator.h"
#include "notes/clock.h"
#include "notes/richedit.h"
#include "textio/textcodec.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <unistd.h>

namespace
{

// Every box answers at once, so nothing blocks the measurement.
class SilentPrompts final : public Prompts
{
public:
    void error(QWidget *, const QString &text) override
    {
        std::fprintf(stderr, "error box: %s\n", qPrintable(text));
    }
    void information(QWidget *, const QString &) override {}
    void about(QWidget *, const QString &) override {}
    Answer question(QWidget *, const QString &) override { return Answer::Yes; }
    std::optional<settings::JournalFont> chooseFont(QWidget *,
                                                    const settings::JournalFont &) override
    {
        return std::nullopt;
    }
};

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
    double readDecode = 0;
    double scan = 0;
    double write = 0;
};

Floors measureFloors(const QString &journal, int runs)
{
    std::vector<double> readDecode, scan, write;
    for (int r = 0; r < runs; ++r) {
        QElapsedTimer t;
        t.start();
        QFile in(journal);
        if (!in.open(QIODevice::ReadOnly))
            qFatal("cannot read the journal");
        QString text = textio::decodeText(in.readAll());
        readDecode.push_back(msSince(t));

        t.restart();
        const auto found = QStringView(text).indexOf(u"zzqqxx", 0, Qt::CaseInsensitive);
        scan.push_back(msSince(t));
        if (found >= 0)
            qFatal("the needle is in the journal");

        const QByteArray bytes = textio::encodeText(text);
        text.clear();
        ::sync(); // nothing else waiting to be written may land in this fsync
        t.restart();
        QFile out(journal + QStringLiteral(".floor"));
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            qFatal("cannot write the floor file");
        // In 1 MB writes, as a journal is saved.
        for (qsizetype at = 0; at < bytes.size(); at += 1 << 20)
            out.write(bytes.constData() + at, qMin<qsizetype>(1 << 20, bytes.size() - at));
        out.flush();
        ::fsync(out.handle());
        out.close();
        write.push_back(msSince(t));
        QFile::remove(journal + QStringLiteral(".floor"));
    }
    return {median(readDecode), median(scan), median(write)};
}

using Timings = std::map<QString, std::vector<double>>;

void measureWindow(Timings &timings, const QString &settingsPath)
{
    SilentPrompts prompts;
    const notes::SystemClock clock;
    QElapsedTimer t;

    t.start();
    TForm1 form({&prompts, &clock, settingsPath});
    form.show();
    settle(&form);
    timings["1 first paint"].push_back(msSince(t));

    TRichEdit *edit = form.RichEdit1;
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

    ::sync();
    t.restart();
    if (!form.close())
        qFatal("the window did not close");
    timings["7 close (save)"].push_back(msSince(t));
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    QList<int> sizes;
    int runs = 0;
    const QStringList args = app.arguments().mid(1);
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == QStringLiteral("--runs") && i + 1 < args.size())
            runs = args[++i].toInt();
        else
            sizes << args[i].toInt();
    }
    if (sizes.isEmpty())
        sizes = {1, 10, 100};

    std::printf("%8s  %-24s %10s  %-14s %10s  %6s\n", "journal", "measure", "median ms", "floor",
                "floor ms", "ratio");
    for (const int mb : sizes) {
        const int n = runs > 0 ? runs : (mb >= 100 ? 3 : 5);
        QTemporaryDir dir;
        const QString journal = dir.filePath(QStringLiteral("JotterBloom.txt"));
        generateJournal(journal, mb);
        const double fileMb = double(QFileInfo(journal).size()) / (1024.0 * 1024.0);
        const Floors floors = measureFloors(journal, n);

        const QString previous = QDir::currentPath();
        QDir::setCurrent(dir.path());
        resetPeakMemory();
        Timings timings;
        for (int r = 0; r < n; ++r)
            measureWindow(timings, dir.filePath(QStringLiteral("jotterbloom.ini")));
        const double peak = peakMemoryMb();
        QDir::setCurrent(previous);

        const std::map<QString, std::pair<const char *, double>> floorOf = {
            {"1 first paint", {"read+decode", floors.readDecode}},
            {"4 search miss", {"plain scan", floors.scan}},
            {"7 close (save)", {"write bytes", floors.write}},
        };
        const QString size = QStringLiteral("%1 MB").arg(fileMb, 0, 'f', 1);
        for (const auto &[name, values] : timings) {
            const double ms = median(values);
            const auto floor = floorOf.find(name);
            if (floor != floorOf.end())
                std::printf("%8s  %-24s %10.1f  %-14s %10.1f  %5.1fx\n", qPrintable(size),
                            qPrintable(name.mid(2)), ms, floor->second.first, floor->second.second,
                            ms / qMax(floor->second.second, 0.001));
            else
                std::printf("%8s  %-24s %10.1f  %-14s %10s  %6s\n", qPrintable(size),
                            qPrintable(name.mid(2)), ms, "one frame", "16.0",
                            ms <= 16.0 ? "ok" : "SLOW");
        }
        std::printf("%8s  %-24s %10.0f  %-14s %10.0f  %5.1fx\n", qPrintable(size), "peak memory MB",
                    peak, "file size MB", fileMb, peak / fileMb);
        std::fflush(stdout);
    }
    return 0;
}
