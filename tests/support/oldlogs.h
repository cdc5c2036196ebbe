#pragma once

#include "textio/checksum.h"

#include <QByteArray>
#include <QString>

// Recovery logs byte for byte, as each version of the program wrote them,
// for tests that restore a log of an earlier version.
namespace oldlogs
{

inline QByteArray header(int version, const QByteArray &journal, const QByteArray &loaded)
{
    return "JotterBloom recovery log " + QByteArray::number(version) + "\njournal " + journal +
           "\nloaded " + loaded + '\n';
}

// Versions 1 and 2 hold the text as UTF-16LE and count its code units;
// version 3 holds UTF-8 and counts its bytes.
inline QByteArray textBytes(int version, const QString &text)
{
    if (version >= 3)
        return text.toUtf8();
    QByteArray bytes;
    for (const QChar c : text) {
        bytes.append(char(c.unicode() & 0xFF));
        bytes.append(char(c.unicode() >> 8));
    }
    return bytes;
}

inline qsizetype count(int version, const QString &text)
{
    return version >= 3 ? text.toUtf8().size() : text.size();
}

// One record: kind A, E or T (T: removed is empty, inserted the whole text).
inline QByteArray record(int version, char kind, qsizetype pos, const QString &removed,
                         const QString &inserted)
{
    const QByteArray line = QByteArray(1, kind) + ' ' + QByteArray::number(pos) + ' ' +
                            QByteArray::number(count(version, removed)) + ' ' +
                            QByteArray::number(count(version, inserted));
    const QByteArray payload = textBytes(version, removed) + textBytes(version, inserted);
    textio::Checksum check;
    check.add(line);
    check.add(payload);
    return line + ' ' + QByteArray::number(check.value(), 16) + '\n' + payload;
}

} // namespace oldlogs
