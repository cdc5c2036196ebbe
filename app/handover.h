#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

#include <sys/types.h>

// The channel on which `jotterbloom --add` hands a note to a window open on
// the same journal: a local socket in the user's runtime folder, named from
// the journal's path after links. Both ends use it only where no other user
// can reach it, and each checks that the other end runs as this user.
//
// The sender writes one message, "ADD <id> <length>\n" and then <length>
// bytes of UTF-8, the note; the window answers "OK\n" once the entry is in
// its log (synced) and in its journal, "NO\n" when it cannot take it.
namespace handover
{

// The socket's path for the journal at notesFile, in the user's runtime
// folder ($XDG_RUNTIME_DIR) when that is a folder of this user's that nobody
// else may enter (mode 0700): then no other user can place a socket of theirs
// where the window's is looked for. Otherwise empty (then no window listens
// and no note is handed over), with why in *whyNot; left empty when the
// variable is not set (no desktop session, as under cron).
QString socketPath(const QString &notesFile, QString *whyNot = nullptr);

// Connects to the window listening at path: the connected socket's
// descriptor (the caller closes it) and the window's process in *window, or
// -1 when no window of this user answers there. *whyNot says why when
// something else is there: a file that is not this user's socket, or a
// server that runs as another user (nothing has been sent to it).
int connectToWindow(const QString &path, pid_t *window, QString *whyNot);

constexpr qsizetype kMaxNoteBytes = 1 << 20;
constexpr qsizetype kMaxHeaderBytes = 100;

// The message for a note.
QByteArray message(const QByteArray &id, const QString &note);

struct Note {
    QByteArray id;
    QString text;
};
// Reads a whole message; nothing while it is incomplete; `bad` when it is no
// message of ours (then the sender is turned away).
std::optional<Note> parse(const QByteArray &bytes, bool *bad);

} // namespace handover
