// The year file: where each hour's mean lies, and a year file of another size than its whole one.
// A file of another size is met when the store opens with its header, at its first sample, at an
// hour change and when it closes: every one of them does the same. A file cut short (by an
// earlier version that wrote hour by hour, a copy cut short) keeps its hours and is made whole; a
// file of another layout is set aside under another name with a line in the event log, and a
// whole file is made in its place. No empty file is written over hours.

#include "StoreFixture.h"

#include "core/logfiles/Log.h"
#include "core/store/StoreWriter.h"

using namespace storetest;
namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kFileRange = 500;   // the header an earlier run wrote
constexpr std::uint32_t kStoreRange = 1000; // the header the row gives

std::uint32_t HeaderRange(const std::vector<std::uint8_t>& image) {
    std::uint32_t range = 0;
    if (image.size() >= 108)
        std::memcpy(&range, image.data() + 104, 4);
    return range;
}

std::int32_t SlotOf(const std::vector<std::uint8_t>& image, int width, int i) {
    if (width == 4) {
        std::int32_t v;
        std::memcpy(&v, image.data() + 160 + 4 * i, 4);
        return v;
    }
    return Slot16(image, i);
}

// A file of size bytes with a filled header (of that range): the whole slots of that width it
// holds are empty but for the hours given, and a part of a slot at its end is not.
std::vector<std::uint8_t> OddFile(std::size_t size, int width, const std::vector<std::pair<int, int>>& hours,
                                  std::uint32_t range = kFileRange) {
    std::vector<std::uint8_t> bytes(size, 0x5A);
    std::memset(bytes.data(), 0, std::min<std::size_t>(size, 160));
    if (size >= 108)
        std::memcpy(bytes.data() + 104, &range, 4);
    for (std::size_t at = 160; at + static_cast<std::size_t>(width) <= size; at += static_cast<std::size_t>(width))
        std::memset(bytes.data() + at, 0, static_cast<std::size_t>(width));
    for (auto [i, v] : hours)
        if (160 + static_cast<std::size_t>((i + 1) * width) <= size)
            std::memcpy(bytes.data() + 160 + i * width, &v, static_cast<std::size_t>(width));
    return bytes;
}

// The files beside the year file that hold what was set aside.
std::vector<std::string> SetAside(const std::string& yearFile) {
    std::vector<std::string> out;
    const std::string name = fs::path(yearFile).filename().string();
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(fs::path(yearFile).parent_path(), ec)) {
        const std::string n = e.path().filename().string();
        if (n != name && n.rfind(name, 0) == 0)
            out.push_back(e.path().string());
    }
    return out;
}

enum class EMoment { Open, FirstSample, Hour, Close };

// The file's slot width is the row's (its ID's family code), whatever its header's measuring range
// says: the memory and page-file rows keep 2-byte hours with a range of the total in KB, far above
// what 2 bytes hold. Only the whole file of the other width, or one longer than a whole file, is
// of another layout; a shorter one is cut short.
TEST_F(StoreTest, AYearFileOfAnotherSizeKeepsItsHoursOrIsSetAside) {
    const std::size_t whole2 = 160u + STORE_YEAR_SLOTS * 2;
    const std::size_t whole4 = 160u + STORE_YEAR_SLOTS * 4;
    constexpr std::uint32_t kMemoryRange = 24682076; // the memory row's: the total in KB
    constexpr std::uint32_t kLongitudeRange = 36000000;
    struct Case {
        const char* what;
        int width;           // of the store's slots
        std::size_t size;    // of the file found
        std::uint32_t range; // in its header
        bool bKept;          // its hours kept in place; else set aside
        int lastKept;        // the last hour it holds whole
    };
    const Case cases[] = {
        {"written hour by hour up to hour 400 (an earlier version)", 2, 160 + 2 * 401, kFileRange, true, 400},
        {"cut short inside an hour", 2, 160 + 2 * 401 + 1, kFileRange, true, 400},
        {"without the last day of a leap year", 2, 160 + 2 * 8760, kFileRange, true, 8759},
        {"the memory row's, cut short after hour 4000", 2, 160 + 2 * 4001, kMemoryRange, true, 4000},
        {"the whole file of 4-byte hours", 2, whole4, kFileRange, false, 0},
        {"the whole file of 4-byte hours, a range above 2 bytes", 2, whole4, kMemoryRange, false, 0},
        {"longer than a whole file", 2, whole2 + 100, kMemoryRange, false, 0},
        {"the whole file of 2-byte hours, for 4-byte hours", 4, whole2, kFileRange, false, 0},
        {"the whole size of 2-byte hours, a longitude's range, for 4-byte hours", 4, whole2, kLongitudeRange, false, 0},
        {"4-byte hours up to hour 400", 4, 160 + 4 * 401, kLongitudeRange, true, 400},
        {"4-byte hours up to hour 400, a range 2 bytes hold", 4, 160 + 4 * 401, kFileRange, true, 400},
        {"longer than a whole file of 4-byte hours", 4, whole4 + 2, kLongitudeRange, false, 0},
    };
    const std::time_t t = Local(2026, 6, 15, 10, 0, 0);
    const int hourIndex = 11 + 24 * DayOfYear(t); // where the mean of 10:00-11:00 lies
    int n = 0;
    auto run = [&](const Case& c, EMoment moment) {
        char idText[32];
        std::snprintf(idText, sizeof idText, "0000000000%02X%s_0", ++n, c.width == 4 ? "F0" : "26");
        const int type = c.width == 4 ? 0xF0 : 0x26;
        gTVS.nGpsDevices = c.width == 4 ? 1 : 0; // a position store records with a receiver
        const std::string id = Id(idText);
        const std::string year = Data() + "2026/" + id + ".TLN";
        const auto odd = OddFile(c.size, c.width, {{100, 77}, {c.lastKept, 55}}, c.range);
        m_clock.Set(t);

        auto store = std::make_unique<CStorage>(nullptr, nullptr, id.c_str(), STORE_DAY_SLOTS, type, 0, 0, 1);
        ASSERT_TRUE(store->IsOwner());
        if (moment == EMoment::Open) {
            // The rows built anew: the store's memory holds the header it was given.
            store->SetHeaderField(type, 0, 13, "1000");
            store.reset();
            FlushStoreWrites();
            WriteFile(year, odd, t);
            store = std::make_unique<CStorage>(nullptr, nullptr, id.c_str(), STORE_DAY_SLOTS, type, 0, 0, 1);
        } else if (moment == EMoment::Hour) {
            // A sample in the hour's last slot: a position's hour is its last slot.
            store->SetHeaderField(type, 0, 13, "1000");
            m_clock.Set(t + 3590);
            store->PutValue(SecondOfDay(t + 3590), 300);
            FlushStoreWrites();
            WriteFile(year, odd, t);
            m_clock.Set(t + 3600);
            store->PutValue(SecondOfDay(t + 3600), 9);
        } else {
            WriteFile(year, odd, t);
            store->SetHeaderField(type, 0, 13, "1000");
            if (moment == EMoment::FirstSample)
                store->PutValue(SecondOfDay(t), 300);
            else
                store.reset();
        }
        FlushStoreWrites();

        const auto bytes = ReadFile(year);
        ASSERT_EQ(bytes.size(), c.width == 4 ? whole4 : whole2) << "a whole year file";
        EXPECT_EQ(HeaderRange(bytes), kStoreRange) << "with the store's header";
        const std::string log = tlntest::ReadFile(CLog::LogFileName(m_clock.Now()));
        const auto aside = SetAside(year);
        if (c.bKept) {
            EXPECT_EQ(SlotOf(bytes, c.width, 100), 77) << "the hours it held";
            EXPECT_EQ(SlotOf(bytes, c.width, c.lastKept), 55) << "the hours it held";
            EXPECT_EQ(SlotOf(bytes, c.width, c.lastKept + 1), 0) << "no part of an hour";
            EXPECT_EQ(aside, std::vector<std::string>{});
        } else {
            int filled = 0;
            for (int i = 0; i < STORE_YEAR_SLOTS; ++i)
                filled += i != hourIndex && SlotOf(bytes, c.width, i) != 0;
            EXPECT_EQ(filled, 0) << "no bytes of another layout read as hours";
            ASSERT_EQ(aside.size(), 1u) << "set aside";
            EXPECT_EQ(ReadFile(aside[0]), odd) << "set aside as it was";
            EXPECT_NE(log.find(year), std::string::npos) << log;
            EXPECT_NE(log.find(aside[0]), std::string::npos) << log;
        }
        if (moment == EMoment::Hour) {
            EXPECT_EQ(SlotOf(bytes, c.width, hourIndex), 300) << "the hour's mean";
        }
        // The close writes the mean of the hour the store recorded in last, of its samples so
        // far; every other hour stays as it is.
        auto closed = bytes;
        if (moment == EMoment::FirstSample)
            std::memcpy(closed.data() + 160 + hourIndex * c.width, "\x2c\x01\0\0", static_cast<std::size_t>(c.width));
        else if (moment == EMoment::Hour)
            std::memcpy(closed.data() + 160 + (hourIndex + 1) * c.width, "\x09\0\0\0",
                        static_cast<std::size_t>(c.width));
        store.reset();
        FlushStoreWrites();
        EXPECT_EQ(ReadFile(year), closed) << "the store's close writes the mean of the hour so far";
    };
    for (const auto& c : cases) {
        for (const EMoment moment : {EMoment::Open, EMoment::FirstSample, EMoment::Hour, EMoment::Close}) {
            const char* when[] = {"when the store opens with its header", "at the first sample", "at the hour change",
                                  "when the store closes"};
            SCOPED_TRACE(std::string(c.what) + ", " + when[static_cast<int>(moment)]);
            run(c, moment);
        }
    }
}

// Each hour's mean lies at the index of the hour after it, of the same day (24 x the day of the
// year + the hour + 1; the mean of 23:00-24:00 at index 0 of that day), also when nothing was
// recorded for hours before the next sample came (a device that fell silent, over midnight too).
TEST_F(StoreTest, EachHoursMeanLiesAtTheIndexAfterItsHourOfTheSameDay) {
    struct SSample {
        int day, hour, value; // 30 minutes past the hour of that day of June 2026
    };
    struct Case {
        const char* what;
        std::vector<SSample> samples;
        std::vector<SSample> expected; // the day and hour of the index, the value there
    };
    const Case cases[] = {
        {"every hour", {{15, 10, 100}, {15, 11, 200}, {15, 12, 9}}, {{15, 11, 100}, {15, 12, 200}}},
        {"silent from 10:30 to 14:30",
         {{15, 10, 100}, {15, 14, 7}, {15, 15, 9}},
         {{15, 11, 100}, {15, 14, 0}, {15, 15, 7}}},
        {"silent from 22:30 to 02:30 of the next day",
         {{15, 1, 100}, {15, 2, 200}, {15, 22, 300}, {16, 2, 5}},
         {{15, 2, 100}, {15, 3, 200}, {15, 23, 300}, {16, 3, 0}}},
        {"23:00-24:00", {{15, 23, 300}, {16, 0, 5}, {16, 1, 6}}, {{15, 0, 300}, {16, 1, 5}}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string id = Id("00000000ABCD26_" + std::to_string(n++));
        auto at = [](const SSample& s) { return Local(2026, 6, s.day, s.hour, 30, 0); };
        m_clock.Set(at(c.samples.front()));
        CStorage store(nullptr, nullptr, id.c_str(), STORE_DAY_SLOTS, 0x26, 0, 0, 1);
        ASSERT_TRUE(store.SetHeaderField(0x26, 0, 13, "1000"));
        for (const SSample& s : c.samples) {
            m_clock.Set(at(s));
            store.PutValue(SecondOfDay(at(s)), s.value);
        }
        FlushStoreWrites();
        const auto year = ReadFile(Data() + "2026/" + id + ".TLN");
        ASSERT_EQ(year.size(), 160u + STORE_YEAR_SLOTS * 2);
        for (const SSample& e : c.expected) {
            const int index = e.hour + 24 * DayOfYear(Local(2026, 6, e.day, 12));
            EXPECT_EQ(Slot16(year, index), e.value)
                << "index " << index << ", hour " << e.hour << " of the " << e.day << "th";
        }
    }
}

// A run that ends inside an hour leaves that hour's samples in its day file: the clean stop
// writes the mean of the hour so far, and the next start hands over every earlier hour of the kept
// day files whose mean the year file lacks (a power cut left the day file as its last write did),
// on the same day or days later. A mean that stands is kept.
TEST_F(StoreTest, EveryHourOfAKeptDayFileGetsItsMeanWhenTheNextRunStarts) {
    struct SHour {
        int day, hour, value; // of June 2026
    };
    struct Case {
        const char* what;
        bool bCleanStop;             // a run from 10:30 to a clean stop at 10:45 on the 15th
        std::vector<SHour> dayFile;  // else a day file as a power cut left it: 30 slots an hour
        std::vector<SHour> standing; // means the year file holds already
        std::vector<SHour> expected; // the hour's mean in the year file after a start at 12:10
    };
    const Case cases[] = {
        {"a clean stop at 10:45, the next start at 12:10", true, {}, {}, {{15, 10, 150}}},
        {"a power cut on the 12th, the next start three days later",
         false,
         {{12, 10, 150}, {12, 23, 50}},
         {},
         {{12, 10, 150}, {12, 23, 50}}},
        {"a power cut earlier today", false, {{15, 9, 70}}, {}, {{15, 9, 70}}},
        {"a mean that stands is kept", false, {{12, 10, 150}, {12, 23, 50}}, {{12, 10, 999}},
         {{12, 10, 999}, {12, 23, 50}}},
    };
    // The mean of an hour lies at the index after it, of its own day (23:00 at index 0).
    const auto indexOf = [](const SHour& h) { return (h.hour + 1) % 24 + 24 * DayOfYear(Local(2026, 6, h.day, 12)); };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(Data());
        const std::string id = Id("00000000ABCD26_" + std::to_string(n++));
        const std::string year = Data() + "2026/" + id + ".TLN";
        if (c.bCleanStop) {
            m_clock.Set(Local(2026, 6, 15, 10, 30));
            CStorage store(nullptr, nullptr, id.c_str(), STORE_DAY_SLOTS, 0x26, 0, 0, 1);
            store.SetHeaderField(0x26, 0, 13, "1000");
            for (const auto& [minute, value] : {std::pair{30, 100}, {40, 200}}) {
                m_clock.Set(Local(2026, 6, 15, 10, minute));
                store.PutValue(SecondOfDay(m_clock.Now()), value);
            }
            m_clock.Set(Local(2026, 6, 15, 10, 45));
        }
        FlushStoreWrites();
        for (const SHour& h : c.dayFile) {
            const std::time_t t = Local(2026, 6, h.day, h.hour);
            const std::string path = DayFolder(t) + id + ".TLN";
            auto image = fs::exists(path) ? ReadFile(path) : DayImage16(1000, {});
            for (int i = 0; i < 30; ++i) { // half of them 20 above, half 20 below the mean
                const auto v = static_cast<std::uint16_t>(h.value + (i % 2 ? 20 : -20));
                std::memcpy(image.data() + 160 + 2 * (360 * h.hour + 10 * i), &v, 2);
            }
            WriteFile(path, image, t);
        }
        if (!c.standing.empty()) {
            std::vector<std::uint8_t> bytes(160u + STORE_YEAR_SLOTS * 2, 0);
            bytes[104] = 0xE8, bytes[105] = 0x03; // a filled header
            for (const SHour& h : c.standing)
                std::memcpy(bytes.data() + 160 + 2 * indexOf(h), &h.value, 2);
            WriteFile(year, bytes, Local(2026, 6, 12));
        }

        m_clock.Set(Local(2026, 6, 15, 12, 10));
        {
            CStorage store(nullptr, nullptr, id.c_str(), STORE_DAY_SLOTS, 0x26, 0, 0, 1);
            store.SetHeaderField(0x26, 0, 13, "1000");
            store.PutValue(SecondOfDay(m_clock.Now()), 5);
            FlushStoreWrites();
            const auto bytes = ReadFile(year);
            ASSERT_EQ(bytes.size(), 160u + STORE_YEAR_SLOTS * 2);
            for (const SHour& h : c.expected)
                EXPECT_EQ(Slot16(bytes, indexOf(h)), h.value) << "hour " << h.hour << " of the " << h.day << "th";
            int filled = 0;
            for (int i = 0; i < STORE_YEAR_SLOTS; ++i)
                filled += Slot16(bytes, i) != 0;
            EXPECT_EQ(filled, static_cast<int>(c.expected.size())) << "no other hour";
        }
        FlushStoreWrites();
    }
}

} // namespace
