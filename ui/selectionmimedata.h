#pragma once

#include "notes/journaldocument.h"

#include <QMimeData>

#include <functional>

namespace ui
{

// The journal's selection as X11's primary selection, offered without being
// copied: its text is made only when another program asks for it. Extending
// a selection of the whole journal by a row then costs a row, not a copy of
// the journal on every key.
//
// It holds the selection's range; the editor tells it of every change of the
// journal, so that the range keeps to the same text.
class SelectionMimeData final : public QMimeData
{
    Q_OBJECT
public:
    // Makes the text of [from, to) of the journal as it is now.
    using TextOf = std::function<QString(qsizetype from, qsizetype to)>;

    SelectionMimeData(qsizetype from, qsizetype to, TextOf textOf);

    QStringList formats() const override;
    bool hasFormat(const QString &mimeType) const override;

    // The journal changed. Returns false when the change reached into the
    // selection, whose text is then no longer there to be offered; a change
    // before it moves it, one after it leaves it alone.
    bool textChanged(const notes::TextEdit &edit);
    // Whether the text has been made (another program asked for it).
    bool isMade() const { return m_made; }

protected:
    QVariant retrieveData(const QString &mimeType, QMetaType type) const override;

private:
    qsizetype m_from;
    qsizetype m_to;
    TextOf m_textOf;
    mutable bool m_made = false;
    mutable QString m_text;
};

} // namespace ui
