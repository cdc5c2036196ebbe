#pragma once

#include <QtGlobal>

#include <memory>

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
// content never changes.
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

private:
    friend class LeaseWatcher;
    LeasedMapping() = default;
    // Copies the bytes into private memory and gives up the lease. Called
    // by the watcher with the registry locked.
    void copyOut();

    char *m_data = nullptr;
    qsizetype m_size = 0;
    std::size_t m_mappedBytes = 0;
    int m_fd = -1; // our own descriptor, which holds the lease; -1 once copied
};

} // namespace textio
