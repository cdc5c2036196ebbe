// Random edits: the journal document agrees with a plain string after each,
// and undoing them all gives back the text it started with.
#include "text/journaldocument.h"
#include "textio/textcodec.h"

#include <cstdint>
#include <cstdlib>

// Each step takes four bytes: position, length, piece, and origin or undo. Up to three left over
// are ignored, so 11 bytes make two steps.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QString pieces[] = {QStringLiteral("a"),
                                     QStringLiteral("\r\n"),
                                     QStringLiteral("\n"),
                                     QStringLiteral("\r"),
                                     QString::fromUtf16(u"é😀"),
                                     QStringLiteral("word "),
                                     QString()};
    const QString start = QStringLiteral("one\r\ntwo three\r\n\r\nfour");
    text::JournalDocument doc;
    doc.load(text::TextBuffer(start));
    QString model = start;
    for (size_t i = 0; i + 3 < size; i += 4) {
        // The + 1 lets an edit start at the very end and keeps the divisor above zero once the
        // text is empty.
        const qsizetype pos = doc.snap(data[i] % (model.size() + 1));
        const qsizetype end = doc.snap(qMin<qsizetype>(model.size(), pos + data[i + 1] % 8));
        const QString &piece = pieces[data[i + 2] % std::size(pieces)];
        const auto origin = data[i + 3] % 2 ? text::JournalDocument::Origin::Typing
                                            : text::JournalDocument::Origin::User;
        // Multiples of 5 undo instead of editing: 10 undoes, 7 types, 8 edits as User. The model
        // keeps no history, so it is copied from the document here, and only the final comparison
        // checks what undo gave.
        if (data[i + 3] % 5 == 0) {
            doc.undo();
            model = doc.text().toString();
            continue;
        }
        if (!doc.replace(pos, qMax<qsizetype>(0, end - pos), piece, origin))
            std::abort();
        // The document gets the raw piece, so the model must normalize line breaks itself to
        // match.
        model.replace(pos, qMax<qsizetype>(0, end - pos), textio::normalizeLineBreaks(piece));
        if (doc.text().toString() != model)
            std::abort();
    }
    while (doc.undo()) {
    }
    if (doc.text().toString() != start)
        std::abort();
    return 0;
}
