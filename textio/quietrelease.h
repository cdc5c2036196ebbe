#pragma once

#include <QByteArray>
#include <QString>

namespace textio
{

// Frees a large buffer without pausing other threads. Unmapping memory
// holds the process's address space for every page at once (10-25 ms for
// 100 MB), and a thread that needs fresh memory meanwhile (the window,
// painting) waits for it. Here the pages go back to the system a slice at
// a time first, which only shares the address space, so the final free has
// nothing left to give back. A buffer another copy still shares, or a
// small one, is simply let go.
void releaseQuietly(QByteArray &bytes);
void releaseQuietly(QString &text);

} // namespace textio
