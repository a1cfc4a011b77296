#pragma once
// Shared set-up of the store tests: a private data root, Berlin local time, a test clock, and
// shared-memory names that no other test process or running program uses.

#include "core/foundation/Clock.h"
#include "core/foundation/GlobalState.h"
#include "core/store/DayFiles.h"
#include "core/store/SharedMemory.h"
#include "core/store/Storage.h"
#include "core/store/StoreWriter.h"
#include "sim/StoreSegments.h"
#include "sim/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace storetest {

inline std::time_t Local(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    return tlntest::LocalTime(y, mo, d, h, mi, s);
}

inline int SecondOfDay(std::time_t t) {
    std::tm tmv{};
    localtime_r(&t, &tmv);
    return tmv.tm_hour * 3600 + tmv.tm_min * 60 + tmv.tm_sec;
}

inline int DayOfYear(std::time_t t) {
    std::tm tmv{};
    localtime_r(&t, &tmv);
    return tmv.tm_yday;
}

inline std::vector<std::uint8_t> ReadFile(const std::string& path) {
    const std::string bytes = tlntest::ReadFile(path);
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

inline void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes, std::time_t mtime) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    struct timespec ts[2] = {{mtime, 0}, {mtime, 0}};
    utimensat(AT_FDCWD, path.c_str(), ts, 0);
}

// A day-file image of 2-byte slots with the given range in the header and slot values.
inline std::vector<std::uint8_t> DayImage16(std::uint32_t range,
                                            const std::vector<std::pair<int, std::uint16_t>>& slots) {
    std::vector<std::uint8_t> img(STORE_DAY_FILE_SIZE_2, 0);
    std::memcpy(img.data() + 104, &range, 4);
    for (auto [i, v] : slots)
        std::memcpy(img.data() + 160 + 2 * i, &v, 2);
    return img;
}

inline std::uint16_t Slot16(const std::vector<std::uint8_t>& img, int i) {
    std::uint16_t v;
    std::memcpy(&v, img.data() + 160 + 2 * i, 2);
    return v;
}

// What a row does once it has made its store: gives the header its cells (the range, which marks
// a filled header) and records a first sample at now; the writes that queued are done.
inline void GiveHeaderAndFirstSample(CStorage& store, int type, std::time_t now) {
    store.SetHeaderField(type, 0, 13, "1000");
    store.PutValue(SecondOfDay(now), 1);
    FlushStoreWrites();
}

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "Europe/Berlin", 1);
        tzset();
        ResetGlobalState();
        m_root =
            std::filesystem::temp_directory_path() / ("tln-store-" + std::to_string(getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(m_root);
        std::filesystem::create_directories(m_root);
        std::snprintf(gTVS.szData_Path_buffer, sizeof gTVS.szData_Path_buffer, "%s/", m_root.c_str());
        gTVS.nStorageDays = 7;
        m_prefix = "t" + std::to_string(getpid()) + "-" + std::to_string(++s_counter) + "-";
        SetSharedSegmentPrefix(m_prefix);
        m_clock.Set(Local(2026, 6, 15, 10, 0, 0));
        SetProgramClock(&m_clock);
        SetCommandTextHook([this](const std::string& text) {
            m_commands.push_back(text);
            return 1;
        });
        SetSmsAllowanceHook([this](int n) { m_allowances.push_back(n); });
    }
    void TearDown() override {
        // The writer thread's work (the hand-over of earlier hours a closing store queued among it)
        // reads the program's state: it ends before that state is reset.
        HoldStoreWrites(false);
        FlushStoreWrites();
        SetProgramClock(nullptr);
        SetCommandTextHook(nullptr);
        SetSmsAllowanceHook(nullptr);
        SetStorageKindCatalogue({});
        for (const auto& name : m_names)
            RemoveSharedSegment(name);
        tlntest::RemoveOwnSharedSegments();
        SetSharedSegmentPrefix("");
        std::filesystem::remove_all(m_root);
        ResetGlobalState();
    }

    // Remembers the segment so that TearDown removes it.
    std::string Id(const std::string& id) {
        m_names.push_back(id);
        m_names.push_back("Y" + id);
        return id;
    }
    std::string Data() const { return m_root.string() + "/Data/"; }
    std::string DayFolder(std::time_t t) const { return Data() + LocalDateText(t) + "/"; }

    std::filesystem::path m_root;
    std::string m_prefix;
    CManualClock m_clock;
    std::vector<std::string> m_names;
    std::vector<std::string> m_commands;
    std::vector<int> m_allowances;
    static inline int s_counter = 0;
};

} // namespace storetest
