// A day or year file the store finds at its name that is not a whole file of its own layout. One
// cut short keeps its whole slots and is made whole where it is, the reference channel's year
// file too; one of another layout (another slot width, longer than a whole file) is never read
// in the store's width: it is set aside with its marks file and a line in the event log, and for
// the reference channel's year file the whole year folder is. A set-aside that fails is logged,
// and nothing is written over what could not be moved. A file's slot width is its row's (the
// family code of its ID), whatever its header's measuring range says: only the whole size of the
// other width, or a size above the whole one, is another layout.

#include "ChildSystemCalls.h"
#include "StoreFixture.h"

#include "core/logfiles/Log.h"
#include "core/store/StoreFiles.h"
#include "core/store/StoreWriter.h"

using namespace storetest;
namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kRange2 = 500;       // the header of a 2-byte series
constexpr std::uint32_t kRange4 = 36000000;  // a longitude's header: more than 2-byte slots hold
constexpr std::uint32_t kRangeKB = 24682076; // the memory row's: the total in KB, 2-byte slots all the same

// A file of size bytes with a header of that range, of slots of that width: empty but for the
// slots given, and a part of a slot at its end is not empty.
std::vector<std::uint8_t> FileOf(std::size_t size, int width, std::uint32_t range,
                                 const std::vector<std::pair<int, int>>& slots) {
    std::vector<std::uint8_t> bytes(size, 0x5A);
    std::memset(bytes.data(), 0, std::min<std::size_t>(size, 160));
    if (size >= 108)
        std::memcpy(bytes.data() + 104, &range, 4);
    for (std::size_t at = 160; at + static_cast<std::size_t>(width) <= size; at += static_cast<std::size_t>(width))
        std::memset(bytes.data() + at, 0, static_cast<std::size_t>(width));
    for (auto [i, v] : slots)
        if (160 + static_cast<std::size_t>((i + 1) * width) <= size)
            std::memcpy(bytes.data() + 160 + i * width, &v, static_cast<std::size_t>(width));
    return bytes;
}

std::int32_t SlotAt(const std::vector<std::uint8_t>& image, int width, int i) {
    std::int32_t v = 0;
    std::memcpy(&v, image.data() + 160 + width * i, static_cast<std::size_t>(width));
    return width == 2 ? static_cast<std::int16_t>(v) : v;
}

// The entries beside path whose names start with its name ("<name>_Backup_...").
std::vector<std::string> Beside(const std::string& path) {
    std::vector<std::string> out;
    const std::string name = fs::path(path).filename().string();
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(fs::path(path).parent_path(), ec)) {
        const std::string n = e.path().filename().string();
        if (n != name && n.rfind(name, 0) == 0)
            out.push_back(e.path().string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::string MarksOf(const std::string& path) {
    return path.substr(0, path.size() - 4) + ".TLM";
}

enum class EOutcome {
    MadeWhole,   // its whole slots kept where they are, the rest empty
    FileAside,   // set aside beside it with its marks file, a whole file made anew
    FolderAside, // the reference channel's: Data/2026 moved to Data/2026_Backup, a new one made
    FolderStays, // the reference channel's: the folder could not be moved, nothing written over it
};

TEST_F(StoreTest, AFileOfAnotherLayoutIsSetAsideAndOneCutShortKeepsItsSlots) {
    const std::size_t year2 = 160u + STORE_YEAR_SLOTS * 2, year4 = 160u + STORE_YEAR_SLOTS * 4;
    struct Case {
        const char* what;
        const char* id; // the store's ID text
        int type;
        bool bYear;          // the file found is the store's year file, else today's day file
        std::size_t size;    // of the file found
        int fileWidth;       // the width of its slots
        std::uint32_t range; // in its header
        bool bMarks;         // a marks file lies beside it
        bool bBackupTaken;   // Data/2026_Backup holds an earlier year folder set aside
        EOutcome outcome;
        int lastKept; // the last whole slot it holds
    };
    const char* ref = STORE_REFERENCE_ID;
    const char* kMemory = "000000000000B1_1"; // 2-byte slots, a range of the total memory in KB
    const Case cases[] = {
        {"the reference channel's year file cut short inside hour 420", ref, 0xB0, true, 160 + 2 * 420 + 1, 2, kRange2,
         false, false, EOutcome::MadeWhole, 419},
        {"the reference channel's year file of 4-byte hours", ref, 0xB0, true, year4, 4, kRange2, false, false,
         EOutcome::FolderAside, 400},
        {"the reference channel's year file of 4-byte hours, Data/2026_Backup taken", ref, 0xB0, true, year4, 4,
         kRange2, false, true, EOutcome::FolderStays, 400},
        {"a row's year file of 4-byte hours with its marks file", "00000000ABCD26_0", 0x26, true, year4, 4, kRange2,
         true, false, EOutcome::FileAside, 400},
        {"4-byte hours of the size of a whole 2-byte file, a longitude's range", "00000000ABCDF0_0", 0xF0, true, year2,
         4, kRange4, false, false, EOutcome::FileAside, 4391},
        {"4-byte hours cut short, with a range 2 bytes hold", "00000000ABCDF0_0", 0xF0, true, 160 + 4 * 401, 4, kRange2,
         false, false, EOutcome::MadeWhole, 400},
        {"the memory row's year file cut short after hour 4000", kMemory, 0xB1, true, 160 + 2 * 4001, 2, kRangeKB, true,
         false, EOutcome::MadeWhole, 4000},
        {"today's day file of 4-byte slots, for 2-byte slots, with its marks file", "00000000ABCD26_0", 0x26, false,
         STORE_DAY_FILE_SIZE_4, 4, kRange4, true, false, EOutcome::FileAside, 3000},
        {"today's day file of 2-byte slots, for 4-byte slots", "00000000ABCDF0_0", 0xF0, false, STORE_DAY_FILE_SIZE_2,
         2, kRange2, false, false, EOutcome::FileAside, 3000},
        {"today's day file cut short inside slot 3001", "00000000ABCD26_0", 0x26, false, 160 + 2 * 3001 + 1, 2, kRange2,
         true, false, EOutcome::MadeWhole, 3000},
        {"the memory row's day file cut short inside slot 3001", kMemory, 0xB1, false, 160 + 2 * 3001 + 1, 2, kRangeKB,
         true, false, EOutcome::MadeWhole, 3000},
    };
    const std::time_t t = Local(2026, 6, 15, 10, 0, 0);
    const std::string other = "00000000ABCD26_9"; // another row's year file in the same folder
    // (A case at a time: a failed assertion ends its case only.)
    auto run = [&](const Case& c) {
        fs::remove_all(Data());
        fs::remove_all(CLog::LogFileName(t));
        m_clock.Set(t);
        const int width = c.type == 0xF0 ? 4 : 2;
        gTVS.nGpsDevices = width == 4 ? 1 : 0; // a position store records with a receiver
        const std::string id = Id(c.id);
        const std::string path = (c.bYear ? Data() + "2026/" : DayFolder(t)) + id + ".TLN";
        const auto found = FileOf(c.size, c.fileWidth, c.range, {{100, 77}, {c.lastKept, 55}});
        WriteFile(path, found, t);
        const std::vector<std::uint8_t> marks = {'T', 'L', 'N', 'M', 1, 2, 3, 4, 5, 6, 7, 8};
        if (c.bMarks)
            WriteFile(MarksOf(path), marks, t);
        std::vector<std::uint8_t> otherYear(year2, 0);
        otherYear[160 + 2 * 100] = 77;
        WriteFile(Data() + "2026/" + other + ".TLN", otherYear, t);
        if (c.bBackupTaken)
            WriteFile(Data() + "2026_Backup/" + other + ".TLN", otherYear, t);

        // The store opens, gets its header and a sample at 10:00, and closes.
        {
            CStorage store(nullptr, nullptr, id.c_str(), STORE_DAY_SLOTS, c.type, 0, 0, 1);
            ASSERT_TRUE(store.IsOwner());
            store.SetHeaderField(c.type, 0, 13, width == 4 ? "36000000" : c.type == 0xB1 ? "24682076" : "1000");
            store.PutValue(SecondOfDay(t), 300);
            FlushStoreWrites();
        }
        FlushStoreWrites();
        const std::string log = tlntest::ReadFile(CLog::LogFileName(t));
        const std::size_t whole = c.bYear ? 160u + STORE_YEAR_SLOTS * static_cast<std::size_t>(width)
                                          : 160u + STORE_DAY_SLOTS * static_cast<std::size_t>(width);
        const auto bytes = ReadFile(path);
        const int sampleSlot = c.bYear ? 11 + 24 * DayOfYear(t) : SecondOfDay(t) / 10;

        switch (c.outcome) {
        case EOutcome::MadeWhole:
            ASSERT_EQ(bytes.size(), whole) << "made whole where it is";
            EXPECT_EQ(SlotAt(bytes, width, 100), 77) << "the slots it held";
            EXPECT_EQ(SlotAt(bytes, width, c.lastKept), 55) << "the last whole slot it held";
            EXPECT_EQ(SlotAt(bytes, width, c.lastKept + 1), 0) << "no part of a slot read as one";
            EXPECT_EQ(Beside(path), std::vector<std::string>{}) << "nothing set aside";
            EXPECT_FALSE(fs::exists(Data() + "2026_Backup")) << "the year folder stays";
            EXPECT_EQ(ReadFile(Data() + "2026/" + other + ".TLN"), otherYear) << "another row's hours stay";
            break;
        case EOutcome::FileAside: {
            ASSERT_EQ(bytes.size(), whole) << "a whole file made anew";
            int filled = 0;
            for (int i = 0; i < (c.bYear ? STORE_YEAR_SLOTS : STORE_DAY_SLOTS); ++i)
                filled += i != sampleSlot && SlotAt(bytes, width, i) != 0;
            EXPECT_EQ(filled, 0) << "no bytes of another layout read as slots";
            const auto aside = Beside(path);
            ASSERT_EQ(aside.size(), 1u) << "set aside beside it";
            EXPECT_EQ(ReadFile(aside[0]), found) << "set aside as it was";
            EXPECT_NE(log.find(path), std::string::npos) << log;
            EXPECT_NE(log.find(aside[0]), std::string::npos) << log;
            if (c.bMarks) {
                const std::string tail = aside[0].substr(path.size());
                EXPECT_EQ(ReadFile(MarksOf(path) + tail), marks) << "its marks file went with it";
            }
            break;
        }
        case EOutcome::FolderAside:
            EXPECT_EQ(ReadFile(Data() + "2026_Backup/" + id + ".TLN"), found) << "set aside with its folder";
            EXPECT_EQ(ReadFile(Data() + "2026_Backup/" + other + ".TLN"), otherYear) << "the folder set aside";
            EXPECT_EQ(bytes.size(), whole) << "made anew in a new year folder";
            EXPECT_NE(log.find(Data() + "2026 set aside as " + Data() + "2026_Backup"), std::string::npos) << log;
            break;
        case EOutcome::FolderStays:
            EXPECT_EQ(bytes, found) << "nothing written over the folder that could not be moved";
            EXPECT_EQ(Beside(path), std::vector<std::string>{});
            EXPECT_EQ(ReadFile(Data() + "2026/" + other + ".TLN"), otherYear);
            EXPECT_EQ(ReadFile(Data() + "2026_Backup/" + other + ".TLN"), otherYear) << "the earlier backup stays";
            EXPECT_NE(log.find(Data() + "2026 could not be set aside as " + Data() + "2026_Backup"), std::string::npos)
                << log;
            break;
        }
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        run(c);
    }
}

// The judging of every store file read (day and year files, the store's own and those it hands
// over or shows): by its size against the whole size of the row's slot width, never by the
// measuring range in its header. A shorter file keeps its whole slots.
TEST_F(StoreTest, AStoreFileIsJudgedByTheRowsWidthNotItsHeader) {
    enum ESize { WholeOfThis, WholeOfOther, Longer, ShorterBySlots, ShorterInsideASlot, HeaderOnly, InsideHeader };
    const struct {
        ESize size;
        storefiles::EStoreFileKind kind;
    } rules[] = {
        {WholeOfThis, storefiles::EStoreFileKind::Whole},
        {WholeOfOther, storefiles::EStoreFileKind::OtherLayout},
        {Longer, storefiles::EStoreFileKind::OtherLayout},
        {ShorterBySlots, storefiles::EStoreFileKind::Short},
        {ShorterInsideASlot, storefiles::EStoreFileKind::Short},
        {HeaderOnly, storefiles::EStoreFileKind::Short},
        {InsideHeader, storefiles::EStoreFileKind::Torn},
    };
    const std::string path = Data() + "judged/00000000ABCD26_0.TLN";
    for (const int count : {STORE_DAY_SLOTS, STORE_YEAR_SLOTS})
        for (const int width : {2, 4})
            for (const std::uint32_t range : {kRange2, kRangeKB})
                for (const auto& rule : rules) {
                    const std::size_t whole = 160u + static_cast<std::size_t>(count * width);
                    const std::size_t other = 160u + static_cast<std::size_t>(count * (6 - width));
                    const std::size_t sizes[] = {whole, other, whole + 2, 160u + 401u * width, 160u + 401u * width + 1,
                                                 160,   100};
                    const std::size_t size = sizes[rule.size];
                    SCOPED_TRACE(std::to_string(size) + " bytes for " + std::to_string(count) + " slots of " +
                                 std::to_string(width) + " bytes, a range of " + std::to_string(range));
                    const auto bytes = FileOf(size, width, range, {{100, 77}});
                    WriteFile(path, bytes, 0);
                    storefiles::SStoreFile file;
                    ASSERT_TRUE(storefiles::ReadStoreFile(path, count, width, file));
                    EXPECT_TRUE(file.bFound);
                    EXPECT_EQ(file.eKind, rule.kind);
                    const bool bSlots = rule.kind == storefiles::EStoreFileKind::Whole ||
                                        rule.kind == storefiles::EStoreFileKind::Short;
                    if (!bSlots) {
                        EXPECT_TRUE(file.image.empty()) << "bytes of another layout read as slots";
                        continue;
                    }
                    const std::size_t kept = size - (size - 160) % static_cast<std::size_t>(width);
                    ASSERT_EQ(file.image.size(), whole);
                    EXPECT_EQ(file.nKept, kept) << "its whole slots";
                    EXPECT_TRUE(
                        std::equal(file.image.begin(), file.image.begin() + static_cast<long>(kept), bytes.begin()));
                    EXPECT_TRUE(std::all_of(file.image.begin() + static_cast<long>(kept), file.image.end(),
                                            [](std::uint8_t b) { return b == 0; }))
                        << "no part of a slot kept";
                }
    storefiles::SStoreFile missing;
    EXPECT_TRUE(storefiles::ReadStoreFile(Data() + "judged/none.TLN", STORE_DAY_SLOTS, 2, missing));
    EXPECT_FALSE(missing.bFound);
    EXPECT_EQ(missing.eKind, storefiles::EStoreFileKind::Torn);
}

// The marks file of a file set aside tells which of its zeros were readings: it goes with the file,
// or both stay where they were. Each file call of the set-aside (met here by the year file's
// next write) is made to fail in turn, in a child process: the marks are found beside the file's
// bytes, under the same ending, after every one.
TEST_F(StoreTest, AFailedMoveAsideKeepsTheMarksWithTheirFile) {
    if (!CanFailSystemCalls())
        GTEST_SKIP() << "system calls cannot be made to fail on this machine";
    const std::time_t t = Local(2026, 6, 15, 10, 0, 0);
    m_clock.Set(t);
    const std::string path = Data() + "2026/" + Id("00000000ABCD26_0") + ".TLN";
    const auto found = FileOf(160u + STORE_YEAR_SLOTS * 4, 4, kRange4, {{100, 0}, {101, 77}});
    const std::vector<std::uint8_t> marks = {'T', 'L', 'N', 'M', 1, 2, 3, 4, 5, 6, 7, 8};
    std::vector<std::uint8_t> header(160, 0);
    const std::uint32_t range = 1000;
    std::memcpy(header.data() + 104, &range, 4);
    ShutDownStoreWriter(); // the children fork this process: it must hold no thread then
    int stops = 0;
    for (int k = 1; k < 200; ++k) {
        SCOPED_TRACE("failed file call " + std::to_string(k));
        fs::remove_all(Data());
        WriteFile(path, found, t);
        WriteFile(MarksOf(path), marks, t);
        const EChildEnd end =
            RunStoppedAtCall(k, EStopAt::Fail, [&] { storefiles::MakeYearFileWhole(path, header.data(), 2); });
        ASSERT_NE(end, EChildEnd::Failed);
        std::string at = ReadFile(path) == found ? path : std::string();
        for (const auto& aside : Beside(path))
            if (at.empty() && ReadFile(aside) == found)
                at = aside;
        ASSERT_FALSE(at.empty()) << "the file's bytes are gone";
        const std::string tail = at.substr(path.size());
        EXPECT_EQ(ReadFile(MarksOf(path) + tail), marks) << "its marks file is not beside " << at;
        if (end == EChildEnd::Finished) {
            EXPECT_NE(tail, "") << "set aside when no call failed";
            break;
        }
        ++stops;
    }
    EXPECT_GT(stops, 2) << "the children were not stopped";
}

} // namespace
