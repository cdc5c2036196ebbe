#pragma once

#include <QFile>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <unistd.h>

// Holds up the first read of one file until released, and tells which
// thread made it: a test sees whether a read happens off the thread that
// runs the window, and can change things while it is under way. A read on
// the test's own thread is let through after a few seconds, so a test of a
// program that reads there fails instead of hanging. Takes root (fanotify).
class ReadGate
{
public:
    ReadGate() = default;
    ReadGate(const ReadGate &) = delete;
    ReadGate &operator=(const ReadGate &) = delete;
    ~ReadGate()
    {
        release();
        m_stop = true;
        if (m_answerer.joinable())
            m_answerer.join();
        if (m_fd >= 0)
            ::close(m_fd);
    }

    // Starts holding up reads of the file at path (the file itself: it may
    // be renamed after). False where this system allows no such watch.
    bool watch(const QString &path)
    {
        m_fd = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_REPORT_TID, O_RDONLY);
        if (m_fd < 0 || ::fanotify_mark(m_fd, FAN_MARK_ADD, FAN_ACCESS_PERM, AT_FDCWD,
                                        QFile::encodeName(path).constData()) != 0)
            return false;
        m_answerer = std::thread([this] { answer(); });
        return true;
    }

    // The thread that made the first read (0: none yet).
    pid_t readBy() const { return m_readBy; }

    // Lets the held read, and every one after it, through.
    void release()
    {
        {
            std::lock_guard lock(m_mutex);
            m_released = true;
        }
        m_wake.notify_all();
    }

private:
    void answer()
    {
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            alignas(fanotify_event_metadata) char buffer[4096];
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            auto *event = reinterpret_cast<fanotify_event_metadata *>(buffer);
            for (ssize_t left = n; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
                if (event->fd < 0)
                    continue;
                if (m_readBy == 0) {
                    m_readBy = event->pid;
                    std::unique_lock lock(m_mutex);
                    m_wake.wait_for(lock, std::chrono::seconds(3), [this] { return m_released; });
                }
                const fanotify_response allow{event->fd, FAN_ALLOW};
                if (::write(m_fd, &allow, sizeof allow) != ssize_t(sizeof allow))
                    m_stop = true; // the read goes through once the group is closed
                ::close(event->fd);
            }
        }
    }

    int m_fd = -1;
    std::atomic<pid_t> m_readBy{0};
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_released = false;
    std::thread m_answerer;
};
