#include "textio/leasedmapping.h"

#include <algorithm>
#include <atomic>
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

// Reads of pages the file no longer holds, which the kernel answers with
// SIGBUS, get a page of zeros in their place instead (MAP_FIXED over that
// one page) and go on.
//
// Why for a mapping's whole life, not only while the watcher copies: a
// lease is taken back while this process is stopped, and when it goes on,
// all its threads run at once. The window's thread may paint or search in
// pages past the file's new end before the watcher has copied anything, and
// nothing can tell it to wait: it reads the bytes as plain memory. The
// watcher too may meet such a page when the other program cuts the file
// while it copies. A page the disk cannot read faults the same way. The
// zeros are none of the journal's bytes: the mapping keeps where the first
// such page lies, keptAfterLoss() tells the owner, and the text engine puts
// the text right (text::TextBuffer::mendLoadedBytes).
//
// The handler may only do what a signal handler may: each mapping's range
// lies in a fixed slot of atomics, filled before the mapping is handed out
// and emptied before it is unmapped.
class ZeroedPages
{
public:
    static constexpr int kSlots = 16;

    // Installs the handler, once. False where it cannot be.
    static bool install()
    {
        static const bool installed = [] {
            s_pageSize = std::uintptr_t(::sysconf(_SC_PAGESIZE));
            struct sigaction action {
            };
            action.sa_sigaction = onFault;
            action.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
            sigemptyset(&action.sa_mask);
            return ::sigaction(SIGBUS, &action, &s_previous) == 0;
        }();
        return installed;
    }
    // The slot of a mapping's pages, or -1 when every slot is taken.
    static int add(const char *data, std::size_t bytes)
    {
        for (int i = 0; i < kSlots; ++i) {
            std::uintptr_t free = 0;
            Slot &slot = s_slots[i];
            if (slot.start.compare_exchange_strong(free, 1)) {
                slot.firstZeroed.store(bytes);
                slot.end.store(reinterpret_cast<std::uintptr_t>(data) + bytes);
                slot.start.store(reinterpret_cast<std::uintptr_t>(data));
                return i;
            }
        }
        return -1;
    }
    static void remove(int slot)
    {
        s_slots[slot].end.store(0);
        s_slots[slot].start.store(0);
    }
    // Where the first page read as zeros begins (the mapping's size: none).
    static std::size_t firstZeroed(int slot) { return s_slots[slot].firstZeroed.load(); }

private:
    struct Slot {
        std::atomic<std::uintptr_t> start; // 0: free, 1: being filled
        std::atomic<std::uintptr_t> end;
        std::atomic<std::size_t> firstZeroed;
    };
    static_assert(std::atomic<std::uintptr_t>::is_always_lock_free);

    static void onFault(int signal, siginfo_t *info, void *context)
    {
        const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
        for (Slot &slot : s_slots) {
            const std::uintptr_t start = slot.start.load();
            if (start <= 1 || at < start || at >= slot.end.load())
                continue;
            const std::uintptr_t page = at & ~(s_pageSize - 1);
            if (::mmap(reinterpret_cast<void *>(page), s_pageSize, PROT_READ,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == MAP_FAILED)
                break;
            std::size_t first = slot.firstZeroed.load();
            while (page - start < first &&
                   !slot.firstZeroed.compare_exchange_weak(first, page - start)) {
            }
            return;
        }
        // None of ours: as it would have been without this handler.
        if ((s_previous.sa_flags & SA_SIGINFO) != 0) {
            s_previous.sa_sigaction(signal, info, context);
        } else if (s_previous.sa_handler != SIG_DFL && s_previous.sa_handler != SIG_IGN) {
            s_previous.sa_handler(signal);
        } else {
            // The fault comes again on return, and ends the program.
            ::signal(SIGBUS, SIG_DFL);
        }
    }

    static inline Slot s_slots[kSlots] = {}; // zero: every slot free
    static inline struct sigaction s_previous {
    };
    static inline std::uintptr_t s_pageSize = 4096;
};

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
            if (!ZeroedPages::install())
                return static_cast<LeaseWatcher *>(nullptr);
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
    const std::size_t bytes = pageRounded(std::size_t(size));
    const int slot = ZeroedPages::add(static_cast<char *>(p), bytes);
    if (slot < 0) {
        ::munmap(p, bytes);
        return giveUp();
    }
    std::unique_ptr<LeasedMapping> mapping(new LeasedMapping);
    mapping->m_data = static_cast<char *>(p);
    mapping->m_size = size;
    mapping->m_mappedBytes = bytes;
    mapping->m_fd = own;
    mapping->m_slot = slot;
    watcher.add(mapping.get());
    return mapping;
}

LeasedMapping::~LeasedMapping()
{
    LeaseWatcher &watcher = LeaseWatcher::instance();
    const std::lock_guard lock(watcher.mutex());
    watcher.remove(this);
    ZeroedPages::remove(m_slot);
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
    // While the lease holds the other program back, the file has every
    // byte. Once the lease was taken back it may have fewer: only those are
    // read, and a page the file loses meanwhile reads as zeros.
    struct stat st {
    };
    const qsizetype inFile =
        ::fstat(m_fd, &st) == 0 ? qBound<qsizetype>(0, qsizetype(st.st_size), m_size) : m_size;
    // The copy is put in place of the mapping in one step (mremap), so a
    // thread reading the bytes meanwhile sees the same bytes either way: the
    // file cannot change before the lease is given up below.
    void *copy =
        ::mmap(nullptr, m_mappedBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    bool copied = false;
    if (copy != MAP_FAILED) {
        ::madvise(copy, m_mappedBytes, MADV_HUGEPAGE);
        std::memcpy(copy, m_data, std::size_t(inFile));
        ::mprotect(copy, m_mappedBytes, PROT_READ);
        copied = ::mremap(copy, m_mappedBytes, m_mappedBytes, MREMAP_MAYMOVE | MREMAP_FIXED,
                          m_data) != MAP_FAILED;
        if (!copied)
            ::munmap(copy, m_mappedBytes);
    }
    // Without memory for the copy the lease is given up all the same: the
    // other program would otherwise wait for the kernel's time limit and
    // then change the file under the mapping anyway. The bytes are then
    // lost as they change. Giving up a lease the kernel took back already
    // fails: the bytes copied are the file's, not necessarily the ones mapped.
    const bool heldBack = ::fcntl(m_fd, F_SETLEASE, F_UNLCK) == 0;
    ::close(m_fd);
    m_fd = -1;
    if (!copied)
        lost(0);
    else if (!heldBack)
        lost(inFile);
}

void LeasedMapping::lost(qsizetype kept)
{
    m_kept = m_lost ? qMin(m_kept, kept) : kept;
    m_lost = true;
    if (m_onLoss)
        m_onLoss();
}

std::optional<qsizetype> LeasedMapping::keptAfterLoss()
{
    const std::lock_guard lock(LeaseWatcher::instance().mutex());
    if (m_fd >= 0 && ::fcntl(m_fd, F_GETLEASE) != F_RDLCK)
        copyOut();
    const auto zeroed = qsizetype(qMin(ZeroedPages::firstZeroed(m_slot), std::size_t(m_size)));
    if (!m_lost && zeroed == m_size)
        return std::nullopt;
    return m_lost ? qMin(m_kept, zeroed) : zeroed;
}

void LeasedMapping::setOnLoss(std::function<void()> onLoss)
{
    const std::lock_guard lock(LeaseWatcher::instance().mutex());
    m_onLoss = std::move(onLoss);
    if (m_onLoss && (m_lost || ZeroedPages::firstZeroed(m_slot) < std::size_t(m_size)))
        m_onLoss();
}

std::unique_lock<std::mutex> LeasedMapping::holdLeaseBreaks()
{
    LeaseWatcher *watcher = LeaseWatcher::start();
    return watcher ? std::unique_lock(watcher->mutex()) : std::unique_lock<std::mutex>();
}

} // namespace textio
