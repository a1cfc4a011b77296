#pragma once
// The file writes of the measurement store that the day files and the hand-over of a store's
// memory share: folders, whole day images and single hourly values of year files.

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

namespace storefiles {

// Makes the folder and its parents; true when it is there (pCreated: it was made now).
bool MakeDir(const std::string& path, bool* pCreated = nullptr);
bool Exists(const std::string& path);
// Writes all n bytes at the offset, again after an interruption; false on any failure.
bool PWriteAll(int fd, const void* p, std::size_t n, off_t offset);
// A whole day-file image, replaced at once and flushed with its folder entry, its time stamp of
// the program's clock. Every whole image a store writes (its own, a hand-over, a take-over at
// start-up) goes through here. On failure errno tells why, and a given why gets the text of
// NoteNotWritten.
bool WriteDayImage(const std::string& path, const void* image, std::size_t size, std::string* why = nullptr);
// "<path> not written: <the system's reason>" ("no file name" for an empty path), appended to why
// after a "; " when it holds a text already.
void NoteNotWritten(std::string& why, const std::string& path, int err);
// The size of a whole year file of that slot width.
off_t YearFileSize(int nSlotWidth);
// A whole year file: the header, the given hourly value, every other hour empty.
bool CreateWholeYearFile(const std::string& path, const void* header, int nIndex, int nSlotWidth, std::int32_t value);
// The header and one hourly value of a year file, made whole when it is missing or cut short.
bool WriteYearSlot(const std::string& path, const void* header, int nIndex, int nSlotWidth, std::int32_t value);

} // namespace storefiles
