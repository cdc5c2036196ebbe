/*
 * Derives the error box's caption from the program's path ("app.bin.old" gives "app") and finishes
 * its message text.
 */
#include "app/errorbox.h"

#include <QCoreApplication>
#include <QFileInfo>

QString applicationTitle()
{
    return QFileInfo(QCoreApplication::applicationFilePath()).fileName().section(u'.', 0, 0);
}

QString errorBoxText(const QString &message)
{
    if (!message.isEmpty() && message.back() > QChar(u'.'))
        return message + u'.';
    return message;
}
