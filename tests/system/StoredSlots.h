#pragma once
// Day and year files read back as a user's own tool would, from the documented layout and not
// through the program's store: a 160-byte header (name, group, location and unit texts, then the
// row's numbers; the measuring range at byte 104 is 0 only in a header never filled), then 8640
// ten-second slots (a day file) or 8784 hourly slots (a year file, index hour + 24 x day of the
// year), two bytes each, little-endian. A temperature slot is signed: 16 x °C + 880, 0 = empty.
// A slot that holds a sample of 0 is marked in the marks file beside the file ("<name>.TLM": the
// magic "TLNM", slot count, slot width, the date of the folder, then one or two generations of a
// 64-bit FNV-1a hash of the file's slots and a bit a slot), which counts only for the slots whose
// hash one of its generations carries and in the folder of its date.

#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace tlnsys {

inline constexpr int kHeaderBytes = 160;
inline constexpr int kDaySlots = 8640;
inline constexpr int kYearSlots = 8784;

struct SStoredFile {
    std::string name;        // the row's name in the header (up to 32 characters)
    unsigned range = 0;      // the measuring range; 0: the header was never filled
    std::vector<int> slots;  // signed values of the slot width
    std::vector<bool> marks; // the marks file's bit of each slot; empty without one that counts
};

// A slot that holds no sample: 0 and not marked.
inline constexpr int kEmptySlot = -2000000;
// The slots as samples: the value of a slot that holds one (a marked 0 too), kEmptySlot where
// none is.
std::vector<int> SampleSlots(const SStoredFile& file);

// The file read whole, with the marks file beside it; nothing when it is missing or not of the
// size its slot count gives. The rows of a position's longitude and latitude have four-byte slots
// (signed, little-endian).
std::optional<SStoredFile> ReadStoredFile(const std::string& path, int slotCount, int slotBytes = 2);

// The path of the file of a row below a day or year folder ("<data>/Data/20260630"), found by
// the row's ROM id with or without the adapter's folder between; "" when there is none.
std::string FindRowFile(const std::string& folder, const std::string& romId);

// "YYYYMMDD" and "YYYY" of a UTC time (the system tests run the program with TZ=UTC).
std::string UtcDayFolder(std::time_t t);
std::string UtcYearFolder(std::time_t t);

// The slot of a UTC time of day (10 s each) and the year slot of its hour.
int DaySlotOf(std::time_t t);
int YearSlotOf(std::time_t t);

// A temperature as a thermometer slot holds it (16 x °C + 880).
int TemperatureSlot(double celsius);

// The mean of the filled slots first..end-1 as the store takes an hour's mean (rounded, empty
// slots left out); 0 when none is filled.
int MeanOfFilled(const std::vector<int>& slots, int first, int end);

// An expected slot that is not checked (any value or none).
inline constexpr int kAnySlot = -1000000;
// Whether the stored slots are the expected ones (kAnySlot matches anything).
bool SlotsMatch(const std::vector<int>& stored, const std::vector<int>& expected);
// The slots that differ from what was expected, for a failure message: the first few, one a
// line ("slot i: stored, expected e"), and how many more.
std::string SlotDifferences(const std::vector<int>& stored, const std::vector<int>& expected);

} // namespace tlnsys
