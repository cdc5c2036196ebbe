/*
 * Hooks a factory into Qt's accessibility that reports a TForm1 with the Window role.
 */
#include "app/windowaccessible.h"

#include "app/form1.h"

#include <QAccessibleWidget>

namespace
{

QAccessibleInterface *windowFactory(const QString &, QObject *object)
{
    if (auto *form = qobject_cast<TForm1 *>(object))
        return new QAccessibleWidget(form, QAccessible::Window);
    // Null leaves every other object to Qt's remaining factories.
    return nullptr;
}

} // namespace

void installWindowAccessibility()
{
    // The static's initializer runs once, so repeated calls add no second factory.
    static const bool installed = [] {
        QAccessible::installFactory(windowFactory);
        return true;
    }();
    Q_UNUSED(installed);
}
