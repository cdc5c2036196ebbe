#include "textio/leasedmapping.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace textio
{

namespace
{

// The signal the kernel sends when a lease must be given up. A real-time
// signal of our own, so it carries the descriptor and nothing else in the
// program reacts to it.
int leaseSignal()
{
    return SIGRTMIN + 5;
}

std::size_t pageRounded(std::size_t bytes)
{
    const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
    return (bytes + page - 1) / page * page;
}

// Maps the file at an address that is a multiple of 2 MB. Where the page
// cache holds the file in folios of 2 MB (as it does after reading ahead on
// file systems with large folios), the kernel then maps each with one entry
// instead of 512: touching a mapped GB costs some 35 ms instead of 0.5 s
// where entries are dear (a virtual machine's software TLB).
void *mapAligned(int fd, std::size_t size)
{
    constexpr std::size_t kAlign = std::size_t(2) << 20;
    const std::size_t bytes = pageRounded(size);
    void *room = ::mmap(nullptr, bytes + kAlign, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (room == MAP_FAILED)
        return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(room);
    const std::uintptr_t aligned = (start + kAlign - 1) & ~(kAlign - 1);
    void *p =
        ::mmap(reinterpret_cast<void *>(aligned), bytes, PROT_READ, MAP_PRIVATE | MAP_FIXED, fd, 0);
    if (p == MAP_FAILED) {
        ::munmap(room, bytes + kAlign);
        return nullptr;
    }
    // The room before and after the mapping goes back.
    if (aligned > start)
        ::munmap(room, aligned - start);
    if (const std::uintptr_t end = aligned + bytes; end < start + bytes + kAlign)
        ::munmap(reinterpret_cast<void *>(end), start + bytes + kAlign - end);
    ::madvise(p, bytes, MADV_HUGEPAGE);
    return p;
}

} // namespace

// The thread that gives up broken leases, and the mappings it looks after.
// It must not depend on the window's event loop: the program that waits for
// the lease may be this one (a rewrite in place of a hard-linked journal),
// blocked in open() on the very thread that runs that loop.
class LeaseWatcher
{
public:
    // Started on first use and never stopped: a lease may break at any time.
    // Nothing where its thread could not start (no thread may start now):
    // no lease is then taken, and files are read instead.
    static LeaseWatcher *start()
    {
        static LeaseWatcher *const watcher = [] {
            try {
                return new LeaseWatcher;
            } catch (const std::system_error &) {
                return static_cast<LeaseWatcher *>(nullptr);
            }
        }();
        return watcher;
    }
    // Once a mapping exists, its watcher runs.
    static LeaseWatcher &instance() { return *start(); }

    pid_t thread() const { return m_thread; }
    std::mutex &mutex() { return m_mutex; }
    void add(LeasedMapping *mapping) { m_mappings.push_back(mapping); }
    void remove(LeasedMapping *mapping) { std::erase(m_mappings, mapping); }

private:
    LeaseWatcher()
    {
        std::promise<pid_t> started;
        std::thread([this, &started] {
            sigset_t set = waitedSignals();
            pthread_sigmask(SIG_BLOCK, &set, nullptr);
            started.set_value(::gettid());
            run(set);
        }).detach();
        m_thread = started.get_future().get();
    }

    // The lease signal, and SIGIO, which the kernel sends in its place when
    // too many real-time signals are queued.
    static sigset_t waitedSignals()
    {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, leaseSignal());
        sigaddset(&set, SIGIO);
        return set;
    }

    [[noreturn]] void run(const sigset_t &set)
    {
        for (;;) {
            siginfo_t info;
            if (::sigwaitinfo(&set, &info) < 0)
                continue;
            // Whichever signal came, every mapping whose lease is being
            // broken is copied out: a lease under a break no longer reads
            // as a read lease.
            const std::lock_guard lock(m_mutex);
            for (LeasedMapping *mapping : m_mappings)
                if (mapping->m_fd >= 0 && ::fcntl(mapping->m_fd, F_GETLEASE) != F_RDLCK)
                    mapping->copyOut();
        }
    }

    std::mutex m_mutex;
    std::vector<LeasedMapping *> m_mappings;
    pid_t m_thread = 0;
};

// Whether every change to the file's bytes must pass through this kernel,
// where opening for writing or truncating breaks the lease first: a local
// file system. On FUSE (the server may change the file as it likes: bindfs
// mirrors a folder others write to, sshfs a remote one) and on network or
// cluster file systems, a lease may be granted and guard nothing; a change
// then shows through the mapping, or cuts it short and faults.
bool LeasedMapping::guards(int fd)
{
    struct statfs fs {
    };
    if (::fstatfs(fd, &fs) != 0)
        return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53:     // ext2, ext3, ext4
    case 0x58465342: // xfs
    case 0x9123683E: // btrfs
    case 0x01021994: // tmpfs
    case 0xF2F52010: // f2fs
    case 0xCA451A4E: // bcachefs
        return true;
    default:
        return false;
    }
}

std::unique_ptr<LeasedMapping> LeasedMapping::map(int fd, qsizetype size)
{
    if (size <= 0 || !guards(fd) || !LeaseWatcher::start())
        return nullptr;
    LeaseWatcher &watcher = LeaseWatcher::instance();
    // A descriptor of our own, closed on exec, so a program this one starts
    // never holds the lease.
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0)
        return nullptr;
    const f_owner_ex owner{F_OWNER_TID, watcher.thread()};
    // Locked from taking the lease to registering the mapping, so a break
    // in between waits for the watcher to find the mapping.
    const std::lock_guard lock(watcher.mutex());
    struct stat st {
    };
    if (::fcntl(own, F_SETSIG, leaseSignal()) != 0 || ::fcntl(own, F_SETOWN_EX, &owner) != 0 ||
        ::fcntl(own, F_SETLEASE, F_RDLCK) != 0) {
        ::close(own);
        return nullptr;
    }
    const auto giveUp = [own] {
        ::fcntl(own, F_SETLEASE, F_UNLCK);
        ::close(own);
        return nullptr;
    };
    // With the lease held no program can change the size any more.
    if (::fstat(own, &st) != 0 || st.st_size != size)
        return giveUp();
    void *p = mapAligned(own, std::size_t(size));
    if (!p)
        return giveUp();
    std::unique_ptr<LeasedMapping> mapping(new LeasedMapping);
    mapping->m_data = static_cast<char *>(p);
    mapping->m_size = size;
    mapping->m_mappedBytes = pageRounded(std::size_t(size));
    mapping->m_fd = own;
    watcher.add(mapping.get());
    return mapping;
}

LeasedMapping::~LeasedMapping()
{
    LeaseWatcher &watcher = LeaseWatcher::instance();
    const std::lock_guard lock(watcher.mutex());
    watcher.remove(this);
    ::munmap(m_data, m_mappedBytes);
    if (m_fd >= 0) {
        ::fcntl(m_fd, F_SETLEASE, F_UNLCK);
        ::close(m_fd);
    }
}

bool LeasedMapping::isCopied() const
{
    const std::lock_guard lock(LeaseWatcher::instance().mutex());
    return m_fd < 0;
}

void LeasedMapping::copyOut()
{
    // The copy is put in place of the mapping in one step (mremap), so a
    // thread reading the bytes meanwhile sees the same bytes either way: the
    // file cannot change before the lease is given up below.
    void *copy =
        ::mmap(nullptr, m_mappedBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (copy != MAP_FAILED) {
        ::madvise(copy, m_mappedBytes, MADV_HUGEPAGE);
        std::memcpy(copy, m_data, std::size_t(m_size));
        ::mprotect(copy, m_mappedBytes, PROT_READ);
        if (::mremap(copy, m_mappedBytes, m_mappedBytes, MREMAP_MAYMOVE | MREMAP_FIXED, m_data) ==
            MAP_FAILED)
            ::munmap(copy, m_mappedBytes);
    }
    // Without memory for the copy the lease is given up all the same: the
    // other program would otherwise wait for the kernel's time limit and
    // then change the file under the mapping anyway.
    ::fcntl(m_fd, F_SETLEASE, F_UNLCK);
    ::close(m_fd);
    m_fd = -1;
}

} // namespace textio
