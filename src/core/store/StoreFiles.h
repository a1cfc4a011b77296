#pragma once
// The file writes of the measurement store that the day files and the hand-over of a store's
// memory share: folders, whole day images and single hourly values of year files.

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

#include "core/store/SampleMarks.h"

namespace storefiles {

// Makes the folder and its parents; true when it is there (pCreated: it was made now).
bool MakeDir(const std::string& path, bool* pCreated = nullptr);
bool Exists(const std::string& path);
// Writes all n bytes at the offset, again after an interruption; false on any failure.
bool PWriteAll(int fd, const void* p, std::size_t n, off_t offset);
// Reads up to n bytes, again after an interruption: the bytes read (fewer at the end of the file
// or on a failure).
std::size_t ReadAll(int fd, void* p, std::size_t n);
// A whole day-file image, replaced at once and flushed with its folder entry, its time stamp of
// the program's clock, and after it the marks file of its slots (WriteMarksFile). Every whole
// image a store writes (its own, a hand-over, a take-over at start-up) goes through here. On
// failure of the day file errno tells why, and a given why gets the text of NoteNotWritten; the
// marks file is no part of the result (without it the day reads as a file alone shows it).
bool WriteDayImage(const std::string& path, const void* image, std::size_t size, const CSampleMarks* pMarks,
                   std::string* why = nullptr);

// The marks file beside a day file ("<ID text>.TLM" beside "<ID text>.TLN") keeps the day's sample
// marks, which the day file cannot show where a sample is 0 (a zero reading of a series whose
// zero is a value). Its layout, little-endian: "TLNM", the slot count and slot width (u32 each),
// 0 (u32), a 64-bit FNV-1a hash of the day file's slots it was written with, then one bit a slot
// (bit i % 8 of byte i / 8). It is written only while it tells more than the values (a marked
// slot is 0) and removed otherwise, and read only where its hash is that of the day file's slots:
// a day file put back, changed or written without it reads as the file alone shows it.
std::string MarksFilePath(const std::string& dayFile);
bool IsMarksFileName(const std::string& name);
// Writes (or removes) the marks file of the day image; false when that failed.
bool WriteMarksFile(const std::string& dayFile, const std::uint8_t* pImage, std::size_t size,
                    const CSampleMarks& marks);
// The marks of the day file whose nSlotCount slots of nSlotWidth bytes are pSlots; false when
// it has no marks file or its marks file is of other slots.
bool ReadMarksFile(const std::string& dayFile, const std::uint8_t* pSlots, int nSlotCount, int nSlotWidth,
                   CSampleMarks& marks);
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
