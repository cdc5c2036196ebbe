// Any bytes on the window's hand-over socket: a note is read only from a
// whole message of ours, as one line, never from a part of one, and a note
// read and sent again reads back the same.
#include "app/handover.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    bool bad = false;
    const std::optional<handover::Note> note = handover::parse(bytes, &bad);
    if (!note)
        return 0;
    if (bad || note->id.isEmpty() || note->text.isEmpty() || note->text.contains(u'\r') ||
        note->text.contains(u'\n'))
        std::abort();
    bool partBad = true;
    if (handover::parse(bytes.chopped(1), &partBad) || partBad)
        std::abort();
    // Bytes that are not UTF-8 come back as U+FFFD, longer: past the limit
    // the note is no longer one message.
    if (note->text.toUtf8().size() > handover::kMaxNoteBytes)
        return 0;
    bool againBad = true;
    const std::optional<handover::Note> again =
        handover::parse(handover::message(note->id, note->text), &againBad);
    if (!again || againBad || again->id != note->id || again->text != note->text)
        std::abort();
    return 0;
}
