#pragma once
// The file writes of the measurement store that the day files and the hand-over of a store's
// memory share: folders, whole day images, single hourly values of year files, and the marks
// files beside both.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <sys/types.h>
#include <vector>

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
// Opens a day file for reading. Only a regular file counts: the open does not block (a FIFO or
// device named like a day file would stall the UI thread), and anything else is closed again
// (-1, errno EINVAL).
int OpenDayFileForRead(const std::string& path);
// Whether the name is made of digits only (a folder of a day's files, "20260302").
bool IsDigits(const std::string& name);
// A whole day-file image, replaced at once and flushed with its folder entry, its time stamp of
// the program's clock, its marks file written before it (PrepareMarksFile). Every whole image a
// store writes (its own, a hand-over, a take-over at start-up) goes through here. On failure
// errno tells why, and a given why gets the text of NoteNotWritten. A marks file that could not
// be written leaves the day reading as its values show it; only one that stays and would count
// wrongly for the new image keeps the day file from being written (a failure).
bool WriteDayImage(const std::string& path, const void* image, std::size_t size, const CSampleMarks* pMarks,
                   std::string* why = nullptr);

// The marks file beside a day or year file ("<ID text>.TLM" beside "<ID text>.TLN") keeps which
// of its slots hold a sample, which the file cannot show where a sample is 0 (a zero reading, an
// hour whose mean is 0). Its layout, little-endian:
//   0  "TLNM"
//   4  u32 slot count (8640 or 8784)
//   8  u32 slot width (2 or 4)
//  12  u32 the date of the folder the file lies in: YYYYMMDD of a day folder, YYYY of a year
//      folder (an adapter's folder between them passed over), 0 in any other folder
//  16  one or two generations, each a u64 FNV-1a hash of the file's slots followed by one bit a
//      slot (bit i % 8 of byte i / 8): the marks of the file holding exactly those slots. The
//      first is that of the write that made the marks file, the second, where there is one, that
//      of the file as it was before that write.
// The marks file is written (flushed to the disk) before the data file it describes, with both
// generations, so whatever a kill, a power cut or a failed write leaves behind, the file on the
// disk finds its own marks: the marks count only for a data file whose slots have a generation's
// hash, in the folder of the date the marks were written for (a recycled day folder's marks are
// another day's). It is kept only while it tells more than the values (a marked slot is 0), and
// removed otherwise.
std::string MarksFilePath(const std::string& dataFile);
bool IsMarksFileName(const std::string& name);
// The date the marks of a data file are written for (the layout's date field).
std::uint32_t MarksDateOf(const std::string& dataFile);
// The hash of a generation: of the nBytes bytes of the slots.
std::uint64_t SlotsHash(const std::uint8_t* pSlots, std::size_t nBytes);
// Before a write of the data file: the marks file for the slots the file is about to hold
// (pNewMarks; null: the slots that are not 0) and for the slots it holds now (pOldSlots, null
// when there is no whole file; their marks are read from the marks file as it is), or none where
// the values tell it all. Where it can be neither written nor removed (a full disk leaves none
// behind), the one that stays must give the new slots no other marks: false when it would, and
// the data file is not to be written then.
bool PrepareMarksFile(const std::string& dataFile, int nSlotCount, int nSlotWidth, const std::uint8_t* pNewSlots,
                      const CSampleMarks* pNewMarks, const std::uint8_t* pOldSlots);
// The marks of the data file whose nSlotCount slots of nSlotWidth bytes are pSlots; false when it
// has no marks file, or none written with those slots for the date of its folder.
bool ReadMarksFile(const std::string& dataFile, const std::uint8_t* pSlots, int nSlotCount, int nSlotWidth,
                   CSampleMarks& marks);
// Removes the marks file of the data file (none there is no failure); false on a failure.
bool RemoveMarksFile(const std::string& dataFile);
// "<path> not written: <the system's reason>" ("no file name" for an empty path), appended to why
// after a "; " when it holds a text already.
void NoteNotWritten(std::string& why, const std::string& path, int err);
// The size of a whole year file of that slot width.
off_t YearFileSize(int nSlotWidth);
// What a day or year file's name stands for, by its size against the whole size of its slots:
enum class EStoreFileKind {
    Whole,
    Torn,        // missing, or shorter than its header: a creation cut short, no slot in it
    Short,       // cut short after its header: its whole slots lie where they belong
    OtherLayout, // longer than a whole file, or the whole file of the other slot width
};
// The kind of a file of that size for nSlotCount slots of nSlotWidth bytes. The width is the
// row's, from its ID as the store sets it (GetSlotWidthForId); the header's measuring range says
// nothing of it (the memory rows keep 2-byte slots with a range of millions of KB). A file shorter
// than a whole one is cut short, whatever width it could be of: only the whole size of the other
// width, or a size above the whole one, is another layout.
EStoreFileKind KindOfStoreFile(off_t size, int nSlotCount, int nSlotWidth);
// A day or year file as found under its name, judged by KindOfStoreFile.
struct SStoreFile {
    bool bFound = false; // something stands under the name
    off_t nSize = 0;
    std::time_t tWritten = 0; // its last write
    EStoreFileKind eKind = EStoreFileKind::Torn;
    // Whole or Short: the whole image, of the header and the whole slots the file holds (a part of
    // a slot at its end is none), the rest empty; nKept of its bytes are the file's. Else empty.
    std::vector<std::uint8_t> image;
    std::size_t nKept = 0;
};
// Reads the file at path for nSlotCount slots of nSlotWidth bytes. A missing file is found Torn.
// False (errno) when what stands under the name is no regular file, or could not be read; the
// fields say what was found. The open does not block (a FIFO named like a store file would stall
// the thread).
bool ReadStoreFile(const std::string& path, int nSlotCount, int nSlotWidth, SStoreFile& file);
// Moves a day or year file of another layout to "<name>_Backup_YYYYMMDD" beside it (the date of
// the program's clock, "_<n>" added where that name is taken), its marks file with it under the
// same ending, and writes an error line to the event log. Its bytes are no slots of this file's
// layout, and nothing is written over them. The marks stay with the file: a marks file that cannot
// be moved is copied, and where neither works the file is moved back. False (errno) when the file
// is not set aside.
bool SetStoreFileAside(const std::string& path, off_t size, off_t nWholeSize, bool bYear);

// A year file of any size other than its whole one is taken by one rule, whichever write meets
// it first: a missing one, or one shorter than its header (a creation cut short), is made whole
// with empty hours; one cut short after its header (written hour by hour by an earlier version, a
// copy cut short) is made whole with every whole hour it holds; one of another layout (longer
// than a whole file, or the whole file of the other slot width, KindOfStoreFile) is set aside beside it as
// "<name>_Backup_YYYYMMDD" (SetStoreFileAside), and made anew. No file is written over
// hours it holds, and a file made whole is written whole under a temporary name and renamed.
// The header is written unless it was never filled (SStorageHeader::dwRange 0) and the file's is.
//
// One hourly value of a year file, with its header, and in its marks file whether the hour held
// a sample (bSample: a mean of 0 is a mean).
bool WriteYearSlot(const std::string& path, const void* header, int nIndex, int nSlotWidth, std::int32_t value,
                   bool bSample);
// A year file made whole with the header, its hours kept. False on a failure.
bool MakeYearFileWhole(const std::string& path, const void* header, int nSlotWidth);
// Hourly means for the year file, each written where the file holds no mean yet (an hour that
// is 0 and not marked); a mean that stands is kept, but for one that bReplaces names (its slot
// holds nStanding, the slot bits of a clean stop's mean made of fewer samples, StopMeans.h).
// Each one holds a sample (it is marked). The file is made whole by the one rule first. False on
// a failure.
struct SYearHour {
    int nIndex;
    std::int32_t nValue;
    bool bReplaces = false;
    std::uint32_t nStanding = 0;
};
bool WriteLackingYearHours(const std::string& path, const void* header, int nSlotWidth,
                           const std::vector<SYearHour>& hours);

} // namespace storefiles
