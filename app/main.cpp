#include "app/commandline.h"
#include "app/folders.h"
#include "app/form1.h"
#include "app/prompts.h"
#include "app/signalwatcher.h"
#include "journal/clock.h"
#include "settings/settingsstore.h"

#include <QApplication>
#include <QDir>
#include <QSessionManager>
#include <QStandardPaths>

#include <cstdlib>

int main(int argc, char *argv[])
{
    if (const auto exitStatus = handleCommandLine(argc, argv))
        return *exitStatus;

    SignalWatcher::catchSignals();
    QApplication app(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral("org.jotterbloom.JotterBloom"));

    const QString stateDir = stateFolder();
    const QString userConfigDir =
        QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
            .filePath(QStringLiteral("jotterbloom"));
    WidgetPrompts prompts;
    const journal::SystemClock clock;
    // Logout, shutdown and signals save the journal without asking. One that
    // comes while the window is still starting (its question about a left
    // log open, or a restore running) ends the program at once: the journal
    // is untouched then, and every log is whole.
    SignalWatcher signalWatcher;
    TForm1 *running = nullptr;
    QObject::connect(&signalWatcher, &SignalWatcher::received, &app, [&running] {
        if (!running)
            std::_Exit(0);
        running->endSession();
    });
    TForm1 Form1({&prompts, &clock,
                  settings::settingsPath(QCoreApplication::applicationDirPath(), userConfigDir),
                  stateDir});
    running = &Form1;
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &Form1,
                     [&Form1](QSessionManager &) { Form1.saveForSessionEnd(true); });
    // The window's icon serves every box of the program too.
    QApplication::setWindowIcon(Form1.windowIcon());
    Form1.show();
    return app.exec();
}
