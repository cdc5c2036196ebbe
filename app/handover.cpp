#include "app/handover.h"

#include "app/singlelinevalidator.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cctype>

namespace handover
{

QString socketPath(const QString &notesFile)
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty())
        return QString();
    const QFileInfo info(notesFile);
    const QString canonical = info.canonicalFilePath();
    const QString name = canonical.isEmpty() ? info.absoluteFilePath() : canonical;
    const QByteArray hash =
        QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha256).toHex().left(24);
    return QDir(runtime).filePath(
        QStringLiteral("jotterbloom-%1.socket").arg(QString::fromLatin1(hash)));
}

QByteArray message(const QByteArray &id, const QString &note)
{
    const QByteArray text = note.toUtf8();
    return "ADD " + id + ' ' + QByteArray::number(text.size()) + '\n' + text;
}

std::optional<Note> parse(const QByteArray &bytes, bool *bad)
{
    *bad = false;
    const qsizetype lf = bytes.indexOf('\n');
    if (lf < 0) {
        *bad = bytes.size() > kMaxHeaderBytes;
        return std::nullopt;
    }
    const QList<QByteArray> fields = bytes.left(lf).split(' ');
    bool ok = false;
    const qsizetype length = fields.size() == 3 ? fields[2].toLongLong(&ok) : -1;
    const bool idOk = fields.size() == 3 && !fields[1].isEmpty() && fields[1].size() <= 64 &&
                      std::all_of(fields[1].begin(), fields[1].end(),
                                  [](char c) { return std::isxdigit(uchar(c)); });
    if (lf > kMaxHeaderBytes || fields.size() != 3 || fields[0] != "ADD" || !idOk || !ok ||
        length <= 0 || length > kMaxNoteBytes || bytes.size() > lf + 1 + length) {
        *bad = true;
        return std::nullopt;
    }
    if (bytes.size() < lf + 1 + length)
        return std::nullopt;
    // One line, as the input line keeps it.
    return Note{fields[1], toOneLine(QString::fromUtf8(bytes.sliced(lf + 1, length)))};
}

} // namespace handover
