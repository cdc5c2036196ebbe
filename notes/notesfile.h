#pragma once

#include "notes/textbuffer.h"
#include "textio/fileresult.h"

#include <QString>

class QIODevice;

#include <optional>

namespace notes
{

// The journal's file name, resolved against the current directory at each use.
inline const QString kNotesFileName = QStringLiteral("JotterBloom.txt");

// Reads the notes file straight into a text buffer (textio's decoding rules);
// line breaks of any kind become CR LF. Only a regular file is read. Without a
// file there is nothing to read and nothing to report: journal stays empty
// (std::nullopt). A file that exists but cannot be read is reported.
textio::FileResult loadNotes(const QString &fileName, std::optional<TextBuffer> &journal);

// Writes the journal to a device as UTF-8; false when a write failed.
bool writeNotes(QIODevice &out, const TextBuffer &text);

// Writes the journal to the notes file as UTF-8 (textio::saveFile: on failure
// the old file stays whole).
textio::FileResult saveNotes(const QString &fileName, const TextBuffer &text);

// Whether anything (file, directory, socket, ...) stands at the notes path.
bool notesFileExists(const QString &fileName);

} // namespace notes
