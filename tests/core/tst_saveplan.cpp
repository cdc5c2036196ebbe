/*
 * Checks what a save does to the journal by running it on real files in a temporary folder. Each
 * test prepares a file, a document and a state, gives them to a SavePlan and calls save once per
 * table row, with the user's answers fixed beforehand. The reported outcome, the bytes on disk and
 * the questions asked are then compared with the row. A cancelled save still returns ok, so the
 * outcome has to be read as well.
 */
#include "journal/changelogger.h"
#include "journal/saveplan.h"
#include "support/fakequestions.h"
#include "support/filebytes.h"
#include "support/loadedjournal.h"
#include "text/journaldocument.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using journal::KeeperQuestions;
using journal::SavePlan;
using journal::StateFiles;
using Origin = text::JournalDocument::Origin;

class SavePlanTest : public QObject
{
    Q_OBJECT

private slots:
    // How the journal is saved follows from the file on disk and from what
    // changed here: replaced when it is the version loaded, our entries
    // above the ones another copy added, a question about anything else,
    // whose answer is carried out (a copy beside the file, the file
    // replaced, nothing written).
    void theFileOnDiskDecidesHowToSave_data()
    {
        QTest::addColumn<QByteArray>("meanwhile"); // written over the file after the load
        QTest::addColumn<bool>("typed");           // typed here, not only an entry on top
        QTest::addColumn<KeeperQuestions::Conflict>("answer");
        QTest::addColumn<SavePlan::Outcome>("outcome");
        QTest::addColumn<QByteArray>("onDisk");
        QTest::addColumn<int>("asked");
        QTest::addColumn<int>("copies");
        using C = KeeperQuestions::Conflict;
        using O = SavePlan::Outcome;
        // Cancel is the answer here although no question is expected: if one were asked by
        // mistake, the count of questions would show it.
        QTest::newRow("as loaded") << QByteArray() << true << C::Cancel << O::Saved
                                   << QByteArray("ours\r\nold\r\n!") << 0 << 0;
        // The file still ends in the loaded text, with theirs put above it, and on our side there
        // is only an entry on top. Both sides merely added something, so the result needs no
        // question: ours, theirs, old.
        QTest::newRow("entries on both sides merge")
            << QByteArray("theirs\r\nold\r\n") << false << C::Cancel << O::Saved
            << QByteArray("ours\r\ntheirs\r\nold\r\n") << 0 << 0;
        QTest::newRow("changed: a copy beside it")
            << QByteArray("rewritten\r\n") << true << C::SaveCopy << O::Saved
            << QByteArray("rewritten\r\n") << 1 << 1;
        QTest::newRow("changed: replaced") << QByteArray("rewritten\r\n") << true << C::Replace
                                           << O::Saved << QByteArray("ours\r\nold\r\n!") << 1 << 0;
        QTest::newRow("changed: cancelled")
            << QByteArray("rewritten\r\n") << true << C::Cancel << O::Cancelled
            << QByteArray("rewritten\r\n") << 1 << 0;
    }
    void theFileOnDiskDecidesHowToSave()
    {
        QFETCH(QByteArray, meanwhile);
        QFETCH(bool, typed);
        QFETCH(KeeperQuestions::Conflict, answer);
        QFETCH(SavePlan::Outcome, outcome);
        QFETCH(QByteArray, onDisk);
        QFETCH(int, asked);
        QFETCH(int, copies);
        LoadedJournal j;
        QVERIFY(j.load("old\r\n"));
        // Six characters go in: four letters and the two of the line end. The 6 given to
        // addedEntry has to change along with this text.
        QVERIFY(j.doc.replace(0, 0, u"ours\r\n", Origin::Entry));
        j.state.unsaved.addedEntry(6);
        if (typed) {
            QVERIFY(j.doc.replace(j.doc.length(), 0, u"!", Origin::Typing));
            j.state.unsaved.editedElsewhere();
        }
        if (!meanwhile.isEmpty())
            writeAll(j.files.notesFile(), meanwhile);
        journal::ChangeLogger logger(j.doc, j.state, j.files);
        int saved = 0;
        // The callback counts into saved by reference, so saved is declared before the plan and
        // outlives it. A QVERIFY that fails in here leaves only the lambda, yet the row is still
        // marked as failed.
        SavePlan plan(j.doc, j.state, j.files, logger,
                      [&](const std::optional<journal::NotesVersion> &now) {
                          ++saved;
                          QVERIFY(now && now->asSaved);
                      });
        FakeQuestions questions;
        questions.conflictAnswer = answer;
        SavePlan::Outcome got{};
        QVERIFY(plan.save(questions, false, &got).ok());
        QCOMPARE(got, outcome);
        QCOMPARE(saved, outcome == SavePlan::Outcome::Saved ? 1 : 0);
        QCOMPARE(readAll(j.files.notesFile()), onDisk);
        QCOMPARE(questions.asked.size(), asked);
        const QStringList beside =
            QDir(j.dir.path()).entryList({"JotterBloom.conflict-*.txt"}, QDir::Files);
        QCOMPARE(beside.size(), copies);
        // The size check above has already ended the test if the copy is missing, so beside[0]
        // exists here. The copy holds our whole text, the typed mark included.
        if (copies)
            QCOMPARE(readAll(j.dir.filePath(beside[0])), QByteArray("ours\r\nold\r\n!"));
    }

    // A journal that could not be read at the start is replaced only when
    // the user says so; No keeps it as it is.
    void anUnreadJournalIsReplacedOnlyWhenAsked_data()
    {
        QTest::addColumn<KeeperQuestions::Answer>("answer");
        QTest::addColumn<SavePlan::Outcome>("outcome");
        QTest::addColumn<QByteArray>("onDisk");
        QTest::newRow("yes") << KeeperQuestions::Answer::Yes << SavePlan::Outcome::Saved
                             << QByteArray("shown");
        // No and Cancel leave the same bytes on disk; the outcome, Kept or Cancelled, is what
        // tells them apart.
        QTest::newRow("no") << KeeperQuestions::Answer::No << SavePlan::Outcome::Kept
                            << QByteArray("unread");
        QTest::newRow("cancel") << KeeperQuestions::Answer::Cancel << SavePlan::Outcome::Cancelled
                                << QByteArray("unread");
    }
    void anUnreadJournalIsReplacedOnlyWhenAsked()
    {
        QFETCH(KeeperQuestions::Answer, answer);
        QFETCH(SavePlan::Outcome, outcome);
        QFETCH(QByteArray, onDisk);
        QTemporaryDir dir;
        const StateFiles files(dir.filePath("JotterBloom.txt"), QString());
        writeAll(files.notesFile(), "unread");
        journal::JournalState state; // unread, nothing loaded
        text::JournalDocument doc;
        // The document's text differs from the file's, so the bytes read back show which of the
        // two ended up on disk.
        doc.load(text::TextBuffer(u"shown"));
        journal::ChangeLogger logger(doc, state, files);
        SavePlan plan(doc, state, files, logger, [](const auto &) {});
        FakeQuestions questions;
        questions.unreadAnswer = answer;
        SavePlan::Outcome got{};
        QVERIFY(plan.save(questions, false, &got).ok());
        QCOMPARE(got, outcome);
        QCOMPARE(readAll(files.notesFile()), onDisk);
        // value(0) gives a default entry when nothing was asked, so a missing question fails this
        // check instead of reading past the end of the list.
        QVERIFY(questions.asked.value(0).contains("could not be read"));
    }
};

QTEST_GUILESS_MAIN(SavePlanTest)
#include "tst_saveplan.moc"
