#pragma once

#include <QString>

// The application's title: the program file's name up to its first ".". It
// captions the error box.
QString applicationTitle();

// The error box's text for a failure's message: a "." is appended when the
// message is not empty and its last character comes after "." in code order.
QString errorBoxText(const QString &message);
