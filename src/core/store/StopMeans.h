#pragma once
// The hour means a clean stop wrote into a year file, and of how many samples each was made. A
// stop inside an hour writes the mean of the hour's samples so far; a later run of the same hour
// that ends without a stop of its own (a kill, a power cut) leaves more samples of it in the day
// file, and the next start's hand-over of earlier hours replaces the stop's mean by the mean of
// them all. The year file cannot tell such a mean from a full hour's (which is never replaced),
// so the stop notes it beside the year file, in "<ID text>.TLP", little-endian:
//   0  "TLNP"
//   4  u32 number of entries
//   8  per entry: u32 index of the hour in the year file, u32 the slot as written (the mean in
//      the file's slot width), u32 the number of samples it was made of
// An entry counts only while the year file's slot holds a mean of that value: a later hour
// change writes the full hour's mean over it, and a year file made anew holds none. Earlier
// versions and other readers of the year file know nothing of this file and need nothing of it.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace storefiles {

struct SStopMean {
    int nIndex;
    std::uint32_t nSlot; // the year slot's bytes as written (2-byte slots: the low 16 bits)
    std::uint32_t nSamples;
};

std::string StopMeansFilePath(const std::string& yearFile);
// The entries of the year file's record; none where there is no record or it is unreadable.
std::vector<SStopMean> ReadStopMeans(const std::string& yearFile);
// The entries given replace those of the same index; false on a failure (errno).
bool NoteStopMeans(const std::string& yearFile, const std::vector<SStopMean>& means);
// The slot bits of a mean as a year file of that width holds it.
std::uint32_t YearSlotBits(std::int32_t value, int nSlotWidth);

// Held by every write of a year file that is not made on the stores' writer thread in a store's
// own order (a store's own writes at its open and close, the hand-over of earlier hours, which
// runs in the background of the writer thread and may outlive its store). Never held while
// waiting for the writer thread.
std::mutex& YearFileWriteLock();

} // namespace storefiles
