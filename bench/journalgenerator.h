#pragma once

#include <QByteArray>
#include <QString>

// Writes a journal of about `megabytes` MB in the entry layout: a dated header,
// three empty lines, a note of random words (some with web addresses) and
// eighteen empty lines, CR LF line ends. The same seed gives the same file.
enum class JournalKind {
    CrLf,     // the entry layout with CR LF line ends, as the program writes it
    LfOnly,   // the same with LF line ends, as other editors write it
    LongLine, // words and addresses on one single line without a line break
    Mixed,    // the entry layout, CR LF, with one word in five not ASCII
};

void generateJournal(const QString &path, int megabytes, JournalKind kind = JournalKind::CrLf,
                     quint32 seed = 20261215);
