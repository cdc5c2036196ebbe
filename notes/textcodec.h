#pragma once

#include <QByteArray>
#include <QString>

namespace notes
{

// Decodes the bytes of a journal or settings file. Valid UTF-8 (with or
// without a byte-order mark) is read as UTF-8; anything else is read as
// Windows-1252, the code page older journals were written in, so that no
// byte ever turns into a replacement character.
QString decodeText(const QByteArray &bytes);

// Writes the Windows-1252 reading of bytes to out (room for bytes.size()
// characters) and returns the end of what was written.
QChar *decodeCp1252Into(QByteArrayView bytes, QChar *out);

// Encodes text for a file: always UTF-8, without a byte-order mark.
QByteArray encodeText(const QString &text);

// Turns every CR LF pair, lone CR and lone LF into one CR LF line break.
QString normalizeLineBreaks(QStringView text);

} // namespace notes
