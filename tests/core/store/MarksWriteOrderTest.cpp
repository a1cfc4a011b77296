// A marks file counts only with the day or year file it was written with. A child process makes
// one of the store's writes (a store's day file, a store's hourly mean, a day folder recycled for
// a new day) and is killed at its first system call, then at its second, and so on; then the
// same with its first, second, ... file call failing instead. After each, the stored day or year
// is opened as the views open it, and the slots that count as samples are those of the file as
// it was before the write with its own marks, or as it is after it with its own marks: never a
// file with the marks of another (zero readings where the program recorded nothing). A failed
// write may leave a file without marks (its zeros then read as empty); a kill loses none.

#include "ChildSystemCalls.h"
#include "StoreFixture.h"

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>

using namespace storetest;
namespace fs = std::filesystem;

namespace {

using Slots = std::set<int>;

// Every file below the folder, to put back after each child.
std::map<std::string, std::vector<std::uint8_t>> Snapshot(const std::string& folder) {
    std::map<std::string, std::vector<std::uint8_t>> files;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file())
            files[e.path().string()] = ReadFile(e.path().string());
    return files;
}

void PutBack(const std::string& folder, const std::map<std::string, std::vector<std::uint8_t>>& files,
             std::time_t stamp) {
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (const auto& [path, bytes] : files)
        WriteFile(path, bytes, stamp);
}

// The slots of [first, end) that count as samples in the stored day or year of the folder, opened
// as the views open it (a Modbus meter's power row).
Slots Counted(const std::string& folder, const std::string& id, int first, int end) {
    CStorage stored(folder.c_str(), nullptr, id.c_str(), STORE_DAY_SLOTS, 0xEC, 0, 0, 0);
    const int period = stored.GetSlotCount() == STORE_YEAR_SLOTS ? 2 : 0;
    Slots out;
    for (int i = first; i < end; ++i) {
        SRangeStatistics s{};
        if (stored.MemFileGetStatistics(0xEC, 0, period, i, i + 1, s) == 1)
            out.insert(i);
    }
    return out;
}

Slots Range(int first, int end) {
    Slots out;
    for (int i = first; i < end; ++i)
        out.insert(i);
    return out;
}

Slots Join(Slots a, const Slots& b) {
    a.insert(b.begin(), b.end());
    return a;
}

std::string Text(const Slots& slots) {
    std::string out = "{";
    for (const int i : slots)
        out += (out.size() > 1 ? " " : "") + std::to_string(i);
    return out + "}";
}

class MarksWriteOrderTest : public StoreTest {
protected:
    // The store of a Modbus meter's power row, opened at t with its header.
    std::unique_ptr<CStorage> Open(const std::string& id, std::time_t t) {
        m_clock.Set(t);
        auto store = std::make_unique<CStorage>(nullptr, nullptr, Id(id).c_str(), STORE_DAY_SLOTS, 0xEC, 0, 0, 1);
        EXPECT_TRUE(store->IsOwner());
        store->SetHeaderField(0xEC, 0, 13, "32000");
        return store;
    }
    // value in count slots from t on, a sample a slot.
    void Record(CStorage& store, std::time_t t, int count, int value) {
        for (int i = 0; i < count; ++i) {
            m_clock.Set(t + 10 * i);
            store.PutValue(SecondOfDay(t + 10 * i), value);
        }
    }
    // A clean stop: the store closes (its day file written) and its memory goes.
    void Stop(std::unique_ptr<CStorage>& store) {
        store.reset();
        FlushStoreWrites();
        CStorage::RemoveClosedStores();
    }
};

TEST_F(MarksWriteOrderTest, NoKillOrFailedWriteLetsTheMarksOfAnotherFileCount) {
    const std::time_t t = Local(2026, 6, 15, 10, 0, 0);
    const int slot = SecondOfDay(t) / 10;
    const int hour = 24 * DayOfYear(t) + 10; // the year file's index the test writes the hour at
    const std::string today = DayFolder(t);
    const std::string year = Data() + "2026";

    struct Case {
        const char* what;
        std::function<void()> setUp; // the files (and stores) before the write
        std::function<void()> write; // in the child
        std::string folder, id;
        int first, end;                // the slots looked at
        Slots before, after;           // counted before and after the write, each with its marks
        std::vector<Slots> failedMore; // what a failed write may leave besides: a file without marks
    };
    std::unique_ptr<CStorage> store;
    const Case cases[] = {
        {"zero readings recorded since the day file's last write",
         [&] {
             store = Open("000050640301EC_00", t);
             Record(*store, t, 5, 500);
             Record(*store, t + 50, 5, 0);
             ASSERT_EQ(store->SaveMemFileToFile(), 1);
             Record(*store, t + 100, 5, 300);
             Record(*store, t + 150, 5, 0);
         },
         [&] { store->SaveMemFileToFile(); },
         today,
         "000050640301EC_00",
         slot,
         slot + 30,
         Range(slot, slot + 10),
         Range(slot, slot + 20),
         {Range(slot, slot + 5), Join(Range(slot, slot + 5), Range(slot + 10, slot + 15))}},
        {"a day file made again beside the marks file of the one before",
         [&] {
             store = Open("000050640302EC_00", t);
             Record(*store, t, 10, 0); // 0 W from 10:00
             Stop(store);
             fs::remove(today + "000050640302EC_00.TLN"); // the day file alone is gone
             store = Open("000050640302EC_00", t + 200);  // the next start: nothing recorded yet
         },
         [&] { store->SaveMemFileToFile(); },
         today,
         "000050640302EC_00",
         slot,
         slot + 30,
         {},
         {},
         {}},
        {"an hour whose mean is 0 before the next hour's mean",
         [&] {
             store = Open("000050640303EC_00", t);
             Record(*store, t, 10, 0); // 0 W from 10:00: the hour's mean so far is 0
             ASSERT_EQ(store->SaveMeanToYearFile(hour), 1);
             Record(*store, t + 100, 10, 500); // then 500 W: the mean is 250
         },
         [&] { store->SaveMeanToYearFile(hour + 1); },
         year,
         "000050640303EC_00",
         hour - 1,
         hour + 3,
         {hour},
         {hour, hour + 1},
         {{}, {hour + 1}}},
        {"a day folder recycled for a new day",
         [&] {
             const std::time_t old = Local(2026, 6, 8, 10, 0, 0);
             for (const char* id : {"000050640304EC_00", "000050640305EC_00", "000050640306EC_00"}) {
                 store = Open(id, old);
                 Record(*store, old, 10, 0); // a day of 0 W
                 Stop(store);
             }
             m_clock.Set(t);
         },
         [&] {
             // What a new day does with the oldest folder once the storage period is reached.
             std::rename((Data() + "20260608").c_str(), (Data() + "20260615").c_str());
             ZeroFilesInDirectory(Data() + "20260615");
         },
         today,
         "000050640305EC_00",
         slot,
         slot + 20,
         {},
         {},
         {}},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(Data());
        c.setUp();
        ASSERT_FALSE(HasFatalFailure());
        FlushStoreWrites();
        // The children fork this process: it must hold no thread then.
        ShutDownStoreWriter();
        const auto files = Snapshot(Data());
        EXPECT_EQ(Counted(c.folder, c.id, c.first, c.end), c.before) << "before the write";

        for (const EStopAt how : {EStopAt::Kill, EStopAt::Fail}) {
            if (how == EStopAt::Fail && !CanFailSystemCalls())
                continue;
            const char* stop = how == EStopAt::Kill ? "killed at system call " : "failed file call ";
            int stops = 0;
            for (int k = 1; k < 1000; ++k) {
                SCOPED_TRACE(stop + std::to_string(k));
                const EChildEnd end = RunStoppedAtCall(k, how, c.write);
                ASSERT_NE(end, EChildEnd::Failed);
                const Slots counted = Counted(c.folder, c.id, c.first, c.end);
                if (end == EChildEnd::Finished) {
                    EXPECT_EQ(counted, c.after) << "after the whole write: " << Text(counted);
                    break;
                }
                ++stops;
                std::vector<Slots> allowed{c.before, c.after};
                if (how == EStopAt::Fail)
                    allowed.insert(allowed.end(), c.failedMore.begin(), c.failedMore.end());
                const bool ok = std::find(allowed.begin(), allowed.end(), counted) != allowed.end();
                EXPECT_TRUE(ok) << "counted as samples: " << Text(counted) << ", before " << Text(c.before)
                                << ", after " << Text(c.after);
                PutBack(Data(), files, t);
                if (!ok)
                    break; // one stop tells it; the rest would repeat it
            }
            EXPECT_GT(stops, 0) << "the children were not stopped";
            std::printf("%s: %d stops (%s)\n", c.what, stops, how == EStopAt::Kill ? "kills" : "failed calls");
            PutBack(Data(), files, t);
        }
        store.reset();
    }
}

} // namespace
