#include "journal/entry.h"
#include "support/formfixture.h"
#include "support/immutablefolder.h"
#include "support/oldlogs.h"
#include "textio/checksum.h"
#include "ui/richedit.h"

#include <QCheckBox>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

const QString kLeftQuestion =
    QStringLiteral("JotterBloom did not close properly. Restore the changes you made then?");

void typeAtEnd(TForm1 &form, const QString &text)
{
    if (!form.CheckBox2->isChecked())
        form.CheckBox2->click();
    form.RichEdit1->setSelStart(form.RichEdit1->textLength());
    QTest::keyClicks(form.RichEdit1, text);
}

QString entry(const QString &note)
{
    return journal::composeEntry(QDate(2010, 5, 9), note);
}

// The files in the state folder that hold anything, by name (a journal's
// lock file is there for good, empty).
QStringList stateFiles(const FormFixture &fx)
{
    QStringList names;
    for (QDirIterator it(fx.stateDir(), QDir::Files); it.hasNext();)
        if (const QString name = QFileInfo(it.next()).fileName(); !name.endsWith(".lock"))
            names << name;
    return names;
}

// The window goes away without closing, as when the program is killed: no
// destructor of ours saves anything.
void crash(FormFixture &fx)
{
    fx.form.reset();
    fx.prompts.shown.clear();
}

// Waits, at most timeoutMs, until the folder a watch descriptor watches (for
// IN_OPEN) is itself opened, as a save does to lock it.
bool folderOpened(int watch, int timeoutMs)
{
    QElapsedTimer waited;
    waited.start();
    alignas(inotify_event) char events[4096];
    for (qint64 left = timeoutMs; left > 0; left = timeoutMs - waited.elapsed()) {
        pollfd ready{watch, POLLIN, 0};
        if (::poll(&ready, 1, int(left)) != 1)
            return false;
        const ssize_t n = ::read(watch, events, sizeof events);
        for (ssize_t at = 0; at < n;) {
            const auto *event = reinterpret_cast<const inotify_event *>(events + at);
            if (event->len == 0) // the folder itself, not a name in it
                return true;
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
    return false;
}

} // namespace

class KeepingTest : public QObject
{
    Q_OBJECT
private slots:
    // After a crash the next start offers the changes back; restoring (the
    // default) shows them again, declining keeps the log aside.
    void changesComeBackAfterACrash_data()
    {
        QTest::addColumn<bool>("addNote");
        QTest::addColumn<bool>("type");
        QTest::addColumn<bool>("restore");
        QTest::newRow("an entry, restored") << true << false << true;
        QTest::newRow("typing, restored") << false << true << true;
        QTest::newRow("both, restored") << true << true << true;
        QTest::newRow("both, declined") << true << true << false;
    }
    void changesComeBackAfterACrash()
    {
        QFETCH(bool, addNote);
        QFETCH(bool, type);
        QFETCH(bool, restore);
        FormFixture fx;
        fx.writeFile("JotterBloom.txt", "old\r\n");
        TForm1 &first = fx.start();
        if (addNote)
            ::addNote(first, "lost?");
        if (type)
            typeAtEnd(first, "typed");
        const QString shown = first.RichEdit1->text();
        QVERIFY(!stateFiles(fx).isEmpty());
        crash(fx);

        if (!restore)
            fx.prompts.confirmAnswer = false;
        TForm1 &second = fx.start();
        QCOMPARE(fx.prompts.texts("confirm"), QStringList{kLeftQuestion});
        QCOMPARE(second.RichEdit1->text(), restore ? shown : QStringLiteral("old\r\n"));
        QVERIFY(second.close());
        QCOMPARE(fx.readFile("JotterBloom.txt"),
                 (restore ? shown : QStringLiteral("old\r\n")).toUtf8());
        const QStringList left = stateFiles(fx);
        QCOMPARE(left.size(), restore ? 0 : 1);
        if (!restore)
            QVERIFY(left.first().contains(".declined-"));
        QVERIFY(!QDir(fx.dir.path()).entryList(QDir::Files).join(' ').contains(".log"));
    }

    // A log made on another version of the file: the entries go on top as
    // whole entries, the other changes are saved beside the journal.
    void aLogMadeOnAnotherVersion()
    {
        FormFixture fx;
        fx.writeFile("JotterBloom.txt", "old\r\n");
        TForm1 &first = fx.start();
        addNote(first, "kept");
        typeAtEnd(first, "typed");
        crash(fx);
        fx.writeFile("JotterBloom.txt", "changed elsewhere\r\n");

        TForm1 &second = fx.start();
        QCOMPARE(second.RichEdit1->text(), entry("kept") + "changed elsewhere\r\n");
        const QStringList told = fx.prompts.texts("information");
        QCOMPARE(told.size(), 1);
        const QStringList recovered =
            QDir(fx.dir.path()).entryList({"JotterBloom.recovered-*.txt"}, QDir::Files);
        QCOMPARE(recovered.size(), 1);
        QVERIFY(told.first().contains(recovered.first()));
        QVERIFY(fx.readFile(recovered.first()).contains("typed"));
    }

    // A log cut off by a crash in the middle of a write gives back what it
    // holds up to the cut, and the program starts.
    void aTruncatedLog()
    {
        FormFixture fx;
        fx.writeFile("JotterBloom.txt", "old\r\n");
        TForm1 &first = fx.start();
        addNote(first, "first");
        addNote(first, "second");
        crash(fx);
        const QString log = QDir(fx.stateDir()).filePath(stateFiles(fx).first());
        QFile file(log);
        QVERIFY(file.resize(file.size() - 3));

        TForm1 &second = fx.start();
        QCOMPARE(second.RichEdit1->text(), entry("first") + "old\r\n");
        QVERIFY(fx.prompts.texts("error").isEmpty());
    }

    // Two copies on one journal, each adding a note: the one closed last puts
    // its entries above those of the first, asking nothing.
    void twoCopiesEachAddingANote()
    {
        FormFixture fx;
        fx.writeFile("JotterBloom.txt", "old\r\n");
        TForm1 &a = fx.start();
        FakePrompts otherPrompts;
        TForm1 b({&otherPrompts, &fx.clock, fx.settingsPath(), fx.stateDir()});
        addNote(a, "from A");
        addNote(b, "from B");
        QCOMPARE(stateFiles(fx).size(), 2); // one log for each copy
        QVERIFY(b.close());
        QVERIFY(a.close());
        QCOMPARE(fx.readFile("JotterBloom.txt"),
                 (entry("from A") + entry("from B") + "old\r\n").toUtf8());
        QVERIFY(fx.prompts.shown.isEmpty() && otherPrompts.shown.isEmpty());
        QVERIFY(stateFiles(fx).isEmpty());
    }

    // Another program rewrote the journal: it is never replaced silently.
    void anOutsideRewrite_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("closes");
        QTest::addColumn<bool>("replaced");
        QTest::addColumn<bool>("copied");
        using A = Prompts::ConflictAnswer;
        QTest::newRow("Save a copy") << int(A::SaveCopy) << true << false << true;
        QTest::newRow("Replace") << int(A::Replace) << true << true << false;
        QTest::newRow("Cancel") << int(A::Cancel) << false << false << false;
    }
    void anOutsideRewrite()
    {
        QFETCH(int, answer);
        QFETCH(bool, closes);
        QFETCH(bool, replaced);
        QFETCH(bool, copied);
        FormFixture fx;
        fx.writeFile("JotterBloom.txt", "old\r\n");
        TForm1 &form = fx.start();
        addNote(form, "mine");
        fx.writeFile("JotterBloom.txt", "theirs\r\n");
        fx.prompts.conflictAnswer = Prompts::ConflictAnswer(answer);
        QCOMPARE(form.close(), closes);
        QCOMPARE(fx.prompts.texts("conflict").size(), 1);
        const QByteArray mine = (entry("mine") + "old\r\n").toUtf8();
        QCOMPARE(fx.readFile("JotterBloom.txt"), replaced ? mine : QByteArray("theirs\r\n"));
        const QStringList copies =
            QDir(fx.dir.path()).entryList({"JotterBloom.conflict-*.txt"}, QDir::Files);
        QCOMPARE(copies.size(), copied ? 1 : 0);
        if (copied)
            QCOMPARE(fx.readFile(copies.first()), mine);
    }

    // A journal that cannot be saved: after the second failed close in a row
    // the user may close anyway (No by default); the log keeps the changes.
    void aJournalThatCannotBeSavedCanStillBeClosed()
    {
        FormFixture fx;
        fx.writeFile("JotterBloom.txt", "old\r\n");
        TForm1 &form = fx.start();
        addNote(form, "unsaved");
        const ImmutableFolder folder(fx.dir.path());
        if (!folder.isSet())
            QSKIP("chattr +i is not available here");
        QVERIFY(QProcess::execute("chattr", {"+i", fx.notesPath()}) == 0);
        fx.prompts.answer = Prompts::Answer::Yes; // a copy, please: it fails too
        QVERIFY(!form.close());
        QVERIFY(fx.prompts.texts("confirm").isEmpty());
        QVERIFY(!form.close()); // the box's default: No
        QCOMPARE(fx.prompts.texts("confirm").size(), 1);
        fx.prompts.confirmAnswer = true;
        QVERIFY(form.close());
        QProcess::execute("chattr", {"-i", fx.notesPath()});
        QCOMPARE(fx.readFile("JotterBloom.txt"), QByteArray("old\r\n"));
        QCOMPARE(stateFiles(fx).size(), 1); // the changes wait for the next start
    }

    // Another machine's version renamed over the journal while the window is
    // open (as sync engines deliver it): its entry shows on top soon after,
    // the caret and selection stay on the same text, and the close saves the
    // merged journal without a question.
    void aVersionFromElsewhereIsMergedIntoTheOpenWindow()
    {
        FormFixture fx;
        const QByteArray old = "v 2010-05-07 v\r\n\r\n\r\n\r\nold words\r\n";
        fx.writeFile("JotterBloom.txt", old);
        TForm1 &form = fx.start();
        addNote(form, "mine");
        const QString mine = entry("mine");
        const qsizetype words = mine.size() + old.indexOf("words");
        form.RichEdit1->setSelStart(words);
        form.RichEdit1->setSelLength(5);
        const QByteArray theirs = journal::composeEntry(QDate(2010, 5, 8), "theirs").toUtf8();
        fx.writeFile("JotterBloom.txt.part", theirs + old);
        QCOMPARE(::rename(QFile::encodeName(fx.path("JotterBloom.txt.part")).constData(),
                          QFile::encodeName(fx.notesPath()).constData()),
                 0);
        QTRY_COMPARE_WITH_TIMEOUT(form.RichEdit1->text(), mine + QString::fromUtf8(theirs + old),
                                  5000);
        QCOMPARE(form.RichEdit1->selLength(), 5);
        QCOMPARE(form.RichEdit1->text().mid(form.RichEdit1->selStart(), 5), QString("words"));
        QVERIFY(form.close());
        QVERIFY(fx.prompts.shown.isEmpty());
        QCOMPARE(fx.readFile("JotterBloom.txt"), mine.toUtf8() + theirs + old);
    }

    // Typing on while a large journal's version from elsewhere is merged:
    // the merge comes in while the typing goes on (it is not begun again
    // at every key), and every key typed is in the window and the file.
    void typingOnDoesNotHoldAMergeBack()
    {
        FormFixture fx;
        QByteArray old;
        for (int day = 1; day <= 28; ++day)
            old = journal::composeEntry(QDate(2010, 4, day), QString("words ").repeated(200000))
                      .toUtf8() +
                  old;
        fx.writeFile("JotterBloom.txt", old);
        TForm1 &form = fx.start();
        typeAtEnd(form, "a");
        QString typed = "a";
        QTimer typist;
        connect(&typist, &QTimer::timeout, &form, [&] {
            QTest::keyClicks(form.RichEdit1, "b");
            typed += u'b';
        });
        typist.start(5);
        const QByteArray theirs = journal::composeEntry(QDate(2010, 5, 8), "theirs").toUtf8();
        fx.writeFile("JotterBloom.txt.part", theirs + old);
        QCOMPARE(::rename(QFile::encodeName(fx.path("JotterBloom.txt.part")).constData(),
                          QFile::encodeName(fx.notesPath()).constData()),
                 0);
        QTRY_VERIFY_WITH_TIMEOUT(form.RichEdit1->text().startsWith(QString::fromUtf8(theirs)),
                                 20000);
        typist.stop();
        const QString expected = QString::fromUtf8(theirs + old) + typed;
        QCOMPARE(form.RichEdit1->text().size(), expected.size());
        QVERIFY(form.RichEdit1->text() == expected);
        QVERIFY(form.close());
        QVERIFY(fx.prompts.shown.isEmpty());
        QVERIFY(fx.readFile("JotterBloom.txt") == expected.toUtf8());
    }

    // What came in while the window is open (a version from elsewhere, a
    // sync engine's conflict copy) is no undo step: undo takes back the
    // user's own entry and nothing more, and the close saves the other
    // machine's entry.
    void undoNeverTakesOutWhatCameFromElsewhere_data()
    {
        QTest::addColumn<QString>("arrivesAs");
        QTest::newRow("a new version of the journal") << "JotterBloom.txt";
        QTest::newRow("a conflict copy beside it")
            << "JotterBloom.sync-conflict-20100508-101010-ABCDEF7.txt";
    }
    void undoNeverTakesOutWhatCameFromElsewhere()
    {
        QFETCH(QString, arrivesAs);
        FormFixture fx;
        const QByteArray old = "v 2010-05-07 v\r\n\r\n\r\n\r\nold words\r\n";
        fx.writeFile("JotterBloom.txt", old);
        TForm1 &form = fx.start();
        addNote(form, "mine");
        const QString mine = entry("mine");
        const QByteArray theirs = journal::composeEntry(QDate(2010, 5, 8), "theirs").toUtf8();
        fx.writeFile("arriving.part", theirs + old);
        QCOMPARE(::rename(QFile::encodeName(fx.path("arriving.part")).constData(),
                          QFile::encodeName(fx.path(arrivesAs)).constData()),
                 0);
        QTRY_COMPARE_WITH_TIMEOUT(form.RichEdit1->text(), mine + QString::fromUtf8(theirs + old),
                                  5000);
        form.CheckBox2->click(); // the journal may be edited
        for (int i = 0; i < 3; ++i)
            QTest::keyClick(form.RichEdit1, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(form.RichEdit1->text(), QString::fromUtf8(theirs + old));
        QVERIFY(form.close());
        QCOMPARE(fx.readFile("JotterBloom.txt"), theirs + old);
    }

    // Both changed the same line: the window keeps its text, the other
    // version is kept beside the journal, and the notice says so at once.
    void anOverlapFromElsewhereKeepsBoth()
    {
        FormFixture fx;
        fx.writeFile("JotterBloom.txt", "v 2010-05-07 v\r\n\r\n\r\n\r\nold\r\n");
        TForm1 &form = fx.start();
        typeAtEnd(form, "mine");
        const QString shown = form.RichEdit1->text();
        fx.writeFile("JotterBloom.txt", "v 2010-05-07 v\r\n\r\n\r\n\r\nold theirs\r\n");
        QTRY_COMPARE_WITH_TIMEOUT(fx.prompts.texts("notice").size(), 1, 5000);
        QCOMPARE(form.RichEdit1->text(), shown);
        const QStringList copies =
            QDir(fx.dir.path()).entryList({"JotterBloom.conflict-*.txt"}, QDir::Files);
        QCOMPARE(copies.size(), 1);
        QCOMPARE(fx.readFile(copies[0]),
                 QByteArray("v 2010-05-07 v\r\n\r\n\r\n\r\nold theirs\r\n"));
        QVERIFY(fx.prompts.texts("notice")[0].contains(copies[0]));
        QVERIFY(form.close());
        QCOMPARE(fx.readFile("JotterBloom.txt"), shown.toUtf8());
    }

    // The session ends: settings and journal are saved without a word. A
    // journal changed by someone else is merged with ours; where both
    // changed the same text, it is kept and ours saved as a copy, and the
    // next start says where that copy is, once.
    void theSessionEndSavesWithoutAsking_data()
    {
        QTest::addColumn<QByteArray>("theirs"); // empty: left as loaded
        QTest::addColumn<bool>("typed");        // ours also changed the old text
        QTest::addColumn<QByteArray>("saved");
        QTest::addColumn<bool>("copied");
        const QByteArray mine = entry("at logout").toUtf8();
        QTest::newRow("as loaded") << QByteArray() << false << mine + "old\r\n" << false;
        QTest::newRow("rewritten outside")
            << QByteArray("theirs\r\n") << false << mine + "theirs\r\n"
            << false;
        QTest::newRow("rewritten where ours changed too")
            << QByteArray("theirs\r\n") << true << QByteArray("theirs\r\n") << true;
    }
    void theSessionEndSavesWithoutAsking()
    {
        QFETCH(QByteArray, theirs);
        QFETCH(bool, typed);
        QFETCH(QByteArray, saved);
        QFETCH(bool, copied);
        FormFixture fx;
        fx.writeFile("JotterBloom.txt", "old\r\n");
        TForm1 &form = fx.start();
        addNote(form, "at logout");
        if (typed)
            typeAtEnd(form, "mine");
        if (!theirs.isEmpty())
            fx.writeFile("JotterBloom.txt", theirs);
        QVERIFY(form.saveForSessionEnd());
        QVERIFY(fx.prompts.shown.isEmpty());
        QCOMPARE(fx.readFile("JotterBloom.txt"), saved);
        const QStringList copies =
            QDir(fx.dir.path()).entryList({"JotterBloom.conflict-*.txt"}, QDir::Files);
        QCOMPARE(copies.size(), copied ? 1 : 0);
        QVERIFY(QFile::exists(fx.settingsPath()));
        // What is kept for the next start is as private as the rest of the state folder.
        for (const QFileInfo &file : QDir(fx.stateDir()).entryInfoList(QDir::Files))
            QVERIFY2(!(file.permissions() & (QFile::ReadGroup | QFile::ReadOther)),
                     qPrintable(file.fileName()));
        fx.form.reset();
        fx.start();
        const QStringList notices = fx.prompts.texts("notice");
        QCOMPARE(notices.size(), copied ? 1 : 0);
        if (copied)
            QVERIFY2(notices[0].contains(copies[0]), qPrintable(notices[0]));
        fx.form.reset();
        fx.prompts.shown.clear();
        fx.start();
        QVERIFY(fx.prompts.texts("notice").isEmpty());
    }
    // Another account's copy is saving when the session ends. It holds the
    // journal's lock and rewrites the file in place (it cannot replace
    // another's file), and has changed it without having written its bytes
    // yet, as the room it reserves first does. The session's save looks at
    // the journal only once that copy let go: both notes are kept in the
    // journal, nothing is put beside it, nothing is told.
    void theSessionEndWaitsForASaveUnderWay()
    {
        FormFixture fx;
        const QByteArray old = "v 2010-05-07 v\r\n\r\n\r\n\r\nold\r\n";
        fx.writeFile("JotterBloom.txt", old);
        // The settings elsewhere: their save syncs its own folder, and the
        // first to open the journal's is then the save that locks it.
        QVERIFY(QDir(fx.dir.path()).mkdir("settings"));
        fx.form = std::make_unique<TForm1>(FormServices{
            &fx.prompts, &fx.clock, fx.path("settings/jotterbloom.ini"), fx.stateDir()});
        TForm1 &form = *fx.form;
        addNote(form, "mine");
        const QByteArray folderName = QFile::encodeName(fx.dir.path());
        const QByteArray notesName = QFile::encodeName(fx.notesPath());
        const int folder = ::open(folderName.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        QVERIFY(folder >= 0);
        QCOMPARE(::flock(folder, LOCK_EX), 0);
        const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        QVERIFY(watch >= 0 && ::inotify_add_watch(watch, folderName.constData(), IN_OPEN) >= 0);
        const timespec touched[2] = {{0, UTIME_OMIT}, {1'000'000'000, 0}};
        QCOMPARE(::utimensat(AT_FDCWD, notesName.constData(), touched, 0), 0);
        const QByteArray theirs = entry("theirs").toUtf8() + old;
        bool waitedFor = false;
        std::thread other([&] {
            waitedFor = folderOpened(watch, 10000);
            QFile file(fx.notesPath());
            if (file.open(QIODevice::WriteOnly))
                file.write(theirs);
            file.close();
            ::close(folder);
        });
        const bool saved = form.saveForSessionEnd();
        other.join();
        ::close(watch);
        QVERIFY(waitedFor);
        QVERIFY(saved);
        QCOMPARE(fx.readFile("JotterBloom.txt"), entry("mine").toUtf8() + theirs);
        QVERIFY(
            QDir(fx.dir.path()).entryList({"JotterBloom.conflict-*.txt"}, QDir::Files).isEmpty());
        fx.form.reset();
        fx.start();
        QVERIFY(fx.prompts.shown.isEmpty());
    }
    // A log written by the first version names the journal by the first
    // checksum; made against this very journal, all its changes come back.
    void aLogOfTheFirstVersionStillRestores()
    {
        FormFixture fx;
        fx.writeFile("JotterBloom.txt", "old\r\n");
        TForm1 &first = fx.start();
        typeAtEnd(first, "typed");
        crash(fx);
        const QStringList logs = stateFiles(fx);
        QCOMPARE(logs.size(), 1);
        const QString logPath = QDir(fx.stateDir()).filePath(logs.first());
        QFile log(logPath);
        QVERIFY(log.open(QIODevice::ReadOnly));
        QList<QByteArray> lines = log.readAll().split('\n');
        log.close();
        QCOMPARE(lines[0], QByteArray("JotterBloom recovery log 3"));
        // The same log as the first version wrote it: its text UTF-16LE.
        textio::Checksum firstChecksum;
        firstChecksum.add("old\r\n");
        QList<QByteArray> loaded = lines[2].split(' ');
        loaded.removeFirst();
        loaded.last() = QByteArray::number(firstChecksum.value());
        QVERIFY(log.open(QIODevice::WriteOnly | QIODevice::Truncate));
        log.write(oldlogs::header(1, lines[1].sliced(8), loaded.join(' ')) +
                  oldlogs::record(1, 'E', 5, {}, "typed"));
        log.close();

        TForm1 &second = fx.start();
        QCOMPARE(second.RichEdit1->text(), QStringLiteral("old\r\ntyped"));
        QVERIFY(fx.prompts.texts("information").isEmpty());
    }
};

QTEST_MAIN(KeepingTest)
#include "tst_keeping.moc"
