/*
 * Drives the whole form with simulated mouse, key, drop and input method events and checks what
 * happens to links, to read-only text, to the clipboard and to the About text. Each test builds
 * its own FormFixture, writes the journal if it needs one, and then calls start(), so the text is
 * on disk before the form loads it. Addresses handed to the desktop land in m_catcher, which the
 * tests share and which is emptied before each run. Mouse positions come from pointAt(), which
 * moves the caret to measure, so a selection has to be made after the point is known.
 */
#include "app/version.h"
#include "support/formfixture.h"
#include "ui/linkevent.h"
#include "ui/richedit.h"

#include <QCheckBox>
#include <QClipboard>
#include <QDesktopServices>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QTimer>

// Catches what the program asks the desktop to open.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    // QDesktopServices calls this by its name, given as a string in initTestCase(), so it must
    // stay a slot named open that takes one QUrl. Renaming it would still compile.
    void open(const QUrl &url) { opened.append(url); }
};

class LinksEditTest : public QObject
{
    Q_OBJECT

    UrlCatcher m_catcher;

    // The middle of the character at a journal position, in viewport pixels.
    static QPoint pointAt(ui::TRichEdit *edit, qsizetype pos)
    {
        // Measures the caret on both sides of the character and takes the x halfway between. Both
        // carets must be on the same screen line, so pos must not be the last character before a
        // wrap or a line end. The caret is left at pos + 1.
        edit->setSelStart(pos);
        const QRect left = edit->cursorRect();
        edit->setSelStart(pos + 1);
        const QRect right = edit->cursorRect();
        return QPoint((left.x() + right.x()) / 2, left.center().y());
    }

private slots:
    void initTestCase()
    {
        // The handlers hold for the whole process, so setting them once is enough. They keep these
        // schemes from starting a real browser or mail program during the run. "file" is among
        // them so that a wrongly opened file address is recorded too.
        for (const char *scheme : {"http", "https", "ftp", "mailto", "file"})
            QDesktopServices::setUrlHandler(scheme, &m_catcher, "open");
    }
    // QTest runs this before every test function and every data row, so counts and exact lists in
    // m_catcher concern one row alone.
    void init() { m_catcher.opened.clear(); }

    void linksOnScreenAreFoundWhereverTheyCameFrom()
    {
        FormFixture fx;
        fx.writeFile("JotterBloom.txt", "see http://example.org/a. ok");
        TForm1 &form = fx.start();
        QVERIFY(showAndActivate(form));
        using Range = std::pair<qsizetype, qsizetype>;
        // Ranges are start and end, the end not included. "see " takes 0 to 3, the address has 20
        // characters, and so it is 4 to 24; the full stop after it is left out.
        QCOMPARE(form.RichEdit1->visibleLinks(), (QList<Range>{{4, 24}}));

        // The new entry goes above the loaded text, so its link becomes the first one: 15
        // characters, from 22 to 37.
        form.Edit1->setText("www.example.com");
        QTest::mouseClick(form.Button2, Qt::LeftButton);
        // Below the header line and three empty lines.
        QCOMPARE(form.RichEdit1->visibleLinks().first(), (Range{22, 37}));

        QTest::mouseClick(form.CheckBox2, Qt::LeftButton);
        form.RichEdit1->setFocus();
        form.RichEdit1->setSelStart(form.RichEdit1->textLength());
        // The blank in front parts the address from the text already there. The address itself has
        // 19 characters, hence the range that starts 19 before the end.
        QTest::keyClicks(form.RichEdit1, " ftp://f.example.org");
        QVERIFY(form.RichEdit1->visibleLinks().contains(
            Range{form.RichEdit1->textLength() - 19, form.RichEdit1->textLength()}));
    }

    void aLeftPressOnALinkOpensExactlyThatAddress_data()
    {
        QTest::addColumn<bool>("editable");
        QTest::newRow("read-only") << false;
        QTest::newRow("editable") << true;
    }
    void aLeftPressOnALinkOpensExactlyThatAddress()
    {
        QFETCH(bool, editable);
        FormFixture fx;
        fx.writeFile("JotterBloom.txt", "visit www.example.org/page, then mailto:a@example.org");
        TForm1 &form = fx.start();
        QVERIFY(showAndActivate(form));
        if (editable)
            QTest::mouseClick(form.CheckBox2, Qt::LeftButton);
        QWidget *viewport = form.RichEdit1->viewport();
        QTest::mousePress(viewport, Qt::LeftButton, {}, pointAt(form.RichEdit1, 10));
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, pointAt(form.RichEdit1, 10));
        // Comparing the whole list also shows that the press and release together opened the
        // address once, not twice.
        QCOMPARE(m_catcher.opened, QList<QUrl>{QUrl("http://www.example.org/page")});
        // Position 40 is the "a" after "mailto:", which starts at 33.
        QTest::mouseClick(viewport, Qt::LeftButton, {}, pointAt(form.RichEdit1, 40));
        QCOMPARE(m_catcher.opened.last(), QUrl("mailto:a@example.org"));
    }

    void otherMouseActivityOverALinkOpensNothing()
    {
        FormFixture fx;
        fx.writeFile("JotterBloom.txt", "plain words http://example.org/x");
        TForm1 &form = fx.start();
        QVERIFY(showAndActivate(form));
        QWidget *viewport = form.RichEdit1->viewport();
        // The link starts at 12, so 15 is on it, while 2 is in "plain".
        const QPoint onLink = pointAt(form.RichEdit1, 15);
        QTest::mouseMove(viewport, onLink);
        QCOMPARE(viewport->cursor().shape(), Qt::PointingHandCursor);
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, onLink);
        QTest::mouseDClick(viewport, Qt::LeftButton, {}, onLink);
        QTest::mousePress(viewport, Qt::MiddleButton, {}, onLink);
        QTest::mouseRelease(viewport, Qt::MiddleButton, {}, onLink);
        QTest::mouseClick(viewport, Qt::LeftButton, {}, pointAt(form.RichEdit1, 2));
        // Right of the line's end is no link either.
        QTest::mouseClick(viewport, Qt::LeftButton, {}, QPoint(viewport->width() - 5, onLink.y()));
        // Nothing empties the list between the steps above, so this one check covers them all.
        QVERIFY(m_catcher.opened.isEmpty());
        QTest::mouseMove(viewport, pointAt(form.RichEdit1, 2));
        QCOMPARE(viewport->cursor().shape(), Qt::IBeamCursor);
    }

    void aRightClickOnALinkShowsTheMenuAndOpensNothing()
    {
        FormFixture fx;
        fx.writeFile("JotterBloom.txt", "http://example.org/x");
        TForm1 &form = fx.start();
        QVERIFY(showAndActivate(form));
        const QPoint onLink = pointAt(form.RichEdit1, 5);
        QWidget *viewport = form.RichEdit1->viewport();
        bool menuShown = false;
        // The menu runs its own event loop and holds up sendEvent() below until it closes. The
        // timer must therefore be set first: it fires inside that loop, notes which popup is up
        // and closes it. Without it the test would hang.
        QTimer::singleShot(0, this, [&] {
            menuShown = QApplication::activePopupWidget() == form.PopupMenu1;
            form.PopupMenu1->close();
        });
        QTest::mousePress(viewport, Qt::RightButton, {}, onLink);
        QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, onLink,
                                    viewport->mapToGlobal(onLink));
        QApplication::sendEvent(viewport, &menuEvent);
        QVERIFY(menuShown);
        QVERIFY(m_catcher.opened.isEmpty());
    }

    void onlyWebAddressesAreEverOpened_data()
    {
        QTest::addColumn<QString>("journal");
        QTest::newRow("file") << "file:///etc/passwd";
        QTest::newRow("javascript") << "javascript:alert(1)";
        QTest::newRow("custom scheme") << "steam://run/1";
        QTest::newRow("shell text") << "http://a.org;xterm";
    }
    void onlyWebAddressesAreEverOpened()
    {
        // Even when a report names such a range, nothing is opened.
        QFETCH(QString, journal);
        FormFixture fx;
        fx.writeFile("JotterBloom.txt", journal.toUtf8());
        TForm1 &form = fx.start();
        ui::LinkEvent report(QEvent::MouseButtonPress, Qt::LeftButton, 0, journal.size());
        QApplication::sendEvent(&form, &report);
        // Shows that the form did handle the report; otherwise an ignored event would pass the
        // next check as well.
        QCOMPARE(form.RichEdit1->selText(), journal); // the range was selected
        QVERIFY(m_catcher.opened.isEmpty());
    }

    void readOnlyRefusesEveryUserChange_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("typing") << "typing";
        QTest::newRow("Backspace") << "backspace";
        QTest::newRow("Delete") << "delete";
        QTest::newRow("Enter") << "enter";
        QTest::newRow("cut") << "cut";
        QTest::newRow("paste") << "paste";
        QTest::newRow("drop") << "drop";
        QTest::newRow("input method") << "im";
    }
    void readOnlyRefusesEveryUserChange()
    {
        QFETCH(QString, change);
        FormFixture fx;
        fx.writeFile("JotterBloom.txt", "journal text");
        TForm1 &form = fx.start();
        QVERIFY(showAndActivate(form));
        ui::TRichEdit *edit = form.RichEdit1;
        QApplication::clipboard()->setText("pasted");

        const auto act = [&] {
            edit->setFocus();
            // Selects "journal", so that cut, Backspace and Delete have something to remove.
            edit->selectRange(0, 7);
            if (change == "typing")
                QTest::keyClicks(edit, "xyz");
            else if (change == "backspace")
                QTest::keyClick(edit, Qt::Key_Backspace);
            else if (change == "delete")
                QTest::keyClick(edit, Qt::Key_Delete);
            else if (change == "enter")
                QTest::keyClick(edit, Qt::Key_Return);
            else if (change == "cut")
                QTest::keyClick(edit, Qt::Key_X, Qt::ControlModifier);
            else if (change == "paste")
                QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
            else if (change == "drop") {
                QMimeData mime;
                mime.setText("dropped");
                const QPoint at = edit->viewport()->rect().center();
                // The enter event goes first, in the order a real drag delivers them.
                QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, {});
                QApplication::sendEvent(edit->viewport(), &enter);
                QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, {});
                QApplication::sendEvent(edit->viewport(), &drop);
            } else {
                // Committed text arrives as an event of its own, not as key presses, so refusing
                // keys alone would not stop it.
                QInputMethodEvent im;
                im.setCommitString("ime");
                QApplication::sendEvent(edit, &im);
            }
        };
        act();
        QCOMPARE(edit->text(), QStringLiteral("journal text"));

        // Checked, the same change goes through; unchecked again, it stops at once.
        QTest::mouseClick(form.CheckBox2, Qt::LeftButton);
        act();
        const QString changed = edit->text();
        // Proves that act() really can change the text. Without this, a simulated change that
        // never had any effect would pass as refused.
        QVERIFY(changed != QStringLiteral("journal text"));
        QTest::mouseClick(form.CheckBox2, Qt::LeftButton);
        QVERIFY(edit->isReadOnly());
        act();
        QCOMPARE(edit->text(), changed);
    }

    void autoCopyCopiesTheSelectionOnEveryButtonRelease_data()
    {
        QTest::addColumn<int>("button");
        QTest::addColumn<bool>("autoCopy");
        QTest::newRow("left") << int(Qt::LeftButton) << true;
        QTest::newRow("middle") << int(Qt::MiddleButton) << true;
        QTest::newRow("right") << int(Qt::RightButton) << true;
        QTest::newRow("left, switched off") << int(Qt::LeftButton) << false;
        QTest::newRow("right, switched off") << int(Qt::RightButton) << false;
    }
    void autoCopyCopiesTheSelectionOnEveryButtonRelease()
    {
        QFETCH(int, button);
        QFETCH(bool, autoCopy);
        FormFixture fx;
        fx.writeFile("JotterBloom.txt", "copy these words");
        TForm1 &form = fx.start();
        QVERIFY(showAndActivate(form));
        form.CheckBox1->setChecked(autoCopy);
        // A known text on the clipboard lets the switched-off rows show that nothing was copied
        // over it.
        QApplication::clipboard()->setText("before");
        QWidget *viewport = form.RichEdit1->viewport();
        const auto b = Qt::MouseButton(button);
        if (b == Qt::LeftButton) {
            // Drag across "these".
            const QPoint from = pointAt(form.RichEdit1, 5) - QPoint(3, 0);
            // The two points are the middles of "t" and "s", moved 3 pixels outward, so the
            // nearest caret places are 5 and 10 and the whole word is selected. Both are worked
            // out before the press, as pointAt() would disturb the drag.
            const QPoint to = pointAt(form.RichEdit1, 9) + QPoint(3, 0);
            QTest::mousePress(viewport, b, {}, from);
            // Built by hand to report the left button as held during the move, which is what makes
            // it a drag.
            QMouseEvent drag(QEvent::MouseMove, to, viewport->mapToGlobal(to), Qt::NoButton,
                             Qt::LeftButton, {});
            QApplication::sendEvent(viewport, &drag);
            QTest::mouseRelease(viewport, b, {}, to);
        } else {
            form.RichEdit1->selectRange(5, 10);
            const QPoint at = pointAt(form.RichEdit1, 12);
            // pointAt() has just moved the caret, so the selection is made again. Position 12 is
            // in "words", outside 5 to 10, and the press there must leave the selection as it is.
            form.RichEdit1->selectRange(5, 10);
            QTest::mousePress(viewport, b, {}, at);
            if (b == Qt::RightButton) {
                // Here the menu opens on the press and takes the release.
                QTimer::singleShot(0, form.PopupMenu1, &QMenu::close);
                QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, at,
                                            viewport->mapToGlobal(at));
                // No release is sent for the right button, so the copy checked below has to come
                // about without one.
                QApplication::sendEvent(viewport, &menuEvent);
            } else {
                QTest::mouseRelease(viewport, b, {}, at);
            }
        }
        QCOMPARE(form.RichEdit1->selText(), QStringLiteral("these"));
        QCOMPARE(QApplication::clipboard()->text(), autoCopy ? "these" : "before");
    }

    // The version, the maker's notice, an empty line and a greeting; no
    // contact address, as the project has none that exists.
    void aboutShowsItsLines()
    {
        FormFixture fx;
        TForm1 &form = fx.start();
        form.About1->trigger();
        const QStringList about = fx.prompts.texts("about");
        QCOMPARE(about.size(), 1);
        const QStringList lines = about.first().split(u'\n');
        // A failed QCOMPARE leaves the test at once, which keeps the indexes below within the
        // list.
        QCOMPARE(lines.size(), 5);
        QCOMPARE(lines[0], QStringLiteral("JotterBloom v.9b"));
        QVERIFY(!lines[1].isEmpty() && !lines[2].isEmpty() && !lines[4].isEmpty());
        QVERIFY(lines[3].isEmpty());
        QVERIFY(!about.first().contains(u'@') && !about.first().contains("example."));
        // Beside the text, the version the build was made as (--version says the same).
        QCOMPARE(fx.prompts.aboutVersion, QString::fromLatin1(kJotterBloomVersion));
    }
};

QTEST_MAIN(LinksEditTest)
#include "tst_linksedit.moc"
