// Measures how long the window takes to restore a log of typed text after a
// crash, from its start to its first paint, beside a floor measured in the
// same run: reading the log and putting its text together, nothing else.
//
//   jotterbloom_restorebench [--runs N]
#include "app/form1.h"
#include "journal/clock.h"
#include "journal/journalfile.h"
#include "journal/recoverylog.h"
#include "journal/statefiles.h"
#include "support/fakeprompts.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace
{

struct Case {
    const char *name;
    qsizetype characters;
    qsizetype lineLength; // 0: one line
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The log a run leaves when it typed `characters` at the end of the journal
// and was killed: one record per key, as the window writes them.
void writeTypingLog(const QString &journal, const QString &stateDir, const Case &c)
{
    std::optional<text::TextBuffer> text;
    journal::NotesVersion version;
    (void)journal::loadNotes(journal, text, &version);
    const auto log = journal::RecoveryLog::create(journal::StateFiles(journal, stateDir).logPath(),
                                                  QFileInfo(journal).absoluteFilePath(), version);
    if (!log)
        qFatal("cannot write the log");
    qsizetype pos = text->length();
    for (qsizetype typed = 0, column = 0; typed < c.characters; ++typed) {
        const bool lineBreak = c.lineLength > 0 && ++column == c.lineLength;
        const QString key =
            lineBreak ? QStringLiteral("\r\n") : QString(QChar(char16_t(u'a' + typed % 26)));
        log->append({false, {pos, QString(), key}, {}}, false);
        pos += key.size();
        column = lineBreak ? 0 : column;
    }
    log->sync();
}

// The bare job: read the log's bytes and put its text together.
double floorMs(const QString &logPath)
{
    QElapsedTimer t;
    t.start();
    QFile f(logPath);
    if (!f.open(QIODevice::ReadOnly))
        qFatal("cannot read the log");
    const journal::RecoveredChanges changes = journal::readRecoveryLog(f.readAll());
    QString text;
    for (const journal::LoggedChange &change : changes.changes)
        text += change.edit.inserted;
    const double ms = double(t.nsecsElapsed()) / 1e6;
    if (text.isEmpty())
        qFatal("an empty log");
    return ms;
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int runs = 3;
    const QStringList args = app.arguments();
    if (const qsizetype i = args.indexOf(QStringLiteral("--runs")); i > 0 && i + 1 < args.size())
        runs = args[i + 1].toInt();

    const Case cases[] = {{"200,000 typed, 70-char lines", 200000, 70},
                          {"1,000,000 typed, 70-char lines", 1000000, 70},
                          {"200,000 typed, 2000-char lines", 200000, 2000},
                          {"1,000,000 typed, one line", 1000000, 0}};
    std::printf("%-34s %10s  %-14s %10s  %6s\n", "restore", "median ms", "floor", "floor ms",
                "ratio");
    for (const Case &c : cases) {
        std::vector<double> window, floor;
        for (int r = 0; r < runs; ++r) {
            QTemporaryDir dir;
            const QString journal = dir.filePath(journal::kNotesFileName);
            QFile file(journal);
            if (!file.open(QIODevice::WriteOnly))
                qFatal("cannot write the journal");
            for (int line = 0; line < 20000; ++line)
                file.write("an older note of the journal, fifty characters\r\n");
            file.close();
            const QString state = dir.filePath(QStringLiteral("state"));
            writeTypingLog(journal, state, c);
            floor.push_back(floorMs(journal::StateFiles(journal, state).logPath()));

            const QString previous = QDir::currentPath();
            QDir::setCurrent(dir.path());
            FakePrompts prompts; // restores, as the question's default does
            const journal::SystemClock clock;
            QElapsedTimer t;
            t.start();
            {
                TForm1 form(
                    {&prompts, &clock, dir.filePath(QStringLiteral("jotterbloom.ini")), state});
                form.show();
                QCoreApplication::processEvents();
                form.repaint();
                window.push_back(double(t.nsecsElapsed()) / 1e6);
                if (prompts.texts(QStringLiteral("confirm")).size() != 1)
                    qFatal("the log was not offered");
            }
            QDir::setCurrent(previous);
        }
        const double ms = median(window);
        const double f = median(floor);
        std::printf("%-34s %10.1f  %-14s %10.1f  %5.1fx\n", c.name, ms, "read the log", f,
                    ms / qMax(f, 0.001));
        std::fflush(stdout);
    }
    return 0;
}
