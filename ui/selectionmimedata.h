#pragma once

#include "text/textbuffer.h"

#include <QMimeData>

namespace ui
{

// What a copy puts on the clipboard: a snapshot of the selected text, whose
// text is made only when another program (or a paste) asks for it, so
// copying all of a 1 GB journal costs no more than copying a word. The text
// has the platform's line breaks (LF).
class SelectionMimeData : public QMimeData
{
    Q_OBJECT
public:
    explicit SelectionMimeData(text::TextSnapshot snapshot);

    QStringList formats() const override;
    bool hasFormat(const QString &mimeType) const override;

protected:
    QVariant retrieveData(const QString &mimeType, QMetaType type) const override;

private:
    QString text16() const;
    QByteArray utf8() const;

    text::TextSnapshot m_snapshot;
};

} // namespace ui
