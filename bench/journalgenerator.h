#pragma once

#include <QByteArray>
#include <QString>

// Writes a journal of about `megabytes` MB in the entry layout: a dated header,
// three empty lines, a note of random words (some with web addresses) and
// eighteen empty lines, CR LF line ends. The same seed gives the same file.
void generateJournal(const QString &path, int megabytes, quint32 seed = 20261215);
