#pragma once

#include <QProcess>
#include <QString>

// Marks a folder immutable while it lives: no file can be created, renamed or
// removed in it, even by root, while the files inside stay writable. This is
// the folder that takes no new file, as a user's file in a folder owned by
// someone else is.
class ImmutableFolder
{
public:
    // An empty path marks nothing.
    explicit ImmutableFolder(const QString &dir) : m_dir(dir)
    {
        m_set = !dir.isEmpty() &&
                QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), dir}) == 0;
    }
    ~ImmutableFolder()
    {
        if (m_set)
            QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), m_dir});
    }
    bool isSet() const { return m_set; }

private:
    QString m_dir;
    bool m_set = false;
};
