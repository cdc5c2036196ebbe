// Any bytes as a recovery log: reading never crashes, and a log cut short
// gives back a prefix of what the whole gives: nothing is ever applied past
// the place where the bytes end or break.
#include "journal/recoverylog.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const journal::RecoveredChanges whole = journal::readRecoveryLog(bytes);
    const journal::RecoveredChanges cut = journal::readRecoveryLog(bytes.first(bytes.size() / 2));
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
