/*
 * Builds an entry's text from a date and a note, with a caret offset taken from the same header.
 */
#include "journal/entry.h"

namespace journal
{

namespace
{
constexpr int kEmptyLinesAboveNote = 3;
constexpr int kEmptyLinesBelowNote = 18;
const QString kLineBreak = QStringLiteral("\r\n");
} // namespace

QString entryHeader(QDate date)
{
    return QStringLiteral("v %1-%2-%3 v")
        .arg(date.year(), 4, 10, QLatin1Char('0'))
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(date.day(), 2, 10, QLatin1Char('0'));
}

QString composeEntry(QDate date, const QString &note)
{
    QString entry = entryHeader(date) + kLineBreak;
    entry += kLineBreak.repeated(kEmptyLinesAboveNote);
    entry += note + kLineBreak;
    entry += kLineBreak.repeated(kEmptyLinesBelowNote);
    return entry;
}

qsizetype caretAfterHeader(QDate date)
{
    // The 2 is the length of kLineBreak: 2010-05-09 gives a header of 14 units, so the result is
    // 16.
    return entryHeader(date).size() + 2;
}

} // namespace journal
