#include "ui/selectionmimedata.h"

namespace ui
{

namespace
{

const QString kPlainText = QStringLiteral("text/plain");

} // namespace

SelectionMimeData::SelectionMimeData(qsizetype from, qsizetype to, TextOf textOf)
    : m_from(from), m_to(to), m_textOf(std::move(textOf))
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
    if (!m_made) {
        m_text = m_textOf(m_from, m_to);
        m_made = true;
    }
    return m_text;
}

bool SelectionMimeData::textChanged(const notes::TextEdit &edit)
{
    if (m_made || edit.pos >= m_to)
        return true;
    if (edit.pos + edit.removed.size() > m_from)
        return false;
    const qsizetype delta = edit.inserted.size() - edit.removed.size();
    m_from += delta;
    m_to += delta;
    return true;
}

} // namespace ui
