#include "app/commandline.h"

#include "app/folders.h"
#include "app/quickadd.h"
#include "app/version.h"
#include "notes/clock.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

namespace
{

// The options QGuiApplication and QApplication read themselves; the parser
// must know them to let them through.
constexpr const char *kQtOptionsWithValue[] = {
    "platform",    "platformpluginpath", "platformtheme", "plugin",  "qwindowgeometry",
    "qwindowicon", "qwindowtitle",       "session",       "display", "geometry",
    "style",       "stylesheet",         "title",         "name",    "qmljsdebugger"};
constexpr const char *kQtSwitches[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};

void print(std::FILE *to, const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), to);
}

} // namespace

std::optional<int> handleCommandLine(int argc, char *argv[])
{
    // Only for parsing: QCommandLineParser reads the arguments through a core
    // application object, which needs no display. The GUI one comes later.
    int count = argc;
    QCoreApplication core(count, argv);
    QCoreApplication::setApplicationName(QStringLiteral("jotterbloom"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(kJotterBloomVersion));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("JotterBloom, a small desktop journal. The journal is JotterBloom.txt in "
                       "the current folder; it is saved when the window closes."));
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption add(
        QStringLiteral("add"),
        QStringLiteral("Add <note> as an entry on top of the journal, without the window (\"-\": "
                       "read it from standard input). A window open on the journal shows it at "
                       "once."),
        QStringLiteral("note"));
    parser.addOption(add);
    for (const char *name : kQtOptionsWithValue) {
        QCommandLineOption option(QString::fromLatin1(name));
        option.setValueName(QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    for (const char *name : kQtSwitches) {
        QCommandLineOption option(QString::fromLatin1(name));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }

    if (!parser.parse(QCoreApplication::arguments())) {
        print(stderr, parser.errorText() + u'\n' + parser.helpText());
        return 2;
    }
    if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
        print(stdout, parser.helpText());
        return 0;
    }
    if (parser.isSet(version)) {
        print(stdout,
              QStringLiteral("jotterbloom %1\n").arg(QCoreApplication::applicationVersion()));
        return 0;
    }
    if (parser.isSet(add)) {
        const notes::SystemClock clock;
        return runQuickAdd(parser.value(add), clock, stateFolder());
    }
    if (!parser.positionalArguments().isEmpty()) {
        print(stderr, QStringLiteral("Unexpected argument: %1\n")
                              .arg(parser.positionalArguments().constFirst()) +
                          parser.helpText());
        return 2;
    }
    return std::nullopt;
}
