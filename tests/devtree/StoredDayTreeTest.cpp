// The stored-day tree: the names of a day folder and what each kind of them gives, damaged day
// files, and that showing a stored day writes neither a file nor a setting. Also the board roots
// of the live tree from filled records.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/codes/Categories.h"
#include "core/codes/Columns.h"
#include "core/codes/Kinds.h"
#include "core/foundation/Clock.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/MessageBox.h"
#include "core/foundation/StringTable.h"
#include "core/settings/Registry.h"
#include "core/settings/SettingsStore.h"
#include "core/state/AdapterInfo.h"
#include "core/state/PortInfo.h"
#include "core/state/WMBusRecords.h"
#include "core/store/SharedMemory.h"
#include "core/store/Storage.h"
#include "devtree/NodeKinds.h"
#include "devtree/RowCells.h"
#include "devtree/StoredDayNames.h"
#include "devtree/StoredDayTree.h"
#include "devtree/SystemFiles.h"
#include "grid/GridLog.h"
#include "meters/MBusTexts.h"
#include "meters/WMBusDefaults.h"
#include "sim/StoreSegments.h"

namespace fs = std::filesystem;

namespace {

std::string Fmt(const char* form, auto... args) {
    char buf[64];
    std::snprintf(buf, sizeof buf, form, args...);
    return buf;
}

// ---- names ----

TEST(StoredDayNamesTest, NamesAreTakenOnlyInTheProgramsForm) {
    const struct {
        EStoredKind kind;
        const char* name;
        bool taken;
    } cases[] = {
        {SK_AIR, "0102030405A6DD_0.TLN", true},
        {SK_AIR, "0102030405A6DD_0.tln", true},  // the extension's case does not matter
        {SK_AIR, "0102030405a6DD_0.TLN", false}, // lower-case hex would be another key
        {SK_AIR, "..\\..\\..\\..DD_0.TLN", false},
        {SK_GSM, "123456789012C0_0.TLN", true},
        {SK_GSM, "12345678901\\C0_0.TLN", false},
        {SK_EDL, "AB-C_0122000F8_00.TLN", true}, // the meter file-name helper's characters
        {SK_EDL, "AB.C/0122000F8_00.TLN", false},
        {SK_MODBUS, "0000000000A1EC_0.TLN", true},
        {SK_MODBUS, "0000000000A1EC_00.TLN", false},
        {SK_MODBUS2, "0000000000A1EC_00.TLN", true},
        {SK_K8055, "000000000000E4_0.TLN", true},
        {SK_K8055, "000000000011E4_0.TLN", false}, // not the K8055 digit
        {SK_K8061, "000000000001E2_0.TLN", true},
        {SK_SERIAL_ADAPTER, "AA000000000109", true},
        {SK_SERIAL_ADAPTER, "AA00000000-109", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsStoredKindName(c.kind, c.name), c.taken) << c.name;

    const SDayFolderKinds kinds = ClassifyDayFolder({{"0102030405A6DD_0.TLN", false},
                                                     {"0102030405a6DD_0.TLN", false},
                                                     {"AA000000000109", true},
                                                     {"AA000000000109", false}, // a file is no adapter
                                                     {"000000000001DD_1.TLN", false},
                                                     {"notes.txt", false}});
    EXPECT_EQ(kinds.names[SK_AIR], std::vector<std::string>{"0102030405A6DD_0.TLN"});
    EXPECT_EQ(kinds.names[SK_SERIAL_ADAPTER], std::vector<std::string>{"AA000000000109"});
    EXPECT_EQ(kinds.refused, std::vector<std::string>{"0102030405a6DD_0.TLN"});
}

TEST(StoredDayNamesTest, RootCountsFromFileCounts) {
    const struct {
        EStoredKind kind;
        int files, roots;
    } cases[] = {
        {SK_SERIAL_ADAPTER, 10, 8},
        {SK_MFC, 3, 0},
        {SK_MFC, 4, 1},
        {SK_K8055, 9, 4},
        {SK_K8055, 5, 2},
        {SK_K8055, 1, 0},
        {SK_K8061, 63, 7},
        {SK_K8061, 64, 8},
        {SK_AIR, 9, 8},
        {SK_GPS, 5, 4},
        {SK_S0, 40, 32},
        {SK_MODBUS, 33, 32},
        {SK_WMBUS, 600, 512},
        {SK_EDL, 70, 63},
        {SK_GSM, 3, 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StoredRootCount(c.kind, c.files), c.roots) << c.kind << " with " << c.files;
}

// ---- the build ----

// Every write that reaches the settings; reads go to a memory store.
class CCountingStore : public CSettingsStore {
public:
    explicit CCountingStore(int& writes) : m_writes(writes), m_inner(CreateMemorySettingsStore()) {}
    bool IsReadOnly() const override { return m_inner->IsReadOnly(); }
    bool CreateKey(std::string_view path) override { return ++m_writes, m_inner->CreateKey(path); }
    bool KeyExists(std::string_view path) const override { return m_inner->KeyExists(path); }
    std::optional<std::string> GetValue(std::string_view path, std::string_view name) const override {
        return m_inner->GetValue(path, name);
    }
    bool SetValue(std::string_view path, std::string_view name, std::string_view text) override {
        return ++m_writes, m_inner->SetValue(path, name, text);
    }
    bool DeleteValue(std::string_view path, std::string_view name) override {
        return ++m_writes, m_inner->DeleteValue(path, name);
    }
    bool DeleteKey(std::string_view path) override { return ++m_writes, m_inner->DeleteKey(path); }
    std::vector<std::string> EnumSubKeys(std::string_view path) const override { return m_inner->EnumSubKeys(path); }
    std::vector<std::pair<std::string, std::string>> EnumValues(std::string_view path) const override {
        return m_inner->EnumValues(path);
    }
    bool WriteAll(const std::function<bool()>& body) override { return ++m_writes, m_inner->WriteAll(body); }
    CSettingsStore& Inner() { return *m_inner; }

private:
    int& m_writes;
    std::unique_ptr<CSettingsStore> m_inner;
};

class CNotifyRecorder : public IMessagePresenter {
public:
    int Show(const std::string&, const std::string&, unsigned, int) override { return IDOK; }
    void Notify(const std::string& text, const std::string&, unsigned, int) override { texts.push_back(text); }
    std::vector<std::string> texts;
};

class StoredDayTreeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetGlobalState();
        ResetWMBusRecords();
        auto store = std::make_unique<CCountingStore>(m_settingsWrites);
        m_settings = store.get();
        SetSettingsStore(std::move(store));
        m_root = fs::temp_directory_path() / ("tln-storedday-" + std::to_string(getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_root);
        m_day = m_root / "Data" / "20260614";
        fs::create_directories(m_day);
        std::snprintf(gTVS.szData_Path_buffer, sizeof gTVS.szData_Path_buffer, "%s/", m_root.c_str());
        gTVS.nStorageDays = 7;
        std::strcpy(gTVS.szDecimalSep, ".");
        SetSharedSegmentPrefix("sd" + std::to_string(getpid()) + "-" + std::to_string(++s_counter) + "-");
        SetProgramClock(&m_clock);
        SetGridLogHook([this](const char* c, const char* l, const char* t, int) {
            m_log.push_back(std::string(c ? c : "") + "|" + (l ? l : "") + "|" + (t ? t : ""));
            return 1;
        });
        SetMessagePresenter(&m_presenter);
        InstallNodeKindCatalogue();
        SetSystemFilesRoot((m_root / "no-system").string());
        m_tree = std::make_unique<CTabulorixTree>();
        m_tree->m_nShownPeriod = 1;
    }
    void TearDown() override {
        m_tree.reset();
        SetMessagePresenter(nullptr);
        SetSystemFilesRoot("/");
        SetGridLogHook(nullptr);
        SetProgramClock(nullptr);
        tlntest::RemoveOwnSharedSegments();
        SetSharedSegmentPrefix("");
        SetSettingsStore(CreateMemorySettingsStore());
        fs::permissions(m_root, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(m_root);
        SetStoredWeatherImport(nullptr);
        FreeAdapterNodes(); // the stored-day adapters' node buffers
        ResetWMBusRecords();
        ResetGlobalState();
    }

    // A whole day file: header with a name, unit and scale, slots with a ramp.
    void DayFile(const fs::path& path, const char* name = "Stored", double scaleStart = 0, int variant = 0) {
        SStorageHeader h{};
        std::snprintf(h.szName, sizeof h.szName, "%s", name);
        std::snprintf(h.szUnit, sizeof h.szUnit, "W");
        h.nVariant = variant;
        h.dwRange = 1000;
        h.dScaleStart = scaleStart;
        h.dScaleEnd = 100;
        h.dEndValue = 100;
        std::string bytes(reinterpret_cast<const char*>(&h), sizeof h);
        const int width = GetSlotWidthForId(path.stem().string());
        for (int i = 0; i < STORE_DAY_SLOTS; ++i) {
            const std::uint32_t v = static_cast<std::uint32_t>(i % 500 + 1);
            bytes.append(reinterpret_cast<const char*>(&v), static_cast<std::size_t>(width));
        }
        std::ofstream(path, std::ios::binary) << bytes;
    }
    void DayFiles(std::initializer_list<const char*> names) {
        for (const char* n : names)
            DayFile(m_day / n);
    }

    // Path, size, content and time of every entry below the day folder.
    std::map<std::string, std::string> Snapshot() const {
        std::map<std::string, std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(m_day)) {
            std::string content;
            if (e.is_regular_file()) {
                std::ifstream in(e.path(), std::ios::binary);
                std::ostringstream s;
                s << in.rdbuf();
                content = s.str();
            }
            const auto t = fs::last_write_time(e.path()).time_since_epoch().count();
            out[e.path().string()] = std::to_string(t) + ":" + content;
        }
        return out;
    }

    int Build() { return CStoredDayTree(*m_tree).InsertHistoryRoots((m_day.string() + "/").c_str()); }

    std::vector<std::string> RootTexts() const {
        std::vector<std::string> out;
        for (int i = 0; i < m_tree->GetRootCount(); ++i)
            out.push_back(m_tree->GetRoot(i)->GetInfo()->m_strText);
        return out;
    }
    CTreeItem* RootNamed(const std::string& text) const {
        for (int i = 0; i < m_tree->GetRootCount(); ++i)
            if (m_tree->GetRoot(i)->GetInfo()->m_strText == text)
                return m_tree->GetRoot(i);
        return nullptr;
    }
    int RootCount(const std::string& text) const {
        int n = 0;
        for (const std::string& t : RootTexts())
            n += t == text;
        return n;
    }
    static CTreeItem* Child(CTreeItem* item, int i) { return item->m_Children[static_cast<std::size_t>(i)].get(); }
    static const std::string& Cell(CTreeItem* item, int column) { return item->GetInfo()->GetSubItem(column - 1); }
    static std::vector<std::string> ChildTexts(CTreeItem* item) {
        std::vector<std::string> out;
        for (const auto& c : item->m_Children)
            out.push_back(c->GetInfo()->m_strText);
        return out;
    }
    int Logged(const std::string& prefix) const {
        int n = 0;
        for (const std::string& l : m_log)
            n += l.rfind(prefix, 0) == 0;
        return n;
    }

    fs::path m_root, m_day;
    CManualClock m_clock{1781510400}; // 2026-06-15: the day shown is yesterday
    std::vector<std::string> m_log;
    int m_settingsWrites = 0;
    CCountingStore* m_settings = nullptr;
    CNotifyRecorder m_presenter;
    std::unique_ptr<CTabulorixTree> m_tree;
    static inline int s_counter = 0;
};

TEST_F(StoredDayTreeTest, EveryKindOfDayFileGivesItsRoot) {
    for (int i = 0; i < 10; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "%012X09", i + 1);
        fs::create_directories(m_day / name);
    }
    DayFile(m_day /
            "000000000001"
            "09" /
            "00000000000A28_0.TLN");
    DayFiles({"0102030405A6DD_0.TLN", "0102030405A6DD_1.TLN", "0102030405A7DD_0.TLN", "0102030405A7DD_1.TLN"});
    DayFiles({"000000000000E7_0.TLN", "000000000001E7_0.TLN", "000000000002E7_0.TLN"}); // three: no card
    for (int i = 0; i < 9; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "%02X0000000000E4_0.TLN", i);
        DayFile(m_day / name);
    }
    DayFiles({"000000000000C0_0.TLN", "123456789012C0_0.TLN"});
    DayFiles({"AB-C01232000F8_00.TLN", "AB-C01232001F8_01.TLN", "AB-C01232021F8_33.TLN"});
    DayFiles({"0000000000A1EC_0.TLN", "0000000000A1EC_3.TLN", "0000000000B2EC_0.TLN"});
    DayFiles({"00000000000AFA_00.TLN", "00000000000AFA_03.TLN", "00000000000AFA_07.TLN"});
    DayFiles({"0000000000C1DE_0.TLN", "0000000000C1DE_1.TLN"});
    DayFiles({"0000000000D1EB_0.TLN"});
    DayFile(m_day / "00000000000aDE_0.TLN"); // not the program's form

    ASSERT_EQ(Build(), 1);
    EXPECT_EQ(RootCount("USB-I/O 0") + RootCount("USB-I/O 1") + RootCount("USB-I/O 2") + RootCount("USB-I/O 3"), 4)
        << "nine K8055 files give four boards";
    EXPECT_EQ(RootCount("MFC-I/O 0"), 0);
    EXPECT_EQ(RootCount("Phone"), 1) << "a modem named by twelve zeros gives no root";
    int adapters = 0;
    for (const std::string& t : RootTexts())
        adapters += t.rfind("Tarvelin", 0) == 0;
    EXPECT_EQ(adapters, 8) << "ten adapter folders: the first eight";

    CTreeItem* air = RootNamed("Air-Sensor");
    ASSERT_NE(air, nullptr);
    EXPECT_EQ(ChildTexts(air), (std::vector<std::string>{"01", "02"})) << "each channel-0 file is a sensor";
    EXPECT_EQ(Cell(Child(air, 1), COL_ID), "0102030405A7DD");
    EXPECT_EQ(ChildTexts(Child(air, 0)), std::vector<std::string>{"01.1"});

    CTreeItem* edl = RootNamed("EDL-I/O");
    ASSERT_NE(edl, nullptr);
    ASSERT_EQ(ChildTexts(edl), std::vector<std::string>{"01"});
    EXPECT_EQ(Cell(Child(edl, 0), COL_ID), "AB-C01232000F8");
    EXPECT_EQ(ChildTexts(Child(edl, 0)), (std::vector<std::string>{"01.01", "01.33"}));

    EXPECT_NE(RootNamed("Modbus-I/O 1"), nullptr);
    ASSERT_NE(RootNamed("Modbus-I/O 2"), nullptr);
    EXPECT_EQ(Cell(Child(RootNamed("Modbus-I/O 1"), 0), COL_ID), "0000000000A1EC");

    CTreeItem* wmbus = RootNamed("wM-Bus-I/O 1");
    ASSERT_NE(wmbus, nullptr);
    ASSERT_EQ(ChildTexts(wmbus), std::vector<std::string>{"001"});
    EXPECT_EQ(ChildTexts(Child(wmbus, 0)), (std::vector<std::string>{"001.03", "001.07"}));

    CTreeItem* s0 = RootNamed("S0-Counter");
    ASSERT_NE(s0, nullptr);
    EXPECT_EQ(Cell(s0, COL_NAME), "Impulsgeber");
    EXPECT_EQ(ChildTexts(s0), std::vector<std::string>{"01"}) << "the lower-case name is skipped";
    EXPECT_EQ(Logged("ERR|DayFolderName"), 1);

    CTreeItem* rs485 = RootNamed("RS485-I/O");
    ASSERT_NE(rs485, nullptr);
    EXPECT_EQ(ChildTexts(Child(rs485, 0)), (std::vector<std::string>{"01.1", "01.2", "01.3", "01.4", "01.5"}))
        << "every counter has its five channel rows";
    // A whole header gives the cells.
    EXPECT_EQ(Cell(Child(rs485, 0), COL_NAME), "Stored");
    EXPECT_EQ(m_settingsWrites, 0);
    EXPECT_TRUE(m_presenter.texts.empty());
}

TEST_F(StoredDayTreeTest, DayRecordedByLiveStoresComesBackRowByRow) {
    // Live owners on the fake clock name their channels and save the day's files.
    const struct {
        const char* adapter;
        const char* channelId;
        int type;
        int channel;
        const char* name;
    } channels[] = {
        {nullptr, "30331234ABCDFA_00", KIND_WMBUS_DEVICE, 0, "Rauchmelder"},
        {nullptr, "30331234ABCDFA_02", KIND_WMBUS_DEVICE, 2, "Batterie"},
        {nullptr, "0000000000C1DE_0", KIND_S0_INPUT, 0, "Wasser"},
        {nullptr, "0000000000D1EB_0", KIND_RS485_METER, 0, "Werkstatt"},
        {"00000000000109", "00000000000A28_0", KIND_THERMOMETER, 0, "Keller"},
    };
    for (const auto& c : channels) {
        CStorage store(nullptr, c.adapter, c.channelId, STORE_DAY_SLOTS, c.type, 0, c.channel, 1);
        ASSERT_TRUE(store.IsOwner()) << c.channelId;
        store.SetHeaderField(c.type, 0, 3, c.name);
        ASSERT_EQ(store.SaveMemFileToFile(), 1) << c.channelId;
    }
    fs::path recorded;
    for (const auto& e : fs::directory_iterator(m_root / "Data"))
        if (e.path() != m_day)
            recorded = e.path();
    ASSERT_FALSE(recorded.empty()) << "the live stores' day folder";
    m_day = recorded;
    const auto before = Snapshot();

    ASSERT_EQ(Build(), 1);
    CTreeItem* wmbus = RootNamed("wM-Bus-I/O 1");
    ASSERT_NE(wmbus, nullptr);
    ASSERT_EQ(wmbus->GetChildCount(), 1);
    EXPECT_EQ(Cell(Child(wmbus, 0), COL_NAME), "Rauchmelder");
    ASSERT_EQ(ChildTexts(Child(wmbus, 0)), std::vector<std::string>{"001.02"});
    EXPECT_EQ(Cell(Child(Child(wmbus, 0), 0), COL_NAME), "Batterie");
    for (const auto& [root, name] :
         {std::pair{"S0-Counter", "Wasser"}, std::pair{"RS485-I/O", "Werkstatt"}, std::pair{"Tarvelin 1", "Keller"}}) {
        CTreeItem* item = RootNamed(root);
        ASSERT_NE(item, nullptr) << root;
        ASSERT_GE(item->GetChildCount(), 1) << root;
        EXPECT_EQ(Cell(Child(item, 0), COL_NAME), name) << root;
    }
    EXPECT_EQ(Snapshot(), before);
    EXPECT_EQ(m_settingsWrites, 0);
    EXPECT_TRUE(m_presenter.texts.empty()) << "no damaged file";
}

TEST_F(StoredDayTreeTest, StoredAdapterRowsReadTheAdaptersNodeBuffer) {
    fs::create_directories(m_day / "00000000000109");
    DayFile(m_day / "00000000000109" / "00000000000A28_0.TLN");
    fs::create_directories(m_day / "00000000000281");
    DayFile(m_day / "00000000000281" / "00000000000B28_0.TLN");
    // A live serial adapter that has its buffer keeps it.
    ASSERT_TRUE(AllocAdapterNodes(gTVS.g_TLNAdapters[0]));
    SNodeInfo* live = gTVS.g_TLNAdapters[0].pNodes;
    gTVS.g_TLNAdapters[0].nPort = 3;

    ASSERT_EQ(Build(), 1);
    EXPECT_EQ(gTVS.g_TLNAdapters[0].pNodes, live);
    ASSERT_NE(gTVS.g_USBAdapters[0].pNodes, nullptr) << "made for the stored day";
    EXPECT_EQ(gTVS.g_TLNAdapters[1].pNodes, nullptr) << "no second adapter folder";
    CTreeItem* serial = RootNamed("Tarvelin 1");
    CTreeItem* usb = RootNamed("Tarvelin A");
    ASSERT_TRUE(serial && usb);
    ASSERT_EQ(serial->GetChildCount(), 1);
    ASSERT_EQ(usb->GetChildCount(), 1);
    EXPECT_EQ(m_tree->GetChannelRecord(Child(serial, 0)), &live[0]);
    EXPECT_EQ(m_tree->GetChannelRecord(Child(usb, 0)), &gTVS.g_USBAdapters[0].pNodes[0]);
    EXPECT_EQ(Logged("APP|InsertHistoryOnlineRoot|0 3"), 1) << "index and port";
    EXPECT_EQ(Logged("APP|InsertHistoryOnlineRoot|0 0"), 1) << "the USB adapter";
    EXPECT_EQ(m_settingsWrites, 0);
}

TEST_F(StoredDayTreeTest, ANameThatIsNoDayShowsNothing) {
    DayFiles({"0000000000C1DE_0.TLN"});
    EXPECT_EQ(CStoredDayTree(*m_tree).InsertHistoryRoots((m_root / "Data" / "notaday").c_str()), 0);
    EXPECT_EQ(m_tree->GetRootCount(), 0);
}

// The calendar of a stored day is that day's, whatever today is: the root's weekday and week,
// the month timer's length of month and the year timer's year.
TEST_F(StoredDayTreeTest, CalendarRootShowsTheStoredDayNotToday) {
    gTVS.dwCategories |= 0x4;
    m_clock.Set(1781510400); // Mon 15 June 2026, week 25, a month of 30 days in a year of 365
    const fs::path leapDay = m_root / "Data" / "20280229"; // Tue, week 9, 29 days, 366 days
    fs::create_directories(leapDay);
    ASSERT_EQ(CStoredDayTree(*m_tree).InsertHistoryRoots((leapDay.string() + "/").c_str()), 1);
    CTreeItem* root = RootNamed(Str(20315));
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(Cell(root, COL_BAR), "Di, KW09");
    const auto timer = [&](int kind) -> CTreeItem* {
        for (const auto& c : root->m_Children)
            if (c->GetInfo()->GetSubItem(0).ends_with(Fmt("%02X", kind)))
                return c.get();
        return nullptr;
    };
    CTreeItem* month = timer(KIND_TIMER_MONTHLY);
    CTreeItem* year = timer(KIND_TIMER_YEARLY);
    ASSERT_TRUE(month && year);
    EXPECT_EQ(Cell(month, COL_SCALE_END), "29");
    EXPECT_EQ(Cell(month, COL_RANGE), "29000");
    EXPECT_EQ(Cell(year, COL_SCALE_END), "366");
    EXPECT_EQ(Cell(year, COL_LOWER_LIMIT), "01.01.2028 00:00");
    EXPECT_EQ(Cell(year, COL_UPPER_LIMIT), "31.12.2028 23:59");
}

TEST_F(StoredDayTreeTest, DamagedFilesStillGiveRowsAndChangeNothing) {
    DayFiles({"0000000000C1DE_0.TLN"});
    std::ofstream(m_day / "0000000000C2DE_0.TLN", std::ios::binary) << "";                    // 0 bytes
    std::ofstream(m_day / "0000000000C3DE_0.TLN", std::ios::binary) << std::string(100, 'x'); // 100 bytes
    {
        // Header whole, slots cut.
        DayFile(m_day / "0000000000C4DE_0.TLN", "Cut");
        fs::resize_file(m_day / "0000000000C4DE_0.TLN", 160 + 1000);
    }
    DayFile(m_day / "0000000000C5DE_0.TLN", "Garbage", std::numeric_limits<double>::quiet_NaN());
    fs::create_directories(m_day / "0000000000C6DE_0.TLN"); // a folder named like a day file
    // A FIFO named like a day file: opening it for reading would wait for a writer forever.
    ASSERT_EQ(mkfifo((m_day / "0000000000C7DE_0.TLN").c_str(), 0600), 0);
    const auto before = Snapshot();

    ASSERT_EQ(Build(), 1);
    CTreeItem* s0 = RootNamed("S0-Counter");
    ASSERT_NE(s0, nullptr);
    ASSERT_EQ(ChildTexts(s0), (std::vector<std::string>{"01", "02", "03", "04", "05", "06"}))
        << "the folder is no file; every file gives its row";
    EXPECT_EQ(Cell(Child(s0, 5), COL_SCALE_START), "0") << "the FIFO is unreadable: defaults";
    EXPECT_EQ(Cell(Child(s0, 0), COL_NAME), "Stored");
    EXPECT_EQ(Cell(Child(s0, 3), COL_NAME), "Cut") << "the header of a cut file still counts";
    for (int i : {1, 2, 4}) {
        EXPECT_EQ(Cell(Child(s0, i), COL_SCALE_START), "0") << "defaults where the header is unusable, row " << i;
        EXPECT_NE(Cell(Child(s0, i), COL_NAME), "Garbage");
    }
    EXPECT_EQ(Logged("ERR|DamagedDayFile"), 6);
    ASSERT_EQ(m_presenter.texts.size(), 1u);
    EXPECT_NE(m_presenter.texts[0].find("6 "), std::string::npos) << m_presenter.texts[0];
    EXPECT_NE(m_presenter.texts[0].find("0000000000C2DE_0.TLN"), std::string::npos) << m_presenter.texts[0];

    Build();             // F9 on a stored day builds it again
    m_tree->DeleteAll(); // closing the day
    EXPECT_EQ(Snapshot(), before) << "no day file changed";
    EXPECT_EQ(m_settingsWrites, 0) << "no write reached the settings";
}

// ---- live roots from filled records ----

TEST_F(StoredDayTreeTest, LiveBoardRootsFromTheirRecords) {
    m_tree->m_nShownPeriod = 0;
    CDeviceRoots roots(*m_tree);
    roots.InitColumns();
    m_settings->Inner().SetValue(RowFolderPath("USB-I/O 7"), "15", "'SendSMS edited");
    m_settings->Inner().SetValue(RowFolderPath("Powerline A"), "15", "old place");

    CTreeItem* k8061 = roots.InsertK8061Root(nullptr, 7);
    ASSERT_NE(k8061, nullptr);
    EXPECT_EQ(k8061->GetInfo()->m_strText, "USB-I/O 7");
    ASSERT_EQ(k8061->GetChildCount(), 33);
    EXPECT_EQ(Cell(Child(k8061, 0), COL_ID), "700000000001E1") << "board 7 of the second board kind";
    EXPECT_EQ(Cell(k8061, COL_LOWER_ACTION), "'SendSMS edited") << "the root's own key holds the edit";

    gTVS.g_MFCCards[0].nCardType = 0;
    gTVS.g_MFCCards[0].nPort = 5;
    CTreeItem* mfc = roots.InsertMfcIoRoot(nullptr, 0);
    ASSERT_NE(mfc, nullptr);
    EXPECT_EQ(Cell(mfc, COL_GROUP), "MFC 4400");
    EXPECT_EQ(Cell(mfc, COL_VALUE), "8");
    EXPECT_EQ(Cell(mfc, COL_LOCATION), "COM   5");
    EXPECT_EQ(Cell(mfc, COL_LOWER_ACTION), "old place") << "without an edit the old place";
    ASSERT_EQ(mfc->GetChildCount(), 8);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(m_tree->GetItemType(Child(mfc, i)), i < 4 ? KIND_MFC_DIGITAL_IN : KIND_MFC_DIGITAL_OUT) << i;
    EXPECT_EQ(gTVS.g_MFCCards[0].nPollDelayMs, 100);
}

// The flag word of every USB board root comes from the key of board 0, whatever the board and
// kind; the rows follow the board kind's channel table.
TEST_F(StoredDayTreeTest, LiveUsbBoardRootsTakeTheFlagWordOfBoardZero) {
    m_tree->m_nShownPeriod = 0;
    CDeviceRoots roots(*m_tree);
    roots.InitColumns();
    const std::vector<int> k8055 = {
        KIND_K8055_ANALOG_IN,   KIND_K8055_ANALOG_IN,   KIND_K8055_ANALOG_OUT,  KIND_K8055_ANALOG_OUT,
        KIND_K8055_COUNTER,     KIND_K8055_COUNTER,     KIND_K8055_DIGITAL_IN,  KIND_K8055_DIGITAL_IN,
        KIND_K8055_DIGITAL_IN,  KIND_K8055_DIGITAL_IN,  KIND_K8055_DIGITAL_IN,  KIND_K8055_DIGITAL_OUT,
        KIND_K8055_DIGITAL_OUT, KIND_K8055_DIGITAL_OUT, KIND_K8055_DIGITAL_OUT, KIND_K8055_DIGITAL_OUT,
        KIND_K8055_DIGITAL_OUT, KIND_K8055_DIGITAL_OUT, KIND_K8055_DIGITAL_OUT};
    const struct {
        const char* boardZeroCB0; // nullptr: no value
        std::uint32_t flags;
    } words[] = {{"1234", 1234u}, {"65536", 0u}, {nullptr, 0u}};
    m_settings->Inner().SetValue(RowFolderPath("USB-I/O 1"), "CB0", "77"); // the board's own key: not read
    for (const auto& w : words) {
        SCOPED_TRACE(w.boardZeroCB0 ? w.boardZeroCB0 : "(none)");
        if (w.boardZeroCB0)
            m_settings->Inner().SetValue(RowFolderPath("USB-I/O 0"), "CB0", w.boardZeroCB0);
        else
            m_settings->Inner().DeleteValue(RowFolderPath("USB-I/O 0"), "CB0");
        m_tree->DeleteAll();
        CTreeItem* board = roots.InsertK8055Root(nullptr, 1);
        ASSERT_NE(board, nullptr);
        EXPECT_EQ(board->GetInfo()->m_strText, "USB-I/O 1");
        EXPECT_EQ(board->GetInfo()->m_nFlags, w.flags);
        std::vector<int> types;
        for (int i = 0; i < board->GetChildCount(); ++i)
            types.push_back(m_tree->GetItemType(Child(board, i)));
        EXPECT_EQ(types, k8055);
        for (int i : {4, 5})
            EXPECT_EQ(ChildTexts(Child(board, i)).size(), 1u) << "a counter has its child row, row " << i;
    }
    m_settings->Inner().SetValue(RowFolderPath("USB-I/O 0"), "CB0", "1234");
    m_tree->DeleteAll();
    CTreeItem* k8061 = roots.InsertK8061Root(nullptr, 2);
    ASSERT_NE(k8061, nullptr);
    EXPECT_EQ(k8061->GetInfo()->m_nFlags, 1234u) << "a K8061 board too";
}

// Counter cards by their type: group and count cells and the rows in order (counters with their
// child row).
TEST_F(StoredDayTreeTest, LiveMfcRootsByCardType) {
    m_tree->m_nShownPeriod = 0;
    CDeviceRoots roots(*m_tree);
    roots.InitColumns();
    constexpr int I = KIND_MFC_DIGITAL_IN, O = KIND_MFC_DIGITAL_OUT, A = KIND_MFC_ANALOG_IN, Q = KIND_MFC_ANALOG_OUT,
                  C = KIND_MFC_COUNTER;
    const struct {
        int type;
        const char* group;
        const char* count;
        std::vector<int> rows;
        const char* delay; // "DELAY" of the card's key; nullptr: none
        int pauseMs;
    } cases[] = {
        {1, "MFC 8800", "20", {I, I, I, I, I, I, I, I, O, O, O, O, O, O, O, O}, "100", 100},
        {2, "MFC 4422", "16", {A, Q, A, Q, I, C, I, C, I, C, I, C, O, O, O, O}, "101", 101},
        {3, "DLC 0020", "2", {A, A}, "60000", 100},
        {0, "MFC 4400", "8", {I, I, I, I, O, O, O, O}, "59999", 59999},
        {7, "MFC 4422", "16", {A, Q, A, Q, I, C, I, C, I, C, I, C, O, O, O, O}, nullptr, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        gTVS.g_MFCCards[1].nCardType = c.type;
        gTVS.g_MFCCards[1].nPort = 12;
        if (c.delay)
            m_settings->Inner().SetValue(RowFolderPath("MFC-I/O 1"), "DELAY", c.delay);
        else
            m_settings->Inner().DeleteValue(RowFolderPath("MFC-I/O 1"), "DELAY");
        m_tree->DeleteAll();
        CTreeItem* card = roots.InsertMfcIoRoot(nullptr, 1);
        ASSERT_NE(card, nullptr);
        EXPECT_EQ(card->GetInfo()->m_strText, "MFC-I/O 1");
        EXPECT_EQ(Cell(card, COL_NAME), "MFC-I/O-Karte");
        EXPECT_EQ(Cell(card, COL_GROUP), c.group);
        EXPECT_EQ(Cell(card, COL_VALUE), c.count);
        EXPECT_EQ(Cell(card, COL_LOCATION), "COM  12");
        std::vector<int> types;
        for (int i = 0; i < card->GetChildCount(); ++i) {
            CTreeItem* row = Child(card, i);
            types.push_back(m_tree->GetItemType(row));
            EXPECT_EQ(row->GetChildCount(), types.back() == C ? 1 : 0) << "row " << i;
        }
        EXPECT_EQ(types, c.rows);
        EXPECT_EQ(gTVS.g_MFCCards[1].nPollDelayMs, c.pauseMs);
    }
}

TEST_F(StoredDayTreeTest, LiveMeterRootsFromTheirRecords) {
    m_tree->m_nShownPeriod = 0;
    CDeviceRoots roots(*m_tree);
    roots.InitColumns();

    // Bus 1 with two model-16 meters, records 2 and 3; record 0 belongs to bus 0.
    gTVS.g_ModbusBuses[1] = SModbusBus{};
    gTVS.g_ModbusBuses[1].nPort = 4;
    gTVS.g_ModbusBuses[1].nBaud = 9600;
    gTVS.g_ModbusBuses[1].nFirstMeter = 2;
    gTVS.g_ModbusBuses[1].nMeters = 2;
    std::strcpy(gTVS.g_ModbusBuses[1].szPortId, "A1B2C3");
    for (int m : {2, 3}) {
        gTVS.g_ModbusMeters[m].nModel = 16;
        std::snprintf(gTVS.g_ModbusMeters[m].szMeterId, sizeof gTVS.g_ModbusMeters[m].szMeterId, "XYZ%d", m);
    }
    gTVS.aModbusNodes[0].SetMin(0, 5.0); // a reading of bus 0's meter
    CTreeItem* bus = roots.InsertModbusRoot(nullptr, 1, "");
    ASSERT_NE(bus, nullptr);
    EXPECT_EQ(bus->GetInfo()->m_strText, "Modbus-I/O 2");
    EXPECT_EQ(Cell(bus, COL_VALUE), "9600 bd");
    ASSERT_EQ(ChildTexts(bus), (std::vector<std::string>{"01", "02"}));
    EXPECT_EQ(Child(bus, 0)->GetChildCount(), 14) << "model 16 has every channel";
    EXPECT_NE(Cell(Child(bus, 0), COL_ID), Cell(Child(bus, 1), COL_ID));
    EXPECT_EQ(gTVS.aModbusNodes[0].Min(0), 5.0) << "the first bus's meter keeps its reading";
    EXPECT_EQ(gTVS.aModbusNodes[3].Min(14), 2147483647.0);

    // RS485: a counter with a five-character id forms no ID and is skipped.
    gTVS.nRS485Adapters = 2;
    std::strcpy(gTVS.g_RS485Counters[0].szId, "ABCDE");
    std::strcpy(gTVS.g_RS485Counters[1].szId, "ABCDEF");
    CTreeItem* rs485 = roots.InsertRS485Root(nullptr);
    ASSERT_NE(rs485, nullptr);
    ASSERT_EQ(ChildTexts(rs485), std::vector<std::string>{"02"})
        << "numbered by its record, which its values come from";
    CTreeItem* counter = Child(rs485, 0);
    EXPECT_EQ(ChildTexts(counter), (std::vector<std::string>{"02.1", "02.2", "02.3", "02.4", "02.5"}));
    EXPECT_EQ(Cell(counter, COL_NAME), "Momentanleistung");
    EXPECT_EQ(Cell(counter, COL_UNIT), "W");
    EXPECT_EQ(Cell(counter, COL_SCALE_START), "0");
    EXPECT_EQ(Cell(counter, COL_SCALE_END), "100");
    EXPECT_EQ(Cell(counter, COL_LOWER_LIMIT), "20");
    EXPECT_EQ(Cell(counter, COL_UPPER_LIMIT), "10000");
    std::vector<std::string> units;
    ASSERT_TRUE(counter->GetInfo()->GetColumnList(COL_UNIT - 1, units));
    EXPECT_EQ(units, (std::vector<std::string>{"W", "KW"}));
    EXPECT_EQ(Cell(Child(counter, 4), COL_UNIT), "kvarh");
    EXPECT_EQ(Cell(Child(counter, 0), COL_SCALE_START), "210");
    EXPECT_EQ(gTVS.aRS485Nodes[1].Min(3), 2147483647.0);
    EXPECT_EQ(gTVS.aRS485Nodes[0].Min(3), 0.0) << "the skipped counter's record is left alone";
    const std::string counterKey = RowFolderPath("RS485-I/O") + "\\" + Cell(counter, COL_ID);
    for (const auto& [factor, expected] :
         std::vector<std::pair<const char*, double>>{{"", 1.0}, {"25", 1.0}, {"250", 250.0}}) {
        if (*factor)
            m_settings->Inner().SetValue(counterKey, "06", factor);
        else
            m_settings->Inner().DeleteValue(counterKey, "06");
        m_tree->DeleteAll();
        ASSERT_NE(roots.InsertRS485Root(nullptr), nullptr);
        EXPECT_EQ(gTVS.g_RS485Counters[1].dFactor, expected) << "\"" << factor << "\"";
    }
    m_tree->DeleteAll();

    // EDL: a meter that has not delivered its id does not hide the next; an id with '/' names
    // keys and stores only in a harmless form.
    gTVS.nMeters = 2;
    std::strcpy(gTVS.g_EDLMeters[1].szMeterId, "1ESY/1160");
    gTVS.g_EDLMeters[1].adwFoundMask[0] = 0x7;
    m_settings->Inner().SetValue(RowFolderPath("EDL-I/O") + "\\1ESY/1160", "UseCRC", "1");
    CTreeItem* edl = roots.InsertEDLRoot(nullptr);
    ASSERT_NE(edl, nullptr);
    ASSERT_EQ(ChildTexts(edl), std::vector<std::string>{"02"});
    EXPECT_EQ(Cell(Child(edl, 0), COL_ID), "ESY_11602000F8");
    EXPECT_EQ(ChildTexts(Child(edl, 0)), (std::vector<std::string>{"02.01", "02.02"}));
    EXPECT_EQ(Child(edl, 0)->GetInfo()->m_pStorage->GetMapName(), "ESY_11602000F8_00");
    EXPECT_EQ(gTVS.g_EDLMeters[1].nUseCRC, 1) << "the key named by the whole id";
}

// Which channel rows a live meter gets by its model; a meter alone on its bus takes its ID from
// the bus's id text, and a meter row without a key shows the catalogue's defaults.
TEST_F(StoredDayTreeTest, LiveModbusMeterChannelsByModel) {
    m_tree->m_nShownPeriod = 0;
    CDeviceRoots roots(*m_tree);
    roots.InitColumns();
    gTVS.g_ModbusBuses[0].nFirstMeter = 0;
    gTVS.g_ModbusBuses[0].nMeters = 1;
    std::strcpy(gTVS.g_ModbusBuses[0].szPortId, "A1B2C3D4");
    std::strcpy(gTVS.g_ModbusMeters[0].szMeterId, "OWN1");
    const auto channels = [](int from, int to) {
        std::vector<std::string> texts;
        for (int k = from; k <= to; ++k)
            texts.push_back(Fmt("01.%02d", k));
        return texts;
    };
    const struct {
        int model, systemType;
        std::vector<std::string> rows;
    } cases[] = {
        {16, 0, channels(1, 14)}, {5, 0, {"01.04"}},       {3, 0, channels(1, 7)},  {4, 0, channels(1, 7)},
        {7, 1, channels(1, 7)},   {7, 2, channels(1, 14)}, {6, 0, channels(1, 14)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Fmt("model %d, system %d", c.model, c.systemType));
        gTVS.g_ModbusMeters[0].nModel = c.model;
        gTVS.g_ModbusMeters[0].nSystemType = c.systemType;
        m_tree->DeleteAll();
        CTreeItem* bus = roots.InsertModbusRoot(nullptr, 0, "");
        ASSERT_NE(bus, nullptr);
        ASSERT_EQ(ChildTexts(bus), std::vector<std::string>{"01"});
        CTreeItem* meter = Child(bus, 0);
        EXPECT_EQ(ChildTexts(meter), c.rows);
        EXPECT_EQ(Cell(meter, COL_ID), "000027E0EA08EC") << "base 36 of the bus's id from its third character";
        EXPECT_EQ(Cell(meter, COL_NAME), "Momentanleistung");
        EXPECT_EQ(Cell(meter, COL_UNIT), "W");
        EXPECT_EQ(Cell(meter, COL_SCALE_START), "0");
        EXPECT_EQ(Cell(meter, COL_SCALE_END), "1000");
        EXPECT_EQ(Cell(meter, COL_LOWER_LIMIT), "20");
        EXPECT_EQ(Cell(meter, COL_UPPER_LIMIT), "10000");
        std::vector<std::string> units;
        ASSERT_TRUE(meter->GetInfo()->GetColumnList(COL_UNIT - 1, units));
        EXPECT_EQ(units, (std::vector<std::string>{"W", "KW"}));
    }
}

// The frequency offset and the consumption factor that the user keeps in the value cells of a
// meter's rows come back into the meter record at every live build; a text of two characters
// or fewer does not count.
TEST_F(StoredDayTreeTest, LiveModbusMeterTakesItsDriverValuesFromTheRowKeys) {
    m_tree->m_nShownPeriod = 0;
    CDeviceRoots roots(*m_tree);
    roots.InitColumns();
    gTVS.g_ModbusBuses[0].nMeters = 1;
    std::strcpy(gTVS.g_ModbusBuses[0].szPortId, "A1B2C3D4");
    gTVS.g_ModbusMeters[0].nModel = 16;
    const std::string meterKey = RowFolderPath("MODBUS-I/O") + "\\000027E0EA08EC";
    const std::string frequencyKey = meterKey + "\\6";
    const struct {
        const char* offsetText; // "06" of the frequency row; nullptr: none
        const char* factorText; // "06" of the meter row
        double offset, factor;
        const char* frequencyCell;
    } cases[] = {
        {nullptr, nullptr, 0.0, 1.0, "0.0000"},
        {"12", "25", 0.0, 1.0, "12"},
        {"0.0200", "0,300", 0.02, 0.3, "0.0200"},
        {"-0,125", "1.5", -0.125, 1.5, "-0,125"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offsetText ? c.offsetText : "(none)");
        for (const auto& [key, text] : {std::pair{frequencyKey, c.offsetText}, std::pair{meterKey, c.factorText}}) {
            if (text)
                m_settings->Inner().SetValue(key, "06", text);
            else
                m_settings->Inner().DeleteValue(key, "06");
        }
        gTVS.g_ModbusMeters[0].dFrequencyOffset = 9.0; // what an earlier build or the user left
        gTVS.g_ModbusMeters[0].dCostFactor = 9.0;
        m_tree->DeleteAll();
        CTreeItem* bus = roots.InsertModbusRoot(nullptr, 0, "");
        ASSERT_NE(bus, nullptr);
        ASSERT_EQ(bus->GetChildCount(), 1);
        CTreeItem* meter = Child(bus, 0);
        EXPECT_DOUBLE_EQ(gTVS.g_ModbusMeters[0].dFrequencyOffset, c.offset);
        EXPECT_DOUBLE_EQ(gTVS.g_ModbusMeters[0].dCostFactor, c.factor);
        ASSERT_EQ(meter->GetChildCount(), 14);
        EXPECT_EQ(Cell(Child(meter, 5), COL_VALUE), c.frequencyCell) << "the frequency row's value cell";
        EXPECT_EQ(Cell(Child(meter, 0), COL_VALUE), "0.0000") << "a channel row without a value";
        EXPECT_EQ(Cell(meter, COL_VALUE), c.factorText ? c.factorText : "") << "the meter row's value cell";
    }
}

TEST_F(StoredDayTreeTest, StoredModbusMeterShowsTheFrequencyOffsetOfItsKey) {
    DayFiles({"0000000000A1EC_0.TLN", "0000000000B2EC_0.TLN"});
    m_settings->Inner().SetValue(RowFolderPath("MODBUS-I/O") + "\\0000000000B2EC\\6", "06", "0.0300");
    gTVS.g_ModbusMeters[0].dFrequencyOffset = 0.5;

    ASSERT_EQ(Build(), 1);
    for (const auto& [rootText, cell] : {std::pair{"Modbus-I/O 1", "0.0000"}, std::pair{"Modbus-I/O 2", "0.0300"}}) {
        SCOPED_TRACE(rootText);
        CTreeItem* root = RootNamed(rootText);
        ASSERT_NE(root, nullptr);
        ASSERT_EQ(root->GetChildCount(), 1);
        CTreeItem* meter = Child(root, 0);
        ASSERT_EQ(meter->GetChildCount(), 14) << "a stored meter has every channel row";
        EXPECT_EQ(Cell(Child(meter, 5), COL_VALUE), cell);
        EXPECT_EQ(Cell(meter, COL_VALUE), "");
    }
    EXPECT_EQ(gTVS.g_ModbusMeters[0].dFrequencyOffset, 0.5) << "a stored day leaves the live meters alone";
    EXPECT_EQ(m_settingsWrites, 0);
}

TEST_F(StoredDayTreeTest, LiveBuildInsertsTheRootsOfTheDevicesFound) {
    m_tree->m_nShownPeriod = 0;
    CDeviceRoots(*m_tree).InitColumns();
    gTVS.dwK8055BoardMask = 0x2;  // board 1
    gTVS.dwK8061BoardMask = 0x80; // board 7
    gTVS.nMfcCards = 1;
    gTVS.nS0Adapters = 1;
    InsertLiveDeviceRoots(*m_tree);
    EXPECT_EQ(RootTexts(), (std::vector<std::string>{"USB-I/O 1", "USB-I/O 7", "MFC-I/O 0", "S0-Counter"}));
    EXPECT_TRUE(gTVS.dwCategories & 0x80000000u);
    EXPECT_EQ(RootNamed("USB-I/O 1")->GetChildCount(), 19);

    gTVS.nMeters = 1;
    InsertLiveEDLRoot(*m_tree);
    EXPECT_EQ(RootNamed("EDL-I/O"), nullptr) << "without category bit 23";
}

TEST_F(StoredDayTreeTest, LiveMeterIdsByTheLengthOfTheMetersId) {
    m_tree->m_nShownPeriod = 0;
    CDeviceRoots roots(*m_tree);
    roots.InitColumns();
    const struct {
        const char* id;
        const char* part; // the eight characters of the rows' ID texts
    } cases[] = {
        {"XYZABCDEFGHKMN", "DEFGHKMN"}, {"ABCDEFGH", "ABCDEFGH"}, {"ABCDEFG", "ABCDEFG0"}, {"ABCDEF", "0ABCDEF0"},
        {"ABCDE", "00ABCDE0"},          {"ABCD", "00ABCD00"},     {"ABC", "00ABC000"},
    };
    gTVS.nMeters = 1;
    gTVS.g_EDLMeters[0].adwFoundMask[0] = 1u << 5;
    for (const auto& c : cases) {
        std::strcpy(gTVS.g_EDLMeters[0].szMeterId, c.id);
        m_tree->DeleteAll();
        CTreeItem* edl = roots.InsertEDLRoot(nullptr);
        ASSERT_NE(edl, nullptr);
        ASSERT_EQ(edl->GetChildCount(), 1) << c.id;
        CTreeItem* meter = Child(edl, 0);
        const std::string part = c.part;
        EXPECT_EQ(Cell(meter, COL_ID), part + "2000F8") << c.id;
        EXPECT_EQ(meter->GetInfo()->m_pStorage->GetMapName(), part + "2000F8_00") << c.id;
        ASSERT_EQ(ChildTexts(meter), std::vector<std::string>{"01.05"}) << c.id;
        EXPECT_EQ(Cell(Child(meter, 0), COL_ID), part + "2005F8") << c.id;
        EXPECT_EQ(Child(meter, 0)->GetInfo()->m_pStorage->GetMapName(), part + "2005F8_05") << c.id;
    }

    // "DelayInSek" of the key named by the whole id: 0 leaves the driver's interval.
    const std::string whole = RowFolderPath("EDL-I/O") + "\\ABC";
    gTVS.g_EDLMeters[0].nIntervalMs = 3000;
    for (const auto& [delay, interval] : {std::pair{"0", 3000}, std::pair{"15", 15000}}) {
        m_settings->Inner().SetValue(whole, "DelayInSek", delay);
        m_tree->DeleteAll();
        ASSERT_NE(roots.InsertEDLRoot(nullptr), nullptr);
        EXPECT_EQ(gTVS.g_EDLMeters[0].nIntervalMs, interval) << delay;
    }
}

// ---- wireless M-Bus ----

TEST(WMBusRootTexts, ReceiverKindAndModeByPortKind) {
    EXPECT_EQ(PackManufacturerCode("ABC"), 1091) << "the maker code of a device row's ID text";
    const struct {
        int portKind;
        int mode;
        const char* name;
        const char* group;
    } cases[] = {
        {PORT_WMBUS_RAD, 0, "RAD wM-Bus Adapter", "Mode S1"},
        {PORT_WMBUS_WEP, 17, "WEP wM-Bus Adaptor", "Mode ?"},
        {PORT_WMBUS_AMB, 17, "AMB wM-Bus Adapter", "Mode C1TFA"},
        {PORT_QUERY_RAW, 34, "FRC wM-Bus Adapter", "Mode T1C1"},
        {PORT_WMBUS_IMS, 34, "IMS wM-Bus Adapter", "Mode ?"},
        {PORT_WMBUS_IMS, 2, "IMS wM-Bus Adapter", "Mode T1"},
        {PORT_WMBUS_AMB, 5, "AMB wM-Bus Adapter", "Mode ?"},
        {80, 0, "Serieller Port", "Serieller Port"},
        {0, 0, "Serieller Port", "Serieller Port"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Str(GetWMBusReceiverNameId(c.portKind)), c.name) << c.portKind;
        EXPECT_EQ(Str(GetWMBusModeTextId(c.portKind, c.mode)), c.group) << c.portKind << "/" << c.mode;
    }
}

TEST_F(StoredDayTreeTest, WMBusRowsOfAStoredDay) {
    // Device 0: a smoke detector (type 26) whose stored name is still its ID text.
    DayFile(m_day / "30331234ABCDFA_00.TLN", "30331234ABCDFA", 0, 26);
    DayFile(m_day / "30331234ABCDFA_01.TLN", "Energie", 0, 26);
    DayFiles({"40000000000BFA_00.TLN", "50000000000CFA_00.TLN"});
    m_settings->Inner().SetValue(RowFolderPath("wM-Bus-I/O 1"), "CB0", "70000");
    const auto before = Snapshot();

    ASSERT_EQ(Build(), 1);
    CTreeItem* root = RootNamed("wM-Bus-I/O 1");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->GetInfo()->m_nFlags, 0u) << "a CB0 above 65535 counts as 0";
    EXPECT_EQ(Cell(root, COL_NAME), "Serieller Port") << "no receiver recorded";
    ASSERT_EQ(ChildTexts(root), (std::vector<std::string>{"001", "002", "003"}));
    CTreeItem* smoke = Child(root, 0);
    const std::string name = GetWMBusValueName({26, 0, 0, 0, 0});
    EXPECT_EQ(Cell(smoke, COL_NAME), name.empty() ? GetKindDefaultName(KIND_WMBUS_DEVICE, 26, 0) : name)
        << "a name equal to the ID text becomes the descriptor's";
    EXPECT_EQ(Cell(smoke, COL_VALUE), "");
    ASSERT_EQ(ChildTexts(smoke), std::vector<std::string>{"001.01"});
    CTreeItem* value = Child(smoke, 0);
    EXPECT_EQ(Cell(value, COL_NAME), "Energie") << "from the header";
    EXPECT_EQ(Cell(value, COL_VALUE), "0.0000");
    EXPECT_NE(value->GetInfo()->m_nImage, 0);
    std::vector<std::string> units;
    ASSERT_TRUE(smoke->GetInfo()->GetColumnList(COL_UNIT - 1, units));
    EXPECT_EQ(units, (std::vector<std::string>{"W", "KW"}));
    EXPECT_FALSE(value->GetInfo()->GetColumnList(COL_UNIT - 1, units));
    EXPECT_EQ(Snapshot(), before);
    EXPECT_EQ(m_settingsWrites, 0);
}

TEST(WMBusDeviceTable, FindByManufacturerCodeAndId) {
    ResetWMBusRecords();
    const struct {
        std::uint32_t id, manufacturer;
    } records[] = {{0x1234ABCD, 0x0443}, {0x1234ABCD, 0x0442}, {0x1234ABCD, 0x0442}, {0x99999999, 0x0442}};
    for (int i = 0; i < 4; ++i) {
        g_WMBusDevices[i].dwId = records[i].id;
        g_WMBusDevices[i].dwManufacturer = records[i].manufacturer;
    }
    const struct {
        int devices;
        const char* text;
        int found;
    } cases[] = {
        {0, "04421234ABCD", -1},     // no devices: nothing is searched
        {3, "04421234ABCD", 1},      // the first of two equal records
        {3, "04421234ABCDFA_00", 1}, // a row's ID text: after the twelfth character nothing counts
        {3, "04431234ABCD", 0},      // the manufacturer code tells the devices apart
        {3, "04421234ABCE", -1},     // another id
        {3, "044299999999", -1},     // only records below the device count are valid
        {4, "044299999999", 3},
        {3, "0442", -1}, // no id: id 0 is no device here
        {3, "", -1},
    };
    for (const auto& c : cases) {
        g_WMBusReceiver.nDevices = c.devices;
        EXPECT_EQ(FindWMBusDevice(c.text), c.found) << c.text << " with " << c.devices;
    }

    // The logging bit of the device a row names; the marked bit stays.
    g_WMBusReceiver.nDevices = 3;
    g_WMBusDevices[1].dwFlags = WMBUS_DEVICE_MARKED;
    EXPECT_TRUE(SetWMBusDeviceLogging("04421234ABCDFA", true));
    EXPECT_EQ(g_WMBusDevices[1].dwFlags, WMBUS_DEVICE_MARKED | WMBUS_DEVICE_LOGGED);
    EXPECT_EQ(g_WMBusDevices[2].dwFlags, 0u);
    EXPECT_TRUE(SetWMBusDeviceLogging("04421234ABCDFA", false));
    EXPECT_EQ(g_WMBusDevices[1].dwFlags, WMBUS_DEVICE_MARKED);
    EXPECT_FALSE(SetWMBusDeviceLogging("0000000000FFFA", true));
    ResetWMBusRecords();
}

TEST_F(StoredDayTreeTest, WMBusRowsTakeTheReceiverAndTheDeviceAtTheirFilesPosition) {
    constexpr int kSmoke = 26;
    DayFile(m_day / "00000000000AFA_00.TLN", "00000000000AFA", 0, kSmoke);
    DayFile(m_day / "00000000000AFA_01.TLN", "Batterie", 0, kSmoke);
    DayFile(m_day / "00000000000BFA_00.TLN", "Zweiter", 0, 7);
    DayFile(m_day / "00000000000CFA_00.TLN", "Dritter", 0, 7);
    // The receiver on a port of kind 74 in mode 34.
    gTVS.aPortInfo[5].PortType = PORT_WMBUS_IMS;
    g_WMBusReceiver = {5, 34, 3};
    // Device 0: its VIF names the device row; its own maker code (not the one it hands the
    // descriptors) picks the image of the smoke detector's battery row.
    constexpr int kBatteryOk = 22570;
    g_WMBusDevices[0].dwManufacturer = MBUS_MAKER_EIE;
    g_WMBusDevices[0].nDescriptorManufacturer = 0;
    g_WMBusDevices[0].anValueCodes[0][0] = 0x13;
    g_WMBusDevices[0].anValueCodes[0][1] = kBatteryOk;
    const SWMBusValue battery{kSmoke, 1, kBatteryOk, 0, MBUS_MAKER_EIE};
    const SWMBusValue batteryOfOtherMaker{kSmoke, 1, kBatteryOk, 0, 0};
    ASSERT_NE(GetWMBusValueImage(battery), GetWMBusValueImage(batteryOfOtherMaker));
    ASSERT_NE(GetWMBusValueName({kSmoke, 0, 0x13, 0, 0}), GetWMBusValueName({kSmoke, 0, 0, 0, 0}));
    // Bit 28 of a row's "CB0" marks its device; a "CB0" without it clears the mark; no "CB0"
    // leaves the record alone.
    const std::string folder = RowKeyFolder(CAT_WMBUS, 0, "");
    m_settings->Inner().SetValue(RowKeyPath(folder, "00000000000AFA", 1), "CB0", "10000000");
    m_settings->Inner().SetValue(RowKeyPath(folder, "00000000000BFA", 0), "CB0", "1");
    g_WMBusDevices[1].dwFlags = WMBUS_DEVICE_MARKED | WMBUS_DEVICE_LOGGED;
    g_WMBusDevices[2].dwFlags = WMBUS_DEVICE_MARKED;
    const int writesBefore = m_settingsWrites;

    ASSERT_EQ(Build(), 1);
    CTreeItem* root = RootNamed("wM-Bus-I/O 1");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(Cell(root, COL_NAME), "IMS wM-Bus Adapter");
    EXPECT_EQ(Cell(root, COL_GROUP), "Mode ?");
    ASSERT_EQ(ChildTexts(root), (std::vector<std::string>{"001", "002", "003"}));
    CTreeItem* smoke = Child(root, 0);
    EXPECT_EQ(Cell(smoke, COL_NAME), GetWMBusValueName({kSmoke, 0, 0x13, 0, 0}));
    ASSERT_EQ(ChildTexts(smoke), std::vector<std::string>{"001.01"});
    EXPECT_EQ(Child(smoke, 0)->GetInfo()->m_nImage, GetWMBusValueImage(battery));
    EXPECT_EQ(Cell(Child(root, 1), COL_NAME), "Zweiter") << "a stored name stays";

    EXPECT_EQ(g_WMBusDevices[0].dwFlags, WMBUS_DEVICE_MARKED);
    EXPECT_EQ(g_WMBusDevices[1].dwFlags, WMBUS_DEVICE_LOGGED);
    EXPECT_EQ(g_WMBusDevices[2].dwFlags, WMBUS_DEVICE_MARKED);
    EXPECT_EQ(m_settingsWrites, writesBefore);
}

// ---- fine dust and serial devices ----

TEST_F(StoredDayTreeTest, LiveAirRootFromTheSensorTable) {
    m_tree->m_nShownPeriod = 0;
    CDeviceRoots roots(*m_tree);
    roots.InitColumns();
    gTVS.nAirSensors = 2;
    std::strcpy(gTVS.g_SDS011Sensors[0].szSerial, "FTDI1A2B");
    std::strcpy(gTVS.g_SDS011Sensors[1].szSerial, "FTD"); // too short for a number
    m_settings->Inner().SetValue(RowFolderPath("SDS011-Inputs") + "\\000000000000DD", "03", "Balkon");

    InsertLiveDeviceRoots(*m_tree);
    CTreeItem* air = RootNamed("Air-Sensor");
    ASSERT_NE(air, nullptr);
    EXPECT_TRUE(gTVS.dwCategories & 0x80u);
    EXPECT_EQ(Cell(air, COL_ID), "FF0000000000DD");
    EXPECT_EQ(Cell(air, COL_NAME), "Feinstaubsensor");
    EXPECT_EQ(Cell(air, COL_GROUP), "Air-Sensor");
    EXPECT_EQ(Cell(air, COL_LOCATION), "COM-Ports");
    EXPECT_EQ(Cell(air, COL_VALUE), "2");
    ASSERT_EQ(ChildTexts(air), (std::vector<std::string>{"01", "02"}));

    CTreeItem* first = Child(air, 0);
    EXPECT_EQ(Cell(first, COL_ID), "00000000E933DD") << "base 36 of the serial from its fifth character";
    EXPECT_EQ(Cell(first, COL_NAME), GetKindDefaultName(KIND_FINE_DUST, 0, 0));
    ASSERT_EQ(ChildTexts(first), std::vector<std::string>{"01.1"});
    CTreeItem* child = Child(first, 0);
    EXPECT_EQ(Cell(child, COL_NAME), GetKindDefaultName(KIND_FINE_DUST, 0, 1));
    for (CTreeItem* row : {first, child}) {
        EXPECT_EQ(Cell(row, COL_UNIT), "\xC2\xB5g/m\xC2\xB3");
        EXPECT_EQ(Cell(row, COL_SCALE_START), "0");
        EXPECT_EQ(Cell(row, COL_SCALE_END), "500");
        EXPECT_EQ(Cell(row, COL_RANGE), "1000");
        EXPECT_EQ(Cell(row, COL_UPPER_LIMIT), "300");
    }
    EXPECT_EQ(Cell(child, COL_VALUE), "0.0000");
    std::vector<std::string> units;
    ASSERT_TRUE(first->GetInfo()->GetColumnList(COL_UNIT - 1, units));
    EXPECT_EQ(units, (std::vector<std::string>{"\xC2\xB0", ""}));

    CTreeItem* second = Child(air, 1);
    EXPECT_EQ(Cell(second, COL_ID), "000000000000DD");
    EXPECT_EQ(Cell(second, COL_NAME), "Balkon") << "a name of the key is kept";
}

TEST_F(StoredDayTreeTest, LiveSerialsRootFromTheDeviceTable) {
    m_tree->m_nShownPeriod = 0;
    CDeviceRoots roots(*m_tree);
    roots.InitColumns();
    m_settings->Inner().SetValue(RowFolderPath("Powerline A"), "15", "old place");
    gTVS.nSerialDevices = 2;
    std::strcpy(gTVS.g_SerialDevices[0].szValUnit, "abcdefgh");
    std::strcpy(gTVS.g_SerialDevices[1].szValUnit, "hPa");

    InsertLiveDeviceRoots(*m_tree);
    EXPECT_TRUE(gTVS.dwCategories & 0x100u);
    CTreeItem* serials = RootNamed("Serials");
    ASSERT_NE(serials, nullptr);
    EXPECT_EQ(Cell(serials, COL_NAME), "SerialDevice");
    EXPECT_EQ(Cell(serials, COL_GROUP), "Serials");
    EXPECT_EQ(Cell(serials, COL_VALUE), "1");
    EXPECT_EQ(Cell(serials, COL_LOWER_ACTION), "old place");
    ASSERT_EQ(serials->GetChildCount(), 2);
    EXPECT_EQ(Cell(Child(serials, 0), COL_UNIT), "abcdefg") << "seven characters of the unit";
    EXPECT_EQ(Cell(Child(serials, 1), COL_UNIT), "hPa");

    // The user's edit of column 15 is saved in the root's own key and comes back.
    m_settings->Inner().SetValue(RowFolderPath("Serial"), "15", "'SendSMS edited");
    m_tree->DeleteAll();
    serials = roots.InsertSerialsRoot(nullptr);
    ASSERT_NE(serials, nullptr);
    EXPECT_EQ(Cell(serials, COL_LOWER_ACTION), "'SendSMS edited");
}

// ---- meter protocol files ----

TEST_F(StoredDayTreeTest, MeterProtocolFileGivesItsMeterWithTheReadouts) {
    const fs::path file = m_root / "Data" / "20260614.dat";
    fs::copy_file(fs::path(TLN_SOURCE_DIR) / "tests/fixtures/iec62056/protocol-five-readouts.dat", file);
    const auto writeTime = fs::last_write_time(file);

    ASSERT_EQ(CStoredDayTree(*m_tree).InsertHistoryRoots(file.c_str()), 1);
    CTreeItem* edl = RootNamed("EDL-I/O");
    ASSERT_NE(edl, nullptr);
    ASSERT_EQ(ChildTexts(edl), std::vector<std::string>{"01"});
    CTreeItem* meter = Child(edl, 0);
    EXPECT_EQ(Cell(meter, COL_ID).substr(8), "2000F8");
    // The registers the readouts hold, although no day file exists for them.
    ASSERT_EQ(ChildTexts(meter), (std::vector<std::string>{"01.01", "01.02", "01.09", "01.12", "01.19", "01.26"}));
    const CStorage* power = meter->GetInfo()->m_pStorage.get();
    ASSERT_NE(power, nullptr);
    ASSERT_NE(power->GetSlots16(), nullptr);
    EXPECT_EQ(power->GetSlots16()[4413], 1001) << "the second pass filled the meter row's store";
    EXPECT_EQ(power->GetSlots16()[4431], 1004);
    const CStorage* reg9 = Child(meter, 2)->GetInfo()->m_pStorage.get();
    ASSERT_NE(reg9, nullptr);
    EXPECT_EQ(reg9->GetSlots16()[4413], 5000);
    EXPECT_EQ(gTVS.g_EDLHistory.szMeterId[0], '\0') << "the history record is empty again";
    EXPECT_TRUE(gTVS.g_EDLHistory.apSlotDay[0].empty());

    Build();
    m_tree->DeleteAll();
    EXPECT_EQ(fs::last_write_time(file), writeTime);
    EXPECT_EQ(std::distance(fs::directory_iterator(m_root / "Data"), fs::directory_iterator()), 2)
        << "nothing written beside the file";
    EXPECT_EQ(m_settingsWrites, 0);
}

TEST_F(StoredDayTreeTest, WeatherProtocolFileGivesOneRootReadInTwoPasses) {
    const fs::path file = m_root / "Data" / "20260614.dat";
    fs::copy_file(fs::path(TLN_SOURCE_DIR) / "tests/fixtures/iec62056/protocol-five-readouts.dat", file);
    std::vector<std::pair<std::string, int>> passes;
    SetStoredWeatherImport([&](const std::string& path, int mode) {
        passes.emplace_back(path, mode);
        return 0;
    });

    ASSERT_EQ(CStoredDayTree(*m_tree).InsertHistoryRoots(file.c_str()), 1);
    ASSERT_EQ(RootCount("WEATHER-I/O"), 1);
    EXPECT_EQ(RootNamed("WEATHER-I/O")->GetChildCount(), 0) << "the import fills the root, no day-file rows";
    EXPECT_EQ(passes, (std::vector<std::pair<std::string, int>>{{file.string(), 1}, {file.string(), 0}}))
        << "counting, then reading";
}

} // namespace
