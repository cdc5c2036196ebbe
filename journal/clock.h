#pragma once

#include <QDate>

namespace journal
{

// Where "today" comes from, so tests can pin the day of an entry.
class Clock
{
public:
    virtual ~Clock() = default;
    virtual QDate today() const = 0;
};

// The local calendar date of the machine.
class SystemClock final : public Clock
{
public:
    QDate today() const override { return QDate::currentDate(); }
};

} // namespace journal
