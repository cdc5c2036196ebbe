#include "support/formfixture.h"
#include "ui/richedit.h"
#include "ui/richeditaccessible.h"

#include <QAccessible>
#include <QTest>

// What screen readers are told and shown.
class AccessibilityTest : public QObject
{
    Q_OBJECT
private slots:
    // A change is told as an event of the class its type names (Qt's screen
    // reader bridge reads it as that class), with the change's own place and
    // text, as screen readers count them: a line break is one "\n".
    void aChangeIsToldAsTheClassItsTypeNames_data()
    {
        QTest::addColumn<QString>("removed");
        QTest::addColumn<QString>("inserted");
        QTest::addColumn<int>("type");
        QTest::newRow("typing") << ""
                                << "x" << int(QAccessible::TextInserted);
        QTest::newRow("a line break") << ""
                                      << "\r\n"
                                      << int(QAccessible::TextInserted);
        QTest::newRow("backspace") << "b"
                                   << "" << int(QAccessible::TextRemoved);
        QTest::newRow("typing over a selection") << "bc"
                                                 << "y" << int(QAccessible::TextUpdated);
        QTest::newRow("nothing changed") << ""
                                         << "" << int(QAccessible::InvalidEvent);
    }
    void aChangeIsToldAsTheClassItsTypeNames()
    {
        QFETCH(QString, removed);
        QFETCH(QString, inserted);
        QFETCH(int, type);
        ui::TRichEdit edit;
        edit.loadText(QStringLiteral("a\r\nbcdefghij"));
        const auto event = ui::textChangeEvent(&edit, edit.buffer(), {7, removed, inserted});
        if (type == QAccessible::InvalidEvent) {
            QVERIFY(!event);
            return;
        }
        QVERIFY(event);
        QCOMPARE(int(event->type()), type);
        QCOMPARE(event->object(), &edit);
        int pos = -1;
        QString gone, came;
        if (const auto *e = dynamic_cast<QAccessibleTextInsertEvent *>(event.get()))
            std::tie(pos, came) = std::pair(e->changePosition(), e->textInserted());
        else if (const auto *e = dynamic_cast<QAccessibleTextRemoveEvent *>(event.get()))
            std::tie(pos, gone) = std::pair(e->changePosition(), e->textRemoved());
        else if (const auto *e = dynamic_cast<QAccessibleTextUpdateEvent *>(event.get()))
            std::tie(pos, gone, came) =
                std::tuple(e->changePosition(), e->textRemoved(), e->textInserted());
        QCOMPARE(pos, 6);
        QCOMPARE(gone, QString(removed).remove(u'\r'));
        QCOMPARE(came, QString(inserted).remove(u'\r'));
        QCOMPARE(event->cursorPosition(), 6 + int(came.size()));
    }

    // The window is a frame named by its title; the input line and the
    // journal have names of their own.
    void theWindowAndItsTextsAreNamed()
    {
        FormFixture fixture;
        TForm1 &form = fixture.start();
        // An object without an interface yields NoRole and an empty name, so it fails the
        // comparison instead of crashing the test.
        const auto roleAndName = [](QObject *object) {
            QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(object);
            return iface ? std::pair(iface->role(), iface->text(QAccessible::Name))
                         : std::pair(QAccessible::NoRole, QString());
        };
        QCOMPARE(roleAndName(&form), std::pair(QAccessible::Window, QStringLiteral("JotterBloom")));
        QCOMPARE(roleAndName(form.Edit1),
                 std::pair(QAccessible::EditableText, QStringLiteral("Note")));
        QCOMPARE(roleAndName(form.RichEdit1),
                 std::pair(QAccessible::EditableText, QStringLiteral("Journal")));
    }
};

QTEST_MAIN(AccessibilityTest)
#include "tst_accessibility.moc"
