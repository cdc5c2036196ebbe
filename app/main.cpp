#include "app/commandline.h"
#include "app/form1.h"
#include "app/prompts.h"
#include "notes/clock.h"
#include "settings/settingsstore.h"

#include <QApplication>
#include <QDir>
#include <QStandardPaths>

int main(int argc, char *argv[])
{
    if (const auto exitStatus = handleCommandLine(argc, argv))
        return *exitStatus;

    QApplication app(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral("org.jotterbloom.JotterBloom"));

    const QString userConfigDir =
        QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
            .filePath(QStringLiteral("jotterbloom"));
    WidgetPrompts prompts;
    const notes::SystemClock clock;
    TForm1 Form1({&prompts, &clock,
                  settings::settingsPath(QCoreApplication::applicationDirPath(), userConfigDir)});
    // The window's icon serves every box of the program too.
    QApplication::setWindowIcon(Form1.windowIcon());
    Form1.show();
    return app.exec();
}
