#include "ui/selectionmimedata.h"

#include <new>

namespace ui
{

namespace
{

const QString kPlainText = QStringLiteral("text/plain");

} // namespace

SelectionMimeData::SelectionMimeData(notes::TextSnapshot snapshot) : m_snapshot(std::move(snapshot))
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
    } catch (const std::bad_alloc &) {
        return QVariant();
    }
}

} // namespace ui
