// The weather root's port cells and the built-in place and tide-gauge lists the Kalendro rows
// offer.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/codes/Columns.h"
#include "core/foundation/Clock.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/StringTable.h"
#include "core/settings/SettingsStore.h"
#include "core/store/SharedMemory.h"
#include "core/store/Storage.h"
#include "devtree/DeviceRoots.h"
#include "devtree/DeviceTree.h"
#include "devtree/NodeKinds.h"
#include "devtree/RowCells.h"
#include "sim/StoreSegments.h"

namespace {

TEST(PlaceLists, EveryPlaceParsesInItsFixedForm) {
    std::set<std::string> names;
    for (int id = 24000; id <= 24125; ++id) {
        SCOPED_TRACE(id);
        const std::string entry = Str(id);
        SPlace place;
        ASSERT_TRUE(ParsePlace(entry, place)) << entry;
        // The readers of the cell editor take the name as the entry without its last 16
        // characters, the numbers from fixed places at the end.
        ASSERT_GT(entry.size(), 16u);
        EXPECT_EQ(entry.substr(0, entry.size() - 16), place.name);
        const std::string numbers = entry.substr(entry.size() - 16);
        // "  DDD,DD  DDD,DD", a negative number with '-' in place of its second blank.
        for (std::size_t at : {0u, 8u}) {
            EXPECT_EQ(numbers[at], ' ') << numbers;
            EXPECT_TRUE(numbers[at + 1] == ' ' || numbers[at + 1] == '-') << numbers;
            EXPECT_EQ(numbers[at + 5], ',') << numbers;
        }
        EXPECT_LE(std::abs(place.longitude), 180.0);
        EXPECT_LE(std::abs(place.latitude), 90.0);
        EXPECT_TRUE(names.insert(place.name).second) << "twice: " << place.name;
    }
    EXPECT_EQ(Str(24000), "GPS-Antenna  000,00  000,00");
    EXPECT_EQ(Str(24001), "Aachen  006,10  050,77");
    EXPECT_EQ(Str(24125), "Zürich  008,52  047,37");
    // A place west and south of both zero lines.
    SPlace south;
    for (int id = 24001; id <= 24125; ++id)
        if (ParsePlace(Str(id), south) && south.name == "Buenos Aires")
            break;
    EXPECT_EQ(south.name, "Buenos Aires");
    EXPECT_DOUBLE_EQ(south.longitude, -58.38);
    EXPECT_DOUBLE_EQ(south.latitude, -34.60);
}

TEST(PlaceLists, EveryTideGaugeHasItsOffsetAgainstHelgoland) {
    std::set<std::string> names;
    for (int id = 23000; id <= 23040; ++id) {
        SCOPED_TRACE(id);
        const std::string entry = Str(id);
        std::string name;
        int seconds = 0;
        ASSERT_TRUE(ParseTideGauge(entry, name, seconds)) << entry;
        ASSERT_GE(entry.size(), 7u);
        const std::string tail = entry.substr(entry.size() - 7);
        EXPECT_TRUE(tail[0] == ',' && (tail[1] == '+' || tail[1] == '-')) << entry;
        EXPECT_LE(std::abs(seconds), 6 * 3600) << "high water within six hours of Helgoland's";
        EXPECT_TRUE(names.insert(name).second) << "twice: " << name;
    }
    EXPECT_EQ(Str(23000), "Borkum, Fischerbalje,-03360");
    EXPECT_EQ(Str(23007), "Hamburg, St.Pauli,+16320");
    EXPECT_EQ(Str(23008), "Helgoland,+00000");
    EXPECT_EQ(Str(23040), "Ems, Leer,+04140");
}

class WeatherRootTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetGlobalState();
        SetSettingsStore(CreateMemorySettingsStore());
        m_root = std::filesystem::temp_directory_path() / ("tln-devtree-weather-" + std::to_string(getpid()));
        std::filesystem::remove_all(m_root);
        std::filesystem::create_directories(m_root);
        std::snprintf(gTVS.szData_Path_buffer, sizeof gTVS.szData_Path_buffer, "%s/", m_root.c_str());
        gTVS.nStorageDays = 7;
        SetSharedSegmentPrefix("wr" + std::to_string(getpid()) + "-");
        SetProgramClock(&m_clock);
        InstallNodeKindCatalogue();
        m_tree = std::make_unique<CTabulorixTree>();
        m_build = std::make_unique<CDeviceTree>(*m_tree);
        m_build->InitColumns();
    }
    void TearDown() override {
        m_build.reset();
        m_tree.reset();
        SetProgramClock(nullptr);
        tlntest::RemoveOwnSharedSegments();
        SetSharedSegmentPrefix("");
        SetSettingsStore(CreateMemorySettingsStore());
        std::filesystem::remove_all(m_root);
        ResetGlobalState();
    }
    std::filesystem::path m_root;
    CManualClock m_clock{1781510400};
    std::unique_ptr<CTabulorixTree> m_tree;
    std::unique_ptr<CDeviceTree> m_build;
};

TEST_F(WeatherRootTest, ASerialStationShowsItsPortAndBaudRate) {
    struct SCase {
        int port, baud;
        const char* location;
        const char* value;
    };
    const SCase cases[] = {{7, 9600, "COM   7", "9600 bd"}, {0, 9600, "", ""}, {-1, 4800, "", ""}};
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.port);
        gTVS.g_WeatherStation.nPort = c.port;
        gTVS.g_WeatherStation.nBaud = c.baud;
        CTreeItem* root = m_build->InsertWeatherRoot(nullptr, 0);
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(root->GetInfo()->GetSubItem(COL_LOCATION - 1), c.location);
        EXPECT_EQ(root->GetInfo()->GetSubItem(COL_VALUE - 1), c.value);
        EXPECT_EQ(root->GetInfo()->GetSubItem(COL_NAME - 1), "Wetterstation");
        m_tree->DeleteAll();
    }
}

// The fine-dust sensor sends tenths of a microgram per cubic metre: a new sensor's rows get the
// scale that shows µg/m³ (range 1000 over end value 100), in their cells and their stores'
// headers; a sensor whose rows the user scaled keeps that scale.
// A fine-dust sensor as the search leaves its record: its converter's serial text and COM number,
// and the ID its rows are to carry.
struct SAirSensor {
    const char* serial;
    int port;
    std::string id;
};

class AirRootTest : public WeatherRootTest {
protected:
    // A start with these sensors (a new run: the records cleared, the settings kept): the Air
    // root the tree builds over them.
    CTreeItem* StartWith(const std::vector<SAirSensor>& sensors) {
        ResetGlobalState();
        std::snprintf(gTVS.szData_Path_buffer, sizeof gTVS.szData_Path_buffer, "%s/", m_root.c_str());
        gTVS.nStorageDays = 7;
        gTVS.nAirSensors = static_cast<int>(sensors.size());
        for (std::size_t i = 0; i < sensors.size(); ++i) {
            std::snprintf(gTVS.g_SDS011Sensors[i].szSerial, sizeof gTVS.g_SDS011Sensors[i].szSerial, "%s",
                          sensors[i].serial);
            gTVS.g_SDS011Sensors[i].nPort = sensors[i].port;
        }
        m_tree->DeleteAll();
        return CDeviceRoots(*m_tree).InsertAirRoot(nullptr);
    }
};

TEST_F(AirRootTest, NewSensorRowsShowMicrogramsAndScaledRowsKeepTheirScale) {
    gTVS.nAirSensors = 2;
    std::snprintf(gTVS.g_SDS011Sensors[0].szSerial, sizeof gTVS.g_SDS011Sensors[0].szSerial, "FT0NEW01");
    std::snprintf(gTVS.g_SDS011Sensors[1].szSerial, sizeof gTVS.g_SDS011Sensors[1].szSerial, "FT0OLD02");
    const std::string scaledId = AirSensorIdText("FT0OLD02");
    for (int ch : {0, 1})
        ASSERT_TRUE(Settings().SetValue(RowKeyPath("SDS011-Inputs", scaledId, ch), "12", "1000"));
    CDeviceRoots roots(*m_tree);
    CTreeItem* root = roots.InsertAirRoot(nullptr);
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(root->m_Children.size(), 2u);
    struct SCase {
        CTreeItem* row;
        const char* end;
    };
    CTreeItem* fresh = root->m_Children[0].get();
    CTreeItem* scaled = root->m_Children[1].get();
    ASSERT_EQ(fresh->m_Children.size(), 1u);
    ASSERT_EQ(scaled->m_Children.size(), 1u);
    const SCase cases[] = {
        {fresh, "100"}, {fresh->m_Children[0].get(), "100"}, {scaled, "1000"}, {scaled->m_Children[0].get(), "1000"}};
    for (const SCase& c : cases) {
        const CItemInfo* info = c.row->GetInfo();
        SCOPED_TRACE(info->GetSubItem(COL_ID - 1) + " " + info->m_strText);
        EXPECT_EQ(info->GetSubItem(COL_UNIT - 1), "\xC2\xB5g/m\xC2\xB3");
        EXPECT_EQ(info->GetSubItem(COL_ZERO - 1), "0");
        EXPECT_EQ(info->GetSubItem(COL_END_VALUE - 1), c.end);
        EXPECT_EQ(info->GetSubItem(COL_RANGE - 1), "1000");
        ASSERT_NE(info->m_pStorage, nullptr);
        ASSERT_NE(info->m_pStorage->GetHeader(), nullptr);
        EXPECT_EQ(info->m_pStorage->GetHeader()->dEndValue, std::stod(c.end));
        EXPECT_EQ(info->m_pStorage->GetHeader()->dwRange, 1000u);
    }
    m_tree->DeleteAll();
    for (int i = 0; i < 2; ++i)
        for (int ch : {0, 1}) {
            const std::string name = ChannelIdText(AirSensorIdText(gTVS.g_SDS011Sensors[i].szSerial), ch);
            RemoveSharedSegment(name);
            RemoveSharedSegment("Y" + name);
        }
}

// Sensors on converters without a serial number, or with serial texts the ID reads alike, would
// share their rows' IDs and so one store and one day file: the one on the lowest COM number keeps
// the ID (a sensor alone keeps its day files), each other one gets its COM number as the ID's
// second byte. Sensors of their own serial texts keep their IDs. A group's PM2.5 row carries its
// PM10 row's ID.
TEST_F(AirRootTest, EverySensorsRowsCarryAnIdOfTheirOwn) {
    const std::vector<SAirSensor> cases[] = {
        {{"", 27, "001B00000000DD"}, {"", 25, "000000000000DD"}, {"", 30, "001E00000000DD"}},
        {{"FT0NEW01", 7, AirSensorIdText("FT0NEW01")},
         {"FT0OLD02", 4, AirSensorIdText("FT0OLD02")},
         {"", 12, "000000000000DD"}},
    };
    for (const auto& sensors : cases) {
        CTreeItem* root = StartWith(sensors);
        ASSERT_NE(root, nullptr);
        ASSERT_EQ(root->m_Children.size(), sensors.size());
        for (std::size_t i = 0; i < sensors.size(); ++i) {
            const CTreeItem* group = root->m_Children[i].get();
            SCOPED_TRACE(group->GetInfo()->m_strText);
            EXPECT_EQ(group->GetInfo()->GetSubItem(COL_ID - 1), sensors[i].id);
            ASSERT_EQ(group->m_Children.size(), 1u);
            EXPECT_EQ(group->m_Children[0]->GetInfo()->GetSubItem(COL_ID - 1), sensors[i].id);
        }
        m_tree->DeleteAll(); // the stores go; the fixture removes their segments
    }
}

// A sensor keeps the ID of its rows for the run, and no two sensors share one: at a start the one
// on the lowest COM number takes the ID of its serial text; one found later with the same ID gets
// the COM-number form, also on a lower COM number; two on one port number get two IDs; a sensor in
// the record of one whose port left use never gets that one's ID. Each step enters the sensors
// given (record, port, serial text, the record's ID mark) and builds the tree again, as F9 does.
TEST_F(AirRootTest, ASensorKeepsItsIdForTheRunAndNoTwoShareOne) {
    constexpr const char* kPlain = "000000000000DD";
    struct SSensor {
        int record;
        int port;
        const char* serial;
        const char* mark = nullptr; // written into the record's ID as the search leaves it
    };
    struct SStep {
        std::vector<SSensor> found;
        std::vector<std::string> ids; // the rows' IDs, by record
    };
    struct SCase {
        const char* name;
        std::vector<SStep> steps;
    };
    const std::string plainNew = AirSensorIdText("FT0NEW01");
    const SCase cases[] = {
        {"found later on a lower COM number",
         {{{{0, 25, ""}}, {kPlain}}, {{{1, 5, ""}}, {kPlain, "000500000000DD"}}, {{}, {kPlain, "000500000000DD"}}}},
        {"found later with an ID of its own", {{{{0, 25, ""}}, {kPlain}}, {{{1, 5, "FT0NEW01"}}, {kPlain, plainNew}}}},
        {"two on one port number", {{{{0, 0, ""}, {1, 0, ""}}, {kPlain, "010000000000DD"}}}},
        {"in the record of a sensor that ended",
         {{{{0, 25, ""}, {1, 27, "FT0NEW01"}}, {kPlain, plainNew}},
          {{{0, 9, "", "-000000000000DD"}}, {"000900000000DD", plainNew}}}},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        ResetGlobalState();
        std::snprintf(gTVS.szData_Path_buffer, sizeof gTVS.szData_Path_buffer, "%s/", m_root.c_str());
        gTVS.nStorageDays = 7;
        int step = 0;
        for (const SStep& s : c.steps) {
            SCOPED_TRACE("step " + std::to_string(++step));
            for (const SSensor& f : s.found) {
                SSDS011Sensor& record = gTVS.g_SDS011Sensors[f.record];
                record.nPort = f.port;
                std::snprintf(record.szSerial, sizeof record.szSerial, "%s", f.serial);
                if (f.mark)
                    std::snprintf(record.szId, sizeof record.szId, "%s", f.mark);
                gTVS.nAirSensors = std::max(gTVS.nAirSensors, f.record + 1);
            }
            m_tree->DeleteAll();
            CTreeItem* root = CDeviceRoots(*m_tree).InsertAirRoot(nullptr);
            ASSERT_NE(root, nullptr);
            ASSERT_EQ(root->m_Children.size(), s.ids.size());
            for (std::size_t i = 0; i < s.ids.size(); ++i) {
                const CTreeItem* group = root->m_Children[i].get();
                char text[24];
                std::snprintf(text, sizeof text, "%02zu", i + 1);
                EXPECT_EQ(group->GetInfo()->m_strText, text) << "the rows of record " << i;
                EXPECT_EQ(group->GetInfo()->GetSubItem(COL_ID - 1), s.ids[i]) << "record " << i;
                ASSERT_EQ(group->m_Children.size(), 1u);
                EXPECT_EQ(group->m_Children[0]->GetInfo()->GetSubItem(COL_ID - 1), s.ids[i]) << "record " << i;
            }
        }
        m_tree->DeleteAll();
    }
}

// Sensors on converters whose serial texts give one ID ("FTAA1234", "FTBB1234": the ID reads
// the text from its fifth character) keep the IDs they were first given at every start (a new
// run: the records cleared, the settings kept), whatever their COM numbers and whichever is
// missing; a sensor without a serial text has nothing to be known by and is named as before.
TEST_F(AirRootTest, SensorsKeepTheirIdsAtEveryStartByTheirSerialTexts) {
    const std::string plain = AirSensorIdText("FTAA1234");
    ASSERT_EQ(AirSensorIdText("FTBB1234"), plain);
    const std::string com7 = "00" + std::string("07") + plain.substr(4);
    const std::vector<SAirSensor> starts[] = {
        {{"FTAA1234", 5, plain}, {"FTBB1234", 7, com7}},
        {{"FTBB1234", 5, com7}, {"FTAA1234", 7, plain}},
        {{"FTBB1234", 3, com7}},
        {{"FTCC1234", 2, "0002" + plain.substr(4)}, {"FTAA1234", 9, plain}},
    };
    int number = 0;
    for (const auto& sensors : starts) {
        SCOPED_TRACE("start " + std::to_string(++number));
        CTreeItem* root = StartWith(sensors);
        ASSERT_NE(root, nullptr);
        ASSERT_EQ(root->m_Children.size(), sensors.size());
        for (std::size_t i = 0; i < sensors.size(); ++i)
            EXPECT_EQ(root->m_Children[i]->GetInfo()->GetSubItem(COL_ID - 1), sensors[i].id) << sensors[i].serial;
    }
    m_tree->DeleteAll();
}

} // namespace
