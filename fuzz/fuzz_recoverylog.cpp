// Any bytes as a recovery log: reading never crashes, and a log cut short
// gives back no more than what the whole gives: nothing is ever read past
// the place where the bytes end or break. Without a snapshot (which stands
// for every change before it) the changes of the cut are the first of the
// whole's.
#include "journal/recoverylog.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QByteArrayView half = bytes.first(bytes.size() / 2);
    const journal::RecoveredChanges whole = journal::readRecoveryLog(bytes);
    const journal::RecoveredChanges cut = journal::readRecoveryLog(half);
    if (cut.wholeBytes > half.size() || cut.wholeBytes > whole.wholeBytes)
        std::abort();
    if (whole.snapshot)
        return 0;
    if (cut.changes.size() > whole.changes.size())
        std::abort();
    for (size_t i = 0; i < cut.changes.size(); ++i) {
        const auto &a = cut.changes[i].edit;
        const auto &b = whole.changes[i].edit;
        if (a.pos != b.pos || a.removed != b.removed || a.inserted != b.inserted)
            std::abort();
    }
    return 0;
}
