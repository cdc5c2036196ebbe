#include "text/trackedrange.h"

namespace text
{

TrackedRange::TrackedRange(JournalDocument &document, qsizetype start, qsizetype length)
    : m_start(start), m_length(length)
{
    connect(&document, &JournalDocument::changed, this, &TrackedRange::follow);
    connect(&document, &JournalDocument::reset, this, [this] { m_start.reset(); });
}

void TrackedRange::follow(const TextEdit &edit)
{
    if (!m_start)
        return;
    const qsizetype end = *m_start + m_length;
    const qsizetype editEnd = edit.pos + edit.removed.size();
    if (edit.pos > end)
        return;
    // Text put right against the stretch makes a different word of it, so
    // touching its edge loses it as well.
    if (editEnd < *m_start)
        *m_start += edit.inserted.size() - edit.removed.size();
    else
        m_start.reset();
}

} // namespace text
