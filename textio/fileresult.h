#pragma once

#include <QString>

#include <utility>

namespace textio
{

// How reading or writing one of the program's files ended: done, or failed
// with the message the window shows for it.
class [[nodiscard]] FileResult
{
public:
    static FileResult done() { return FileResult(); }
    static FileResult failed(QString message) { return FileResult(std::move(message)); }

    bool ok() const { return !m_failed; }
    const QString &message() const { return m_message; }

private:
    FileResult() = default;
    explicit FileResult(QString message) : m_failed(true), m_message(std::move(message)) {}

    bool m_failed = false;
    QString m_message;
};

} // namespace textio
