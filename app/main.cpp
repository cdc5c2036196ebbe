#include "app/commandline.h"
#include "app/form1.h"
#include "app/prompts.h"
#include "app/signalwatcher.h"
#include "notes/clock.h"
#include "settings/settingsstore.h"

#include <QApplication>
#include <QDir>
#include <QSessionManager>
#include <QStandardPaths>

int main(int argc, char *argv[])
{
    if (const auto exitStatus = handleCommandLine(argc, argv))
        return *exitStatus;

    QApplication app(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral("org.jotterbloom.JotterBloom"));

    // Logs of unsaved changes live in the user's state folder, never beside
    // the journal.
    const QString stateHome = qEnvironmentVariable("XDG_STATE_HOME");
    const QString stateDir =
        QDir(stateHome.isEmpty() ? QDir::home().filePath(QStringLiteral(".local/state"))
                                 : stateHome)
            .filePath(QStringLiteral("jotterbloom"));
    const QString userConfigDir =
        QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
            .filePath(QStringLiteral("jotterbloom"));
    WidgetPrompts prompts;
    const notes::SystemClock clock;
    TForm1 Form1({&prompts, &clock,
                  settings::settingsPath(QCoreApplication::applicationDirPath(), userConfigDir),
                  stateDir});
    // Logout, shutdown and signals save the journal without asking.
    SignalWatcher signalWatcher;
    QObject::connect(&signalWatcher, &SignalWatcher::received, &Form1, &TForm1::endSession);
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &Form1,
                     [&Form1](QSessionManager &) { Form1.saveForSessionEnd(true); });
    // The window's icon serves every box of the program too.
    QApplication::setWindowIcon(Form1.windowIcon());
    Form1.show();
    return app.exec();
}
