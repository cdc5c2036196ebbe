#include "textio/lockholders.h"

#include <QFile>
#include <QList>

#include <sys/sysmacros.h>

namespace textio
{

namespace
{
constexpr int kDacOverride = 1;
constexpr int kFowner = 3;

// The account of a running process, from its status file; nothing when it
// has no status file (it has ended) or one without the lines looked for.
std::optional<LockHolder> accountOf(pid_t pid, const QString &processes)
{
    QFile status(QStringLiteral("%1/%2/status").arg(processes).arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return std::nullopt;
    LockHolder holder;
    holder.pid = pid;
    bool hasUid = false, hasGid = false;
    for (const QByteArray &line : status.readAll().split('\n')) {
        const int colon = line.indexOf(':');
        if (colon < 0)
            continue;
        const QByteArray key = line.left(colon);
        const QList<QByteArray> values = line.mid(colon + 1).simplified().split(' ');
        bool ok = false;
        // Uid and Gid list real, effective, saved and file system ids; the
        // last is what file permissions are checked against.
        if (key == "Uid" && values.size() == 4) {
            holder.uid = values[3].toUInt(&ok);
            hasUid = ok;
        } else if (key == "Gid" && values.size() == 4) {
            holder.groups.insert(holder.groups.begin(), values[3].toUInt(&ok));
            hasGid = ok;
        } else if (key == "Groups") {
            for (const QByteArray &group : values)
                if (const gid_t g = group.toUInt(&ok); ok)
                    holder.groups.push_back(g);
        } else if (key == "CapEff" && values.size() == 1) {
            const qulonglong caps = values[0].toULongLong(&ok, 16);
            holder.overridesPermissions =
                ok && (caps & ((1ULL << kDacOverride) | (1ULL << kFowner)));
        }
    }
    if (!hasUid || !hasGid)
        return std::nullopt;
    return holder;
}
} // namespace

std::optional<std::vector<LockHolder>> flockHolders(dev_t device, ino_t inode, const QString &locks,
                                                    const QString &processes)
{
    QFile list(locks);
    if (!list.open(QIODevice::ReadOnly))
        return std::nullopt;
    // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF", the device's major
    // and minor in hex; a line with "->" after the number is a process
    // waiting for that lock, not holding it.
    const QByteArray file = QStringLiteral("%1:%2:%3")
                                .arg(::major(device), 2, 16, QLatin1Char('0'))
                                .arg(::minor(device), 2, 16, QLatin1Char('0'))
                                .arg(inode)
                                .toLatin1();
    std::vector<LockHolder> holders;
    for (const QByteArray &line : list.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 6 || fields[1] != "FLOCK" || fields[5] != file)
            continue;
        bool ok = false;
        const pid_t pid = fields[4].toInt(&ok);
        if (!ok || pid <= 0)
            return std::nullopt; // outside this namespace: whose it is is not known
        if (std::optional<LockHolder> holder = accountOf(pid, processes))
            holders.push_back(std::move(*holder));
        else {
            LockHolder ended;
            ended.pid = pid;
            ended.running = false;
            holders.push_back(std::move(ended));
        }
    }
    return holders;
}

} // namespace textio
