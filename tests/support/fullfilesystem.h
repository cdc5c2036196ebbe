#pragma once

#include <QDir>
#include <QProcess>
#include <QString>

// A small tmpfs mounted on a directory, so writes fail for real (also for
// root, who ignores file permissions). Unmounted when it goes out of scope.
class FullFilesystem
{
public:
    explicit FullFilesystem(const QString &dir, const QString &size = QStringLiteral("64k"))
        : m_dir(dir)
    {
        QDir().mkpath(dir);
        m_mounted =
            QProcess::execute(QStringLiteral("mount"),
                              {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                               QStringLiteral("size=") + size, QStringLiteral("tmpfs"), dir}) == 0;
    }
    ~FullFilesystem()
    {
        if (m_mounted)
            QProcess::execute(QStringLiteral("umount"), {m_dir});
    }
    bool mounted() const { return m_mounted; }

private:
    QString m_dir;
    bool m_mounted = false;
};
