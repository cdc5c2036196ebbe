#pragma once

#include <QtGlobal>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace textio
{

// A file's bytes mapped into memory, read only, that keep showing the bytes
// the file held when it was mapped.
//
// Mapping a large journal costs next to nothing: its pages are already in
// the page cache, where reading it would copy every byte into fresh memory
// the kernel must first clear. A plain mapping, though, changes when another
// program rewrites the file and faults (SIGBUS) when it cuts the file short.
// So the mapping is held under a read lease: before any program (this one
// too) can open the file for writing or truncate it, the kernel tells us and
// holds that program back until the lease is given up. A thread of our own
// then copies the mapped bytes into private memory at the same address and
// gives up the lease, so pointers into the bytes stay valid and their
// content never changes, as long as the lease is given up in time.
//
// The kernel holds the other program back only so long
// (/proc/sys/fs/lease-break-time, 45 s): a process stopped for longer (Ctrl+Z,
// a debugger, a frozen cgroup) loses the lease before it can copy, and the
// file may then be changed or cut short under the mapping. Such a process
// goes on all the same: pages the file no longer holds read as zeros
// instead of faulting (SIGBUS), what the file still holds is copied, and
// keptAfterLoss() tells the owner.
//
// Where no lease can be had, or where one would guard nothing (a file
// system without leases, FUSE or a network file system, whose files change
// past this kernel, a file someone has open for writing, a file of another
// user), map() returns nothing and the caller reads the file instead.
class LeasedMapping
{
public:
    // Maps the whole file open as fd (read only) if it still has `size`
    // bytes once the lease is held. Does not take over fd.
    static std::unique_ptr<LeasedMapping> map(int fd, qsizetype size);
    // Whether a lease on the file open as fd would guard it: a local file
    // system, whose files change only through this kernel.
    static bool guards(int fd);
    ~LeasedMapping();

    LeasedMapping(const LeasedMapping &) = delete;
    LeasedMapping &operator=(const LeasedMapping &) = delete;

    const char *data() const { return m_data; }
    qsizetype size() const { return m_size; }
    // Whether the bytes have been copied out of the file (its lease was broken).
    bool isCopied() const;

    // Nothing while the bytes are the ones mapped. Once the lease was taken
    // back before they were copied (see above), or a page could not be read:
    // how many bytes were kept. Those past it are zeros; those before it
    // are what the file held then, which another program may have changed.
    // A break of the lease still waiting for the watcher is dealt with first.
    std::optional<qsizetype> keptAfterLoss();
    // Called when such a loss is found, on the thread that finds it (mostly
    // the watcher's, with its lock held: it should only pass the news on);
    // at once when it was found already. Empty: no one is told.
    void setOnLoss(std::function<void()> onLoss);

    // For tests: while the returned lock is held, leases that must be given
    // up wait, as in a process that is stopped; with a short
    // /proc/sys/fs/lease-break-time they are taken back meanwhile.
    [[nodiscard]] static std::unique_lock<std::mutex> holdLeaseBreaks();

private:
    friend class LeaseWatcher;
    LeasedMapping() = default;
    // Copies the bytes the file still holds into private memory and gives
    // up the lease. Called with the watcher's lock held.
    void copyOut();
    void lost(qsizetype kept);

    char *m_data = nullptr;
    qsizetype m_size = 0;
    std::size_t m_mappedBytes = 0;
    int m_fd = -1;        // our own descriptor, which holds the lease; -1 once copied
    int m_slot = -1;      // where its pages are known to the fault handler
    qsizetype m_kept = 0; // once a loss was found
    bool m_lost = false;
    std::function<void()> m_onLoss;
};

} // namespace textio
