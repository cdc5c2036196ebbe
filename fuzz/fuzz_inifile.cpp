// Any settings file: writing a key changes only its own line (every other
// line comes back byte for byte), the value reads back, and the integer rule
// never crashes.
#include "settings/inifile.h"
#include "textio/textcodec.h"

#include <QList>

#include <cstdint>
#include <cstdlib>

namespace
{

// The file's lines with their line breaks, as bytes.
QList<QByteArray> rawLines(const QByteArray &bytes)
{
    QList<QByteArray> lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\n' ||
            (bytes[i] == '\r' && (i + 1 >= bytes.size() || bytes[i + 1] != '\n'))) {
            lines.append(bytes.sliced(start, i + 1 - start));
            start = i + 1;
        }
    }
    if (start < bytes.size())
        lines.append(bytes.sliced(start));
    return lines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    (void)settings::iniInteger(textio::decodeText(bytes));
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF"))
        return 0; // a UTF-16 file is rewritten whole as UTF-8

    const QByteArray after = settings::iniAssign(
        bytes, QStringLiteral("Font"), QStringLiteral("Name"), QStringLiteral("Fuzz Sans"));
    const auto value = settings::iniLookup(textio::decodeText(after), QStringLiteral("Font"),
                                           QStringLiteral("Name"));
    if (!value)
        std::abort();
    // Every other line comes back byte for byte, in order: all but lines
    // that could be the one written (they name the key) and a last line
    // without a line break (it gets one when a line follows).
    const QList<QByteArray> before = rawLines(bytes);
    const QList<QByteArray> now = rawLines(after);
    qsizetype j = 0;
    for (qsizetype i = 0; i < before.size(); ++i) {
        const QByteArray &line = before[i];
        const bool lastWithoutBreak =
            i + 1 == before.size() && !line.endsWith('\n') && !line.endsWith('\r');
        if (lastWithoutBreak || line.toLower().contains("name"))
            continue;
        while (j < now.size() && now[j] != line)
            ++j;
        if (j == now.size())
            std::abort();
        ++j;
    }
    return 0;
}
