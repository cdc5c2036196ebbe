#pragma once

#include <QValidator>

// Keeps the input line one line: each line break that arrives in it (pasted
// or dropped, as CR LF, CR or LF) becomes one blank. Nothing is refused.
// The same rule on a whole text: each line break (CR LF, CR or LF) becomes one blank.
QString toOneLine(QString text);

class SingleLineValidator final : public QValidator
{
public:
    using QValidator::QValidator;
    State validate(QString &input, int &pos) const override;
};
