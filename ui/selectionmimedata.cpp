#include "ui/selectionmimedata.h"

#include "textio/utf8.h"

#include <cstring>
#include <new>

namespace ui
{

namespace
{

const QString kPlainText = QStringLiteral("text/plain");

} // namespace

SelectionMimeData::SelectionMimeData(text::TextSnapshot snapshot) : m_snapshot(std::move(snapshot))
{
}

QStringList SelectionMimeData::formats() const
{
    return {kPlainText};
}

bool SelectionMimeData::hasFormat(const QString &mimeType) const
{
    return mimeType == kPlainText;
}

QVariant SelectionMimeData::retrieveData(const QString &mimeType, QMetaType type) const
{
    if (mimeType != kPlainText)
        return QMimeData::retrieveData(mimeType, type);
    // Qt asks from its event loop: memory that runs out here must not
    // cross Qt, and the asking program gets nothing.
    try {
        // Another program pastes over X11 in UTF-8 and Qt asks for bytes
        // then: they are made from the journal's own bytes, so pasting a GB
        // takes a GB, not a 2 GB string first.
        if (type.id() == QMetaType::QByteArray)
            return utf8();
        return text16();
    } catch (const std::bad_alloc &) {
        return QVariant();
    }
}

QString SelectionMimeData::text16() const
{
    QString out(m_snapshot.length(), Qt::Uninitialized);
    QChar *d = out.data();
    m_snapshot.forEachPiece([&d](QStringView piece) {
        // Every CR is followed by its LF: dropping CRs leaves LF line breaks.
        for (qsizetype cr = piece.indexOf(u'\r'); cr >= 0; cr = piece.indexOf(u'\r')) {
            d = std::copy(piece.begin(), piece.begin() + cr, d);
            piece = piece.sliced(cr + 1);
        }
        d = std::copy(piece.begin(), piece.end(), d);
    });
    out.truncate(d - out.constData());
    return out;
}

QByteArray SelectionMimeData::utf8() const
{
    bool loneSurrogate = false;
    m_snapshot.forEachByteRun([&loneSurrogate](const char *bytes, qsizetype size) {
        loneSurrogate = loneSurrogate || textio::hasLoneSurrogate(bytes, size);
    });
    // A surrogate of its own (or half of a pair an edit cut) is no UTF-8:
    // such text goes through the string, which joins or replaces them.
    if (loneSurrogate)
        return text16().toUtf8();
    QByteArray out(m_snapshot.byteLength(), Qt::Uninitialized);
    char *d = out.data();
    m_snapshot.forEachByteRun([&d](const char *bytes, qsizetype size) {
        const char *const end = bytes + size;
        for (const char *cr;
             (cr = static_cast<const char *>(std::memchr(bytes, '\r', std::size_t(end - bytes))));
             bytes = cr + 1)
            d = std::copy(bytes, cr, d);
        d = std::copy(bytes, end, d);
    });
    out.truncate(d - out.constData());
    return out;
}

} // namespace ui
