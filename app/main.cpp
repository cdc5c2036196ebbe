#include "app/appicon.h"
#include "app/form1.h"
#include "app/prompts.h"
#include "notes/clock.h"
#include "settings/settingsstore.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    app.setWindowIcon(appIcon());

    WidgetPrompts prompts;
    const notes::SystemClock clock;
    TForm1 Form1(
        {&prompts, &clock, settings::settingsPath(QCoreApplication::applicationDirPath())});
    Form1.show();
    return app.exec();
}
