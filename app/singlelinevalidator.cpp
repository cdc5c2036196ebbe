/*
 * Rewrites line breaks in place, first folding each CR LF into its CR so that the pair yields one
 * blank, not two.
 */
#include "app/singlelinevalidator.h"

QValidator::State SingleLineValidator::validate(QString &input, int &pos) const
{
    for (qsizetype i = input.indexOf(u'\r'); i >= 0; i = input.indexOf(u'\r', i + 1)) {
        if (i + 1 < input.size() && input[i + 1] == u'\n') {
            input.remove(i + 1, 1);
            // A cursor past the removed LF moves back with its text: in "a\r\nb", 3 becomes 2.
            if (pos > i + 1)
                --pos;
        }
    }
    input.replace(u'\r', u' ').replace(u'\n', u' ');
    return Acceptable;
}

QString toOneLine(QString text)
{
    int pos = 0;
    SingleLineValidator().validate(text, pos);
    return text;
}
