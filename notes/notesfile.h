#pragma once

#include <QString>

#include <optional>

namespace notes
{

// The journal's file name, resolved against the current directory at each use.
inline const QString kNotesFileName = QStringLiteral("JotterBloom.txt");

struct LoadResult {
    enum class Status {
        Missing, // no file: the journal starts empty, nothing is reported
        Loaded,  // text holds the journal with CR LF line breaks
        Failed,  // the file exists but could not be read; error holds the message
    };
    Status status = Status::Missing;
    QString text;
    QString error;
};

// Reads the notes file. Line breaks of any kind come back as CR LF.
LoadResult loadNotes(const QString &fileName);

// Writes the journal text (CR LF line breaks) to the notes file. The old file
// is replaced only once the new one is completely on disk; on failure the old
// file stays whole and the returned text is the message to show.
std::optional<QString> saveNotes(const QString &fileName, const QString &text);

} // namespace notes

namespace notes
{
// Whether anything (file, directory, socket, ...) stands at the notes path.
bool notesFileExists(const QString &fileName);
} // namespace notes
