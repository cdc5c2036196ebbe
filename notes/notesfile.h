#pragma once

#include "notes/textbuffer.h"

#include <QString>

class QIODevice;

#include <optional>

namespace notes
{

// The journal's file name, resolved against the current directory at each use.
inline const QString kNotesFileName = QStringLiteral("JotterBloom.txt");

struct LoadResult {
    enum class Status {
        Missing, // no file: the journal starts empty, nothing is reported
        Loaded,  // text holds the journal
        Failed,  // the file exists but could not be read; error holds the message
    };
    Status status = Status::Missing;
    TextBuffer text;
    QString error;
};

// Reads the notes file straight into a text buffer (textio's decoding rules);
// line breaks of any kind become CR LF. Only a regular file is read.
LoadResult loadNotes(const QString &fileName);

// Writes the journal to a device as UTF-8; false when a write failed.
bool writeNotes(QIODevice &out, const TextBuffer &text);

// Writes the journal to the notes file as UTF-8 (textio::saveFile: on failure
// the old file stays whole); on failure the returned text is the message to show.
std::optional<QString> saveNotes(const QString &fileName, const TextBuffer &text);

// Whether anything (file, directory, socket, ...) stands at the notes path.
bool notesFileExists(const QString &fileName);

} // namespace notes
