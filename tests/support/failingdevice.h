#pragma once

#include <QIODevice>

// A write-only device that takes `capacity` bytes and refuses everything after
// them, as a disk that fills up part way through a save.
class FailingDevice final : public QIODevice
{
public:
    explicit FailingDevice(qint64 capacity) : m_capacity(capacity) { open(QIODevice::WriteOnly); }

    qint64 written = 0;

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *, qint64 length) override
    {
        if (written + length > m_capacity)
            return -1;
        written += length;
        return length;
    }

private:
    qint64 m_capacity;
};
