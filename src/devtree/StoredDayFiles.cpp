/*
 * Judges one day file without changing it: CheckDayFile reads the header first, then compares the
 * file's size with what the slot width needs. IsStoredHeaderUsable repeats that disk check on each
 * call that gets past its own tests.
 */
#include "devtree/StoredDayFiles.h"

#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/store/Storage.h"

namespace {

bool FiniteNumbers(const SStorageHeader& h) {
    for (const double d : {h.dScaleStart, h.dScaleEnd, h.dZeroPoint, h.dEndValue, h.dLowerLimit, h.dUpperLimit})
        if (!std::isfinite(d))
            return false;
    return true;
}

} // namespace

EDayFileState CheckDayFile(const std::string& path, int slotWidth) {
    // O_NONBLOCK keeps the open of a named pipe without a writer from waiting; fstat then rejects
    // what is not a regular file.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return DAYFILE_UNREADABLE;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return DAYFILE_UNREADABLE;
    }
    SStorageHeader h{};
    std::size_t done = 0;
    auto* p = reinterpret_cast<unsigned char*>(&h);
    // read may deliver less than asked, so the parts are added up.
    while (done < sizeof h) {
        const ssize_t n = read(fd, p + done, sizeof h - done);
        if (n < 0) {
            close(fd);
            return DAYFILE_UNREADABLE;
        }
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    close(fd);
    if (done < sizeof h)
        return DAYFILE_NO_HEADER;
    if (!FiniteNumbers(h))
        return DAYFILE_BAD_HEADER;
    // Width 4 needs 160 + 8640 * 4 = 34720 bytes, any other width 17440; a longer file still
    // passes.
    const long long full = STORE_HEADER_SIZE + static_cast<long long>(STORE_DAY_SLOTS) * (slotWidth == 4 ? 4 : 2);
    return st.st_size < full ? DAYFILE_SHORT : DAYFILE_OK;
}

bool IsStoredHeaderUsable(const CStorage& store) {
    const std::string& path = store.GetDayFileName();
    if (path.empty() || !store.GetHeader())
        return false;
    const EDayFileState state = CheckDayFile(path, store.GetSlotWidth());
    return state == DAYFILE_OK || state == DAYFILE_SHORT;
}
