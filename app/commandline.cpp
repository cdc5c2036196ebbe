/*
 * Turns the arguments into either an exit status or leave to start the window. A temporary
 * application object supplies the argument list, and a parser that knows the program's options and
 * Qt's sorts it. The requests are then tested in a fixed order, and the first that applies prints
 * its text or adds a note and returns its status. An empty result means that no request ended the
 * run, so the caller goes on to the GUI application object.
 */
#include "app/commandline.h"

#include "app/folders.h"
#include "app/quickadd.h"
#include "app/version.h"
#include "journal/clock.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

namespace
{

// The options QGuiApplication and QApplication read themselves: the parser
// must know them to let them through, and --help-all lists them.
struct QtOption {
    // Written without dashes: QCommandLineOption rejects a name that begins with one.
    const char *name;
    const char *valueName; // none: a switch
    const char *description;
};
constexpr QtOption kQtOptions[] = {
    {"platform", "name", "The window system's plugin: xcb (X11), wayland or offscreen."},
    {"platformpluginpath", "path", "Where the window system's plugins are looked for."},
    {"platformtheme", "name", "The desktop's platform theme, such as gtk3."},
    {"plugin", "name", "Loads an input plugin, such as evdevkeyboard."},
    {"qwindowgeometry", "geometry", "The window's place, as WIDTHxHEIGHT+X+Y."},
    {"qwindowicon", "file", "The window's icon."},
    {"qwindowtitle", "title", "The window's title."},
    {"session", "id", "Restores the desktop session of that id."},
    {"display", "name", "The X display to use."},
    {"geometry", "geometry", "The same as --qwindowgeometry."},
    {"style", "name", "The look of the controls, such as Fusion."},
    {"stylesheet", "file", "A Qt style sheet for the controls."},
    {"title", "title", "The same as --qwindowtitle."},
    {"name", "name", "The program's name for the X window system."},
    {"reverse", nullptr, "Lays the window out from right to left."},
    {"widgetcount", nullptr, "Prints how many controls were left at the end."},
    {"nograb", nullptr, "Never grabs the mouse or the keyboard."},
    {"dograb", nullptr, "Grabs the mouse and the keyboard even under a debugger."},
    {"sync", nullptr, "Talks to the X server synchronously, for debugging."},
};
// Read by the application object too, but of no use to this program: let
// through, never listed.
constexpr const char *kUnlistedQtOptions[] = {"qmljsdebugger"};

void print(std::FILE *to, const QString &text)
{
    // The converted bytes are a temporary that lives until the end of this statement, long enough
    // for fputs.
    std::fputs(text.toLocal8Bit().constData(), to);
}

// The program's options, and Qt's, listed only when qtOptionsListed.
void addOptions(QCommandLineParser &parser, bool qtOptionsListed)
{
    parser.setApplicationDescription(
        QStringLiteral("JotterBloom, a small desktop journal. The journal is JotterBloom.txt in "
                       "the current folder; it is saved when the window closes."));
    // Qt's options are customarily written with one dash. By default the parser would split -style
    // into the short options s, t, y, l and e; here it reads it as --style.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addHelpOption();
    parser.addVersionOption();
    QCommandLineOption add(
        QStringLiteral("add"),
        QStringLiteral("Add <note> as an entry on top of the journal, without the window (\"-\": "
                       "read it from standard input). A window open on the journal shows it at "
                       "once."),
        QStringLiteral("note"));
    parser.addOption(add);
    for (const QtOption &qt : kQtOptions) {
        QCommandLineOption option(QString::fromLatin1(qt.name),
                                  QString::fromLatin1(qt.description));
        // A value name is what makes the option take a value. With it, "-platform offscreen" is
        // read as one option; without it, "offscreen" would count as a positional argument and end
        // the run with status 2.
        if (qt.valueName)
            option.setValueName(QString::fromLatin1(qt.valueName));
        // Hidden options are still parsed; they are only missing from the help text.
        if (!qtOptionsListed)
            option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    for (const char *name : kUnlistedQtOptions) {
        QCommandLineOption option(QString::fromLatin1(name));
        option.setValueName(QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
}

} // namespace

std::optional<int> handleCommandLine(int argc, char *argv[])
{
    // Only for parsing: QCommandLineParser reads the arguments through a core
    // application object, which needs no display. The GUI one comes later.
    int count = argc;
    // Qt keeps a reference to the count, so the variable must outlive this object.
    QCoreApplication core(count, argv);
    QCoreApplication::setApplicationName(QStringLiteral("jotterbloom"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(kJotterBloomVersion));

    QCommandLineParser parser;
    addOptions(parser, false);

    // Unlike process(), parse() neither prints nor exits, so help, version and errors are handled
    // below and leave through a normal return.
    if (!parser.parse(QCoreApplication::arguments())) {
        print(stderr, parser.errorText() + u'\n' + parser.helpText());
        return 2;
    }
    if (parser.isSet(QStringLiteral("help-all"))) {
        // The first parser holds Qt's options as hidden, so the full list comes from a second one,
        // which only builds text and parses nothing.
        QCommandLineParser all;
        addOptions(all, true);
        print(stdout, all.helpText());
        return 0;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        print(stdout, parser.helpText());
        return 0;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        print(stdout,
              QStringLiteral("jotterbloom %1\n").arg(QCoreApplication::applicationVersion()));
        return 0;
    }
    // Tested after help and version: "--add x --help" prints the help and adds nothing.
    if (parser.isSet(QStringLiteral("add"))) {
        const journal::SystemClock clock;
        return runQuickAdd(parser.value(QStringLiteral("add")), clock, stateFolder());
    }
    if (!parser.positionalArguments().isEmpty()) {
        print(stderr, QStringLiteral("Unexpected argument: %1\n")
                              .arg(parser.positionalArguments().constFirst()) +
                          parser.helpText());
        return 2;
    }
    return std::nullopt;
}
