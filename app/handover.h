#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The channel on which `jotterbloom --add` hands a note to a window open on
// the same journal: a local socket in the user's runtime folder (only the
// user can reach it), named from the journal's path after links.
//
// The sender writes one message, "ADD <id> <length>\n" and then <length>
// bytes of UTF-8, the note; the window answers "OK\n" once the entry is in
// its log (synced) and in its journal, "NO\n" when it cannot take it.
namespace handover
{

// The socket's path for the journal at notesFile; empty without
// $XDG_RUNTIME_DIR (then no window listens and no note is handed over).
QString socketPath(const QString &notesFile);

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
