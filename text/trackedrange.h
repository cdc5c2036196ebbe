#pragma once

#include "text/journaldocument.h"

#include <QObject>

#include <optional>

namespace text
{

// A stretch of the journal followed through the edits made after it was
// taken, for something that acts on it later (a suggestion chosen from a
// menu that stayed open while a note came in at the top): edits before it
// move it, edits after it leave it, and an edit that touches it, or a new
// text, loses it, so that it is never applied to other text.
class TrackedRange : public QObject
{
    Q_OBJECT
public:
    TrackedRange(JournalDocument &document, qsizetype start, qsizetype length);

    // Where the stretch is now, or nothing once it was touched.
    std::optional<qsizetype> start() const { return m_start; }
    qsizetype length() const { return m_length; }

private:
    void follow(const TextEdit &edit);

    std::optional<qsizetype> m_start;
    qsizetype m_length;
};

} // namespace text
