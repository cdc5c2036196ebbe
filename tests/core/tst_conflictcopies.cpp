/*
 * Checks how the conflict copies of sync engines are recognised by name, found beside the journal,
 * merged into it and put aside in the state folder. Most tests work on real files in a temporary
 * folder: foldConflictCopies() takes one callback that hands over the journal's present bytes and
 * one that receives a merge, and the list it returns goes to putFoldedCopiesAside(), which fills
 * in keptAt for a copy it moved. Several tests change the files between those two steps, or inside
 * the merge callback, to see that a file other than the one read is left alone. Cases that need
 * root or a second file system are skipped where there is none.
 */
#include "journal/conflictcopies.h"
#include "journal/conflictfolding.h"
#include "journal/statefiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

using journal::SyncEngine;

namespace
{
// Creates the file, or empties an existing one first. A failed check returns from this helper
// only: the test is marked as failed, but the calling function runs on.
void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
}
} // namespace
// Lets addColumn() and QFETCH carry the optional engine as test data; the macro has to stand
// outside any namespace.
Q_DECLARE_METATYPE(std::optional<SyncEngine>)

class ConflictCopiesTest : public QObject
{
    Q_OBJECT

private slots:
    void eachEnginesNameIsKnown_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("journal");
        QTest::addColumn<std::optional<SyncEngine>>("engine");
        const QString j = QStringLiteral("JotterBloom.txt");
        // The expected answer for a name that is no engine's copy of this journal.
        const std::optional<SyncEngine> none;
        QTest::newRow("Syncthing") << "JotterBloom.sync-conflict-20260501-134502-ABCDEF7.txt" << j
                                   << std::optional(SyncEngine::Syncthing);
        QTest::newRow("Nextcloud") << "JotterBloom (conflicted copy 2026-05-01 134502).txt" << j
                                   << std::optional(SyncEngine::Nextcloud);
        QTest::newRow("Dropbox") << "JotterBloom (Anna's conflicted copy 2026-05-01).txt" << j
                                 << std::optional(SyncEngine::Dropbox);
        QTest::newRow("Dropbox, a second copy that day")
            << "JotterBloom (Anna's conflicted copy 2026-05-01 (1)).txt" << j
            << std::optional(SyncEngine::Dropbox);
        // The device name has an apostrophe of its own, so the first one inside the brackets does
        // not end it.
        QTest::newRow("Dropbox, a device name with a typographic apostrophe")
            << QStringLiteral(
                   "JotterBloom (Ben\u2019s laptop\u2019s conflicted copy 2026-05-01).txt")
            << j << std::optional(SyncEngine::Dropbox);
        QTest::newRow("a journal of another name")
            << "Diary.sync-conflict-20260501-134502-ABCDEF7.txt"
            << "Diary.txt" << std::optional(SyncEngine::Syncthing);

        QTest::newRow("the journal itself") << j << j << none;
        QTest::newRow("our own conflict copy")
            << "JotterBloom.conflict-2026-05-01.txt" << j << none;
        // The same file name is accepted in the row above that passes Diary.txt as the journal:
        // the answer depends on both names.
        QTest::newRow("a copy of another journal")
            << "Diary.sync-conflict-20260501-134502-ABCDEF7.txt" << j << none;
        // The journal's name has to match from the start of the file name, not merely somewhere in
        // it.
        QTest::newRow("another journal's name ending in ours")
            << "MyJotterBloom.sync-conflict-20260501-134502-ABCDEF7.txt" << j << none;
        // Eight digits as expected, but 20261301 asks for a thirteenth month.
        QTest::newRow("no such date")
            << "JotterBloom.sync-conflict-20261301-134502-ABCDEF7.txt" << j << none;
        // Six digits as expected, but 256000 reads as hour 25 and minute 60.
        QTest::newRow("no such time")
            << "JotterBloom (conflicted copy 2026-05-01 256000).txt" << j << none;
        // Base32 is written with A to Z and 2 to 7, so the lower-case letters and the 1 both rule
        // this ID out.
        QTest::newRow("a device ID that is not base32")
            << "JotterBloom.sync-conflict-20260501-134502-abcdef1.txt" << j << none;
        QTest::newRow("another extension")
            << "JotterBloom.sync-conflict-20260501-134502-ABCDEF7.txt.tmp" << j << none;
        QTest::newRow("Syncthing's file being received")
            << ".syncthing.JotterBloom.sync-conflict-20260501-134502-ABCDEF7.txt.tmp" << j << none;
        // The phrase and a date are both there, yet the text around them fits neither bracketed
        // form above.
        QTest::newRow("a note about copies")
            << "JotterBloom (my notes on conflicted copy 2026-05-01 x).txt" << j << none;
    }
    void eachEnginesNameIsKnown()
    {
        QFETCH(QString, name);
        QFETCH(QString, journal);
        QFETCH(std::optional<SyncEngine>, engine);
        QCOMPARE(journal::conflictCopyEngine(name, journal), engine);
    }

    // Only regular files in the journal's own folder count.
    void copiesAreFoundBesideTheJournal()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const auto touch = [&](const QString &name) {
            QFile f(dir.filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
        };
        touch("JotterBloom.txt");
        touch("JotterBloom (conflicted copy 2026-05-01 134502).txt");
        touch("JotterBloom.sync-conflict-20260501-134502-ABCDEF7.txt");
        touch("Diary.sync-conflict-20260501-134502-ABCDEF7.txt");
        // A folder and a symbolic link, each under a name that would pass the name test, so only
        // their file type can rule them out. Their dates differ from the real copy's to keep the
        // names apart.
        QVERIFY(QDir(dir.path()).mkdir("JotterBloom.sync-conflict-20260502-134502-ABCDEF7.txt"));
        QVERIFY(QFile::link(dir.filePath("JotterBloom.txt"),
                            dir.filePath("JotterBloom.sync-conflict-20260503-134502-ABCDEF7.txt")));

        const std::vector<journal::ConflictCopy> copies =
            journal::conflictCopies(dir.filePath("JotterBloom.txt"));
        QCOMPARE(copies.size(), size_t(2));
        // The order is pinned as well: the name with a blank after "JotterBloom" comes before the
        // one with a dot, as in a plain sort by character code.
        QCOMPARE(copies[0].path,
                 dir.filePath("JotterBloom (conflicted copy 2026-05-01 134502).txt"));
        QCOMPARE(copies[0].engine, SyncEngine::Nextcloud);
        QCOMPARE(copies[1].engine, SyncEngine::Syncthing);
    }

    // A journal that is a link into a synced folder: its engine leaves the
    // copies beside the target, named after the target.
    void copiesOfALinkedJournalAreBesideItsTarget()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(QDir(dir.path()).mkdir("home") && QDir(dir.path()).mkdir("synced"));
        const QString target = dir.filePath("synced/diary.txt");
        const QString link = dir.filePath("home/JotterBloom.txt");
        writeAll(target, "");
        // The link's text is relative, so it is resolved from home/, where the link lies, and not
        // from the working folder of the test.
        QVERIFY(QFile::link("../synced/diary.txt", link));
        const QString copy = dir.filePath("synced/diary.sync-conflict-20260501-134502-ABCDEF7.txt");
        writeAll(copy, "");
        // Two decoys named after the link, one beside the target and one beside the link. Looking
        // in the right folder with the wrong name would find the first, looking beside the link
        // the second.
        writeAll(dir.filePath("synced/JotterBloom.sync-conflict-20260501-134502-ABCDEF7.txt"), "");
        writeAll(dir.filePath("home/JotterBloom.sync-conflict-20260501-134502-ABCDEF7.txt"), "");

        const std::vector<journal::ConflictCopy> copies = journal::conflictCopies(link);
        QCOMPARE(copies.size(), size_t(1));
        QCOMPARE(copies[0].path, copy);
    }

    // What another user of a shared folder puts under a copy's name, between
    // the listing and the reading (here while the copy before it is taken
    // in): none of it is read, merged or moved, and nothing hangs.
    void plantedCopiesAreLeftAlone_data()
    {
        QTest::addColumn<QString>("planted");
        QTest::newRow("a link to the user's own file") << "link";
        QTest::newRow("a second name of the user's own file") << "hardlink";
        QTest::newRow("a pipe") << "fifo";
        QTest::newRow("a huge file") << "huge";
        QTest::newRow("another user's file") << "foreign";
    }
    void plantedCopiesAreLeftAlone()
    {
        QFETCH(QString, planted);
        // Only root may give a file away with chown, so the row cannot be set up by an ordinary
        // user.
        if (planted == "foreign" && ::geteuid() != 0)
            QSKIP("giving a file to another user takes root");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString notes = dir.filePath("JotterBloom.txt");
        const QString first = dir.filePath("JotterBloom (conflicted copy 2026-05-01 134502).txt");
        const QString second =
            dir.filePath("JotterBloom.sync-conflict-20260501-134502-ABCDEF7.txt");
        const QString secret = dir.filePath("secret.txt");
        const QByteArray old = "v 2026-04-01 v\r\n\r\n\r\n\r\nold\r\n";
        const QByteArray fromB = "v 2026-05-01 v\r\n\r\n\r\n\r\nfrom B\r\n";
        const QByteArray hidden = "v 2026-05-02 v\r\n\r\n\r\n\r\nsecret\r\n";
        writeAll(notes, old);
        writeAll(first, fromB + old);
        // The second copy starts as a plain file with nothing new in it, so that the listing has
        // it. The entry of 2 May can then reach the journal only through what plant() puts in its
        // place.
        writeAll(second, old);
        writeAll(secret, hidden + old);

        const auto plant = [&] {
            QVERIFY(QFile::remove(second));
            if (planted == "link") {
                QVERIFY(QFile::link(secret, second));
            } else if (planted == "hardlink") {
                // A hard link shows as a regular file, not as a link; what gives it away is a link
                // count of two.
                QCOMPARE(::link(QFile::encodeName(secret).constData(),
                                QFile::encodeName(second).constData()),
                         0);
            } else if (planted == "fifo") {
                // Opening a pipe for reading normally blocks until somebody opens it for writing,
                // which nobody does here: a plain open would hang the test.
                QCOMPARE(::mkfifo(QFile::encodeName(second).constData(), 0666), 0);
            } else if (planted == "huge") {
                writeAll(second, hidden + old);
                // The file begins with a readable entry and is then stretched to 629,145,600
                // bytes, so its size is what sets it apart from an ordinary copy.
                QVERIFY(QFile::resize(second, qint64(600) << 20)); // sparse: no disk
            } else {
                // Here the contents, type and size are those of an ordinary copy, and only the
                // owner differs from the journal's.
                writeAll(second, hidden + old);
                QCOMPARE(::chown(QFile::encodeName(second).constData(), 65534, 65534), 0);
            }
        };
        QString journal = QString::fromUtf8(old);
        const std::vector<journal::FoldedCopy> folded = journal::foldConflictCopies(
            notes, [&] { return journal.toUtf8(); },
            [&](const journal::MergeResult &merge) {
                // The edits go into the same string that the first callback encodes, so from here
                // on it hands out the merged text.
                for (const journal::MergeEdit &edit : merge.edits)
                    journal.replace(edit.position, edit.removed, edit.inserted);
                // Holds once the first copy's entry is in the journal. The second copy has been
                // listed by then but not yet taken in, which is the moment the swap is meant to
                // hit.
                if (merge.entriesAdded == 1 && journal.contains("from B"))
                    plant();
            });
        // One new entry ahead of the old one and no trace of "secret"; the planted file is missing
        // from the returned list too.
        QCOMPARE(journal, QString::fromUtf8(fromB + old));
        QCOMPARE(folded.size(), size_t(1));
        QCOMPARE(folded[0].copy, first);
    }

    // A copy swapped for another file after it was read is not moved into
    // the state folder: that file is not what was taken in, and may be
    // another user's.
    void onlyTheFileReadIsMovedAside()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString notes = dir.filePath("JotterBloom.txt");
        const QString copy = dir.filePath("JotterBloom.sync-conflict-20260501-134502-ABCDEF7.txt");
        const QByteArray old = "v 2026-04-01 v\r\n\r\n\r\n\r\nold\r\n";
        writeAll(notes, old);
        writeAll(copy, "v 2026-05-01 v\r\n\r\n\r\n\r\nfrom B\r\n" + old);
        const journal::StateFiles files(notes, dir.filePath("state"));

        // The merge is dropped on purpose: this test is about which file gets moved, not about the
        // journal's text.
        std::vector<journal::FoldedCopy> folded = journal::foldConflictCopies(
            notes, [&] { return old; }, [](const journal::MergeResult &) {});
        QCOMPARE(folded.size(), size_t(1));
        // Written while the copy still exists, so the two files cannot share an inode number, and
        // the swap can be told from the file's identity.
        writeAll(dir.filePath("other"), "someone else's");
        QVERIFY(QFile::remove(copy));
        // QFile::rename() does not replace an existing file, which is why the copy is removed
        // first.
        QVERIFY(QFile::rename(dir.filePath("other"), copy));
        journal::putFoldedCopiesAside(files, folded);
        // An empty keptAt is the sign that the copy was left where it stood.
        QVERIFY(folded[0].keptAt.isEmpty());
        QVERIFY(QFile::exists(copy));

        // Not swapped: moved.
        folded = journal::foldConflictCopies(
            notes, [&] { return old; }, [](const journal::MergeResult &) {});
        QCOMPARE(folded.size(), size_t(1));
        // The second fold read the swapped-in file itself, so what stands under the name now is
        // what was read, and it may go.
        journal::putFoldedCopiesAside(files, folded);
        QVERIFY(!folded[0].keptAt.isEmpty());
        QVERIFY(!QFile::exists(copy));
    }

    // A state folder on another file system than the journal's (a rename
    // between them fails): the copy is copied there and removed, from the
    // very file that was read, as a file of the user's alone, and never
    // through a link swapped in for it.
    void aCopyIsPutAsideAcrossFileSystems_data()
    {
        QTest::addColumn<QString>("swap");
        QTest::addColumn<bool>("moved");
        QTest::newRow("the file read") << "" << true;
        QTest::newRow("a link to the user's own file swapped in") << "link" << false;
        QTest::newRow("another file renamed over it") << "renamed" << false;
        // Unlike the renamed file, this one is created after the copy is gone and can get its
        // inode number, so a comparison of device and inode alone might take it for the file read.
        QTest::newRow("written anew") << "rewritten" << false;
    }
    void aCopyIsPutAsideAcrossFileSystems()
    {
        QFETCH(QString, swap);
        QFETCH(bool, moved);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // /dev/shm is a tmpfs where the temporary folder is not.
        QTemporaryDir elsewhere(QStringLiteral("/dev/shm/tst_conflictcopies-XXXXXX"));
        struct stat here {
        }, there{};
        // Equal device numbers mean one file system, where a rename would succeed and the copying
        // would not be put to the test.
        if (!elsewhere.isValid() || ::stat(QFile::encodeName(dir.path()).constData(), &here) != 0 ||
            ::stat(QFile::encodeName(elsewhere.path()).constData(), &there) != 0 ||
            here.st_dev == there.st_dev)
            QSKIP("no folder on another file system than the temporary folder");
        const QString notes = dir.filePath("JotterBloom.txt");
        const QString copy = dir.filePath("JotterBloom.sync-conflict-20260501-134502-ABCDEF7.txt");
        const QString secret = dir.filePath("secret.txt");
        const QByteArray old = "v 2026-04-01 v\r\n\r\n\r\n\r\nold\r\n";
        const QByteArray fromB = "v 2026-05-01 v\r\n\r\n\r\n\r\nfrom B\r\n" + old;
        writeAll(notes, old);
        writeAll(copy, fromB);
        // Readable by others at the start, so that the mode 0600 checked at the end cannot simply
        // have been carried over from the copy.
        QCOMPARE(::chmod(QFile::encodeName(copy).constData(), 0644), 0);
        writeAll(secret, "secret");
        const journal::StateFiles files(notes, elsewhere.filePath("state"));

        std::vector<journal::FoldedCopy> folded = journal::foldConflictCopies(
            notes, [&] { return old; }, [](const journal::MergeResult &) {});
        QCOMPARE(folded.size(), size_t(1));
        if (swap == "renamed") {
            writeAll(dir.filePath("other"), "another of the user's files");
            // std::rename() replaces the copy in one step. Both files exist until then, so the new
            // one is sure to have another inode.
            QCOMPARE(std::rename(QFile::encodeName(dir.filePath("other")).constData(),
                                 QFile::encodeName(copy).constData()),
                     0);
        } else if (!swap.isEmpty()) {
            QVERIFY(QFile::remove(copy));
            if (swap == "link")
                QVERIFY(QFile::link(secret, copy));
            else
                writeAll(copy, "a later version"); // may well get the freed inode
        }
        journal::putFoldedCopiesAside(files, folded);

        // QDir::System adds pipes and broken links to the listing, so that such a leftover would
        // be counted too. A state folder that was never created lists as empty, which fits the
        // rows where nothing is moved.
        const QStringList kept = QDir(files.stateDir()).entryList(QDir::Files | QDir::System);
        QCOMPARE(kept.size(), moved ? 1 : 0);
        QCOMPARE(folded[0].keptAt.isEmpty(), !moved);
        // exists() follows a link and is false for a dangling one, so the link itself is asked
        // about as well.
        QCOMPARE(QFileInfo::exists(copy) || QFileInfo(copy).isSymLink(), !moved);
        QFile secretFile(secret);
        QVERIFY(secretFile.open(QIODevice::ReadOnly));
        // Holds in every row: the file behind the swapped-in link is neither moved nor changed.
        QCOMPARE(secretFile.readAll(), QByteArray("secret"));
        if (!moved)
            return;
        QCOMPARE(folded[0].keptAt, QDir(files.stateDir()).filePath(kept[0]));
        struct stat st {
        };
        // lstat() does not follow links, so a link kept in place of a file would fail the next
        // check instead of passing for its target.
        QCOMPARE(::lstat(QFile::encodeName(folded[0].keptAt).constData(), &st), 0);
        QVERIFY(S_ISREG(st.st_mode));
        // The mask drops the file type bits and keeps the permissions with the set-ID and sticky
        // bits, so none of those may be set either.
        QCOMPARE(st.st_mode & 07777, mode_t(0600));
        QFile keptFile(folded[0].keptAt);
        QVERIFY(keptFile.open(QIODevice::ReadOnly));
        // The whole copy is kept, including the old entry the journal already had.
        QCOMPARE(keptFile.readAll(), fromB);
    }

    // In a folder shared by two accounts, the journal's owner's copy is
    // taken in by the other account too, but stays theirs, where it stood.
    void theJournalOwnersCopyIsFoldedButNotMoved()
    {
        if (::geteuid() != 0)
            QSKIP("giving a file to another user takes root");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString notes = dir.filePath("JotterBloom.txt");
        const QString copy = dir.filePath("JotterBloom.sync-conflict-20260501-134502-ABCDEF7.txt");
        const QByteArray old = "v 2026-04-01 v\r\n\r\n\r\n\r\nold\r\n";
        writeAll(notes, old);
        writeAll(copy, "v 2026-05-01 v\r\n\r\n\r\n\r\nfrom B\r\n" + old);
        // Journal and copy get the same owner, who is not the user running the test. In the
        // "foreign" row above only the copy changes hands, and there it is not read.
        for (const QString &path : {notes, copy})
            QCOMPARE(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);

        std::vector<journal::FoldedCopy> folded = journal::foldConflictCopies(
            notes, [&] { return old; }, [](const journal::MergeResult &) {});
        QCOMPARE(folded.size(), size_t(1));
        // Only "from B" counts as added; the old entry is in the journal already.
        QCOMPARE(folded[0].entriesAdded, 1);
        journal::putFoldedCopiesAside(journal::StateFiles(notes, dir.filePath("state")), folded);
        // Folded, yet not moved: being taken in does not by itself allow a copy to be put aside.
        QVERIFY(folded[0].keptAt.isEmpty());
        QVERIFY(QFile::exists(copy));
    }
};

QTEST_APPLESS_MAIN(ConflictCopiesTest)
#include "tst_conflictcopies.moc"
