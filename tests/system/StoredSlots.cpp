/*
 * Reads the day and year files the program stores and turns them into slot vectors that tests can
 * compare. ReadStoredFile decodes the header and slots, then attaches the marks from a companion
 * file if those belong to exactly these slot bytes; SampleSlots uses the marks to tell a stored
 * zero from an empty slot. The time helpers work in UTC throughout, so the folder names and slot
 * numbers they give agree with each other.
 */
#include "StoredSlots.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace tlnsys {

namespace {

// Little-endian. The top byte is widened to unsigned before its shift, as it could otherwise reach
// the sign bit of int. The caller must have checked that four bytes exist at this offset.
std::uint32_t U32At(const std::vector<unsigned char>& bytes, std::size_t at) {
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

// The date of the day or year folder a file lies in (YYYYMMDD or YYYY), an adapter's folder
// between them passed over; 0 in any other folder.
std::uint32_t FolderDate(const fs::path& file) {
    fs::path folder = file.parent_path();
    // Two levels at most: for 20260615/adapter/x.TLN the first name has no date form and the
    // second gives 20260615.
    for (int up = 0; up < 2 && !folder.empty(); ++up, folder = folder.parent_path()) {
        const std::string name = folder.filename().string();
        if ((name.size() == 8 || name.size() == 4) && name.find_first_not_of("0123456789") == std::string::npos)
            return static_cast<std::uint32_t>(std::stoul(name));
    }
    return 0;
}

// The marks of the slots (bytes: the file's slots) from the marks file beside path; empty when
// there is none that counts for them.
std::vector<bool> ReadMarks(const std::string& path, const unsigned char* slots, int slotCount, int slotBytes) {
    constexpr std::size_t kHead = 16;
    constexpr std::size_t kHashBytes = 8;
    std::ifstream in(path.substr(0, path.size() - 4) + ".TLM", std::ios::binary);
    const std::vector<unsigned char> file((std::istreambuf_iterator<char>(in)), {});
    // A generation is a hash and one bit per slot, rounded up to whole bytes: 8640 slots take 8 +
    // 1080 = 1088 bytes, so the file has 1104 bytes with one generation or 2192 with two.
    const std::size_t generation = kHashBytes + (static_cast<std::size_t>(slotCount) + 7) / 8;
    // The size test comes first because the header reads after it rely on those bytes being there.
    if ((file.size() != kHead + generation && file.size() != kHead + 2 * generation) ||
        std::string(file.begin(), file.begin() + 4) != "TLNM" || U32At(file, 4) != static_cast<unsigned>(slotCount) ||
        U32At(file, 8) != static_cast<unsigned>(slotBytes) || U32At(file, 12) != FolderDate(path))
        return {};
    // The hash covers the raw slot bytes, so marks written for other slot contents are not applied
    // to these.
    std::uint64_t hash = 0xcbf29ce484222325ull; // FNV-1a
    for (std::size_t i = 0; i < static_cast<std::size_t>(slotCount * slotBytes); ++i) {
        hash ^= slots[i];
        hash *= 0x100000001b3ull;
    }
    for (std::size_t at = kHead; at < file.size(); at += generation) {
        std::uint64_t stored = 0;
        for (int b = 7; b >= 0; --b)
            stored = stored << 8 | file[at + static_cast<std::size_t>(b)];
        if (stored != hash)
            continue;
        std::vector<bool> marks(static_cast<std::size_t>(slotCount));
        // Lowest bit first: slot 10 is bit 2 of byte 1.
        for (std::size_t i = 0; i < marks.size(); ++i)
            marks[i] = (file[at + kHashBytes + i / 8] >> (i % 8)) & 1;
        return marks;
    }
    return {};
}

} // namespace

// A zero stays a sample only where its mark is set. Without marks, every zero becomes kEmptySlot.
std::vector<int> SampleSlots(const SStoredFile& file) {
    std::vector<int> samples = file.slots;
    for (std::size_t i = 0; i < samples.size(); ++i)
        if (samples[i] == 0 && !(i < file.marks.size() && file.marks[i]))
            samples[i] = kEmptySlot;
    return samples;
}

std::optional<SStoredFile> ReadStoredFile(const std::string& path, int slotCount, int slotBytes) {
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), {});
    if (!in.eof() && !in)
        return std::nullopt;
    // Only the exact size passes, which keeps all the fixed offsets below in range.
    if (bytes.size() != static_cast<std::size_t>(kHeaderBytes + slotBytes * slotCount))
        return std::nullopt;
    SStoredFile f;
    for (int i = 0; i < 32 && bytes[static_cast<std::size_t>(i)]; ++i)
        f.name += static_cast<char>(bytes[static_cast<std::size_t>(i)]);
    f.range = bytes[104] | bytes[105] << 8 | bytes[106] << 16 | static_cast<unsigned>(bytes[107]) << 24;
    f.slots.resize(static_cast<std::size_t>(slotCount));
    for (int i = 0; i < slotCount; ++i) {
        const std::size_t at = static_cast<std::size_t>(kHeaderBytes + slotBytes * i);
        // Two-byte slots are sign-extended through int16_t, so FF FF reads as -1, not 65535.
        const std::uint32_t low = bytes[at] | bytes[at + 1] << 8;
        f.slots[static_cast<std::size_t>(i)] =
            slotBytes == 4 ? static_cast<std::int32_t>(low | bytes[at + 2] << 16 | std::uint32_t{bytes[at + 3]} << 24)
                           : static_cast<std::int16_t>(low);
    }
    f.marks = ReadMarks(path, bytes.data() + kHeaderBytes, slotCount, slotBytes);
    return f;
}

// Gives the first match in directory order, or an empty string if nothing matches or the folder
// can't be read. The underscore after the id rules out longer ids that begin the same.
std::string FindRowFile(const std::string& folder, const std::string& romId) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (it->is_regular_file() && name.rfind(romId + "_", 0) == 0 && name.ends_with(".TLN"))
            return it->path().string(); // the day file, not the marks file beside it
    }
    return {};
}

namespace {

std::tm Utc(std::time_t t) {
    std::tm u{};
    gmtime_r(&t, &u);
    return u;
}

} // namespace

std::string UtcDayFolder(std::time_t t) {
    const std::tm u = Utc(t);
    char text[40];
    std::snprintf(text, sizeof text, "%04d%02d%02d", u.tm_year + 1900, u.tm_mon + 1, u.tm_mday);
    return text;
}

std::string UtcYearFolder(std::time_t t) {
    return UtcDayFolder(t).substr(0, 4);
}

// Ten-second slots from 0 to 8639: 10:00:00 is 36000 s, slot 3600.
int DaySlotOf(std::time_t t) {
    const std::tm u = Utc(t);
    return (u.tm_hour * 3600 + u.tm_min * 60 + u.tm_sec) / 10;
}

// Hourly slots counted from 1 January: 15 June 2026, 10:00 is 24 * 165 + 10 = 3970.
int YearSlotOf(std::time_t t) {
    const std::tm u = Utc(t);
    return u.tm_hour + 24 * u.tm_yday;
}

// Sixteenths of a degree, shifted by 880 so that -55 °C lands on 0: 23.0 gives 368 + 880 = 1248.
int TemperatureSlot(double celsius) {
    return static_cast<int>(std::lround(celsius * 16)) + 880;
}

// Covers [first, end), which must lie inside slots. Zeros don't weigh in: 0, 1248, 1251 gives 2499
// / 2, rounded to 1250. With nothing filled the result is 0.
int MeanOfFilled(const std::vector<int>& slots, int first, int end) {
    long long sum = 0;
    int n = 0;
    for (int i = first; i < end; ++i)
        if (slots[static_cast<std::size_t>(i)] != 0) {
            sum += slots[static_cast<std::size_t>(i)];
            ++n;
        }
    return n ? static_cast<int>(std::lround(double(sum) / n)) : 0;
}

bool SlotsMatch(const std::vector<int>& stored, const std::vector<int>& expected) {
    return SlotDifferences(stored, expected).empty();
}

std::string SlotDifferences(const std::vector<int>& stored, const std::vector<int>& expected) {
    std::string out;
    int differing = 0;
    for (std::size_t i = 0; i < stored.size() || i < expected.size(); ++i) {
        const int have = i < stored.size() ? stored[i] : 0;
        const int want = i < expected.size() ? expected[i] : 0;
        // A slot past the end of either vector counts as 0, so kAnySlot accepts any stored value
        // but not a slot that stored lacks.
        if (have == want || (want == kAnySlot && i < stored.size()))
            continue;
        const auto text = [](int v) { return v == kEmptySlot ? std::string("empty") : std::to_string(v); };
        // Differences beyond the eighth are only counted, which keeps a failure message short.
        if (++differing <= 8)
            out += "\n  slot " + std::to_string(i) + ": " + text(have) + ", expected " + text(want);
    }
    if (differing > 8)
        out += "\n  ... and " + std::to_string(differing - 8) + " more";
    return out;
}

} // namespace tlnsys
