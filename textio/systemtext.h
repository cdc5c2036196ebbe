#pragma once

#include <QString>

#include <cstring>

namespace textio
{

// The system's text for an error number (strerror), as the messages show it.
inline QString systemText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace textio
