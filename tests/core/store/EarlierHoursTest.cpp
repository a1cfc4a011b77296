// The hand-over of earlier hours at a start: it reads only the kept day files whose hours can
// still lack a mean, and an hour whose mean a clean stop wrote gets the mean of all its samples
// once a later run of the same hour added some (a run ended by a kill or a power cut).

#include "TakeOverSupport.h"

#include "core/store/StoreFiles.h"

#include <cmath>

using namespace storetest;
namespace fs = std::filesystem;

namespace {

// A whole year file of 2-byte slots with a filled header and the given hour means.
std::vector<std::uint8_t> YearImage16(const std::vector<std::pair<int, std::uint16_t>>& means) {
    std::vector<std::uint8_t> bytes(160u + STORE_YEAR_SLOTS * 2, 0);
    const std::uint32_t range = 1000;
    std::memcpy(bytes.data() + 104, &range, 4);
    for (auto [i, v] : means)
        std::memcpy(bytes.data() + 160 + 2 * i, &v, 2);
    return bytes;
}

// The index of the mean of hour h of that day in its year file (23:00 at the day's index 0).
int MeanIndex(std::time_t day, int h) {
    return (h + 1) % 24 + 24 * DayOfYear(day);
}

// A service that kept a year of day files (from the 15th of June 2025 to the 14th of June 2026,
// every hour with samples) starts on the 15th. Where the year files hold every hour's mean, no
// day file is read; an hour a kill left without its mean has its day file read, and only that.
TEST_F(StoreTest, AStartReadsOnlyTheDayFilesWhoseHoursLackAMean) {
    struct Case {
        const char* what;
        int nLackingHour;     // of the 14th of June 2026 (-1: none), its mean not in the year file
        std::uint64_t nReads; // kept day files the start reads
    };
    const Case cases[] = {
        {"every hour in the year files", -1, 0},
        {"a kill at 13:40 on the 14th, the year file without that hour", 13, 1},
    };
    gTVS.nStorageDays = 400; // no folder is recycled
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(Data());
        const std::string id = Id("00000000ABCD26_" + std::to_string(n++));
        std::vector<std::pair<int, std::uint16_t>> means2025, means2026;
        int lackingIndex = -1;
        for (std::time_t day = Local(2025, 6, 15, 12); day < Local(2026, 6, 15); day = LocalDaysBack(day, -1)) {
            std::vector<std::pair<int, std::uint16_t>> slots;
            const bool b2026 = LocalDateText(day) >= "20260101";
            for (int h = 0; h < 24; ++h) {
                const auto v = static_cast<std::uint16_t>(100 + h);
                slots.push_back({360 * h + 7, v});
                const bool bLacking = LocalDateText(day) == "20260614" && h == c.nLackingHour;
                if (bLacking) {
                    lackingIndex = MeanIndex(day, h);
                    continue;
                }
                (b2026 ? means2026 : means2025).push_back({MeanIndex(day, h), v});
            }
            WriteFile(DayFolder(day) + id + ".TLN", DayImage16(1000, slots), day);
        }
        WriteFile(Data() + "2025/" + id + ".TLN", YearImage16(means2025), Local(2025, 12, 31));
        WriteFile(Data() + "2026/" + id + ".TLN", YearImage16(means2026), Local(2026, 6, 14));

        const std::uint64_t readsBefore = CStorage::EarlierHoursDayFileReads();
        m_clock.Set(Local(2026, 6, 15, 10, 0, 0));
        {
            CStorage store(nullptr, nullptr, id.c_str(), STORE_DAY_SLOTS, 0x26, 0, 0, 1);
            ASSERT_TRUE(store.IsOwner());
            GiveHeaderAndFirstSample(store, 0x26, m_clock.Now());
        }
        FlushStoreWrites();
        EXPECT_EQ(CStorage::EarlierHoursDayFileReads() - readsBefore, c.nReads);
        if (lackingIndex >= 0) {
            EXPECT_EQ(Slot16(ReadFile(Data() + "2026/" + id + ".TLN"), lackingIndex), 100 + c.nLackingHour)
                << "the lacking hour's mean is handed over";
        }
        ShutDownStoreWriter(); // the end of this run
    }
}

// The hour from midnight on the 15th of June 2026, recorded by runs one after another; a later
// start at 02:10 (or the next day) hands over what the runs left. A mean a clean stop wrote is
// replaced by the mean of every sample of its hour once a later run added samples and ended
// without a stop of its own; a full hour's mean, and a stop's mean whose day file holds no more
// samples than it was made of, stand.
TEST_F(StoreTest, AStopsMeanIsReplacedWhenALaterRunOfItsHourAddedSamples) {
    enum class EEnd { Stop, Kill };
    struct SRun {
        int firstMinute, lastMinute; // samples every 10 seconds from the first to the last minute's start
        int value;
        EEnd end;
        int endMinute; // the stop's time (a kill leaves the process's memory open)
    };
    struct Case {
        const char* what;
        std::vector<SRun> runs;
        int nDayFileSlots; // not 0: before the later start the day file holds only that many slots of the hour, at 50
        bool bNextDay;     // the later start on the 16th (the left memory taken over first)
        int expected;      // the hour's mean in the year file after the later start
    };
    const int n250 = 90, n100 = 90; // samples of 00:05-00:19:50 and 00:25-00:39:50
    const int all = static_cast<int>(std::lround((250.0 * n250 + 100.0 * n100) / (n250 + n100)));
    const Case cases[] = {
        {"stop at 00:20, restart at 00:25, killed at 00:40",
         {{5, 19, 250, EEnd::Stop, 20}, {25, 39, 100, EEnd::Kill, 40}},
         0,
         false,
         all},
        {"the same, the later start the next day",
         {{5, 19, 250, EEnd::Stop, 20}, {25, 39, 100, EEnd::Kill, 40}},
         0,
         true,
         all},
        {"stop at 00:20, restart at 00:25, stop at 00:40",
         {{5, 19, 250, EEnd::Stop, 20}, {25, 39, 100, EEnd::Stop, 40}},
         0,
         false,
         all},
        {"stop at 00:20, nothing later", {{5, 19, 250, EEnd::Stop, 20}}, 0, false, 250},
        {"stop at 00:20, the day file lost samples since", {{5, 19, 250, EEnd::Stop, 20}}, 30, false, 250},
        {"stop at 00:20, restart through the hour change, killed at 01:10",
         {{5, 19, 250, EEnd::Stop, 20}, {25, 39, 100, EEnd::Kill, 70}},
         0,
         false,
         all},
        {"a full hour's mean, a day file of other samples since", {{5, 19, 250, EEnd::Stop, 70}}, 360, false, 250},
    };
    const auto at = [](int minute, int second = 0) { return Local(2026, 6, 15, minute / 60, minute % 60, second); };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(Data());
        const std::string id = Id("00000000ABCD26_" + std::to_string(n++));
        const std::string dayFile = DayFolder(at(0)) + id + ".TLN";
        const std::string yearFile = Data() + "2026/" + id + ".TLN";
        std::vector<std::unique_ptr<OwnerProcess>> killed;
        for (const SRun& run : c.runs) {
            std::vector<std::pair<std::time_t, int>> samples;
            for (std::time_t t = at(run.firstMinute); t < at(run.lastMinute + 1); t += 10)
                samples.push_back({t, run.value});
            if (run.endMinute >= 60) // a sample after the hour change
                samples.push_back({at(run.endMinute), run.value});
            m_clock.Set(at(run.firstMinute));
            if (run.end == EEnd::Kill) {
                killed.push_back(std::make_unique<OwnerProcess>(id, m_clock, samples));
                ASSERT_TRUE(killed.back()->Ready());
                killed.back()->Kill();
            } else {
                CStorage store(nullptr, nullptr, id.c_str(), STORE_DAY_SLOTS, 0x26, 0, 0, 1);
                ASSERT_TRUE(store.IsOwner());
                store.SetHeaderField(0x26, 0, 13, "1000");
                for (auto [t, v] : samples) {
                    m_clock.Set(t);
                    store.PutValue(SecondOfDay(t), v);
                }
                m_clock.Set(at(run.endMinute));
            }
            FlushStoreWrites();
            ShutDownStoreWriter(); // the end of this run
        }
        if (c.nDayFileSlots) {
            std::vector<std::pair<int, std::uint16_t>> slots;
            for (int i = 0; i < c.nDayFileSlots; ++i)
                slots.push_back({i, 50});
            WriteFile(dayFile, DayImage16(1000, slots), at(21));
            fs::remove(storefiles::MarksFilePath(dayFile));
        }

        const std::time_t later = c.bNextDay ? Local(2026, 6, 16, 2, 10) : at(130);
        m_clock.Set(later);
        if (c.bNextDay)
            CStorage::TakeOverLeftStores();
        {
            CStorage store(nullptr, nullptr, id.c_str(), STORE_DAY_SLOTS, 0x26, 0, 0, 1);
            ASSERT_TRUE(store.IsOwner());
            GiveHeaderAndFirstSample(store, 0x26, later);
        }
        FlushStoreWrites();
        if (c.bNextDay)
            CStorage::ReleaseLeftStores();
        EXPECT_EQ(Slot16(ReadFile(yearFile), MeanIndex(at(0), 0)), c.expected);
        ShutDownStoreWriter();
    }
}

} // namespace
