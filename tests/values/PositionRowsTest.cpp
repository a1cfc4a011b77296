/*
 * Checks how the position rows turn a receiver's record in gTVS.aGpsInfo into cells, extremes, day
 * store slots and the state of the root row. Tests fill the record directly or through parsed NMEA
 * sentences, add rows with Add, and refresh them with Run at 36000 seconds, which is slot 3600. A
 * value counts only when its read mark is set, and the rows of position and motion need a fix as
 * well, so SetUp grants both and some tests take them away. Rows own their stores, so the tree is
 * emptied before the pending store writes are flushed.
 */
#include "values/PositionRows.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "NmeaLine.h"
#include "ValuesFixture.h"
#include "core/codes/Categories.h"
#include "core/settings/Registry.h"
#include "core/state/StaleRule.h"
#include "core/store/Storage.h"
#include "core/store/StoreWriter.h"
#include "grid/GridLiveServices.h"
#include "phone/Nmea.h"

namespace {

using namespace valuestest;

class PositionRowsTest : public CValuesFixture {
protected:
    void SetUp() override {
        CValuesFixture::SetUp();
        // The rows call this instead of setting the PC's clock. It captures the fixture, so
        // TearDown has to remove it before the object goes.
        SetPositionClockSetter([this](int receiver) {
            clockSets.push_back(receiver);
            return 0;
        });
        gTVS.dwCategories = 0x40;
        gTVS.nGpsDevices = 1;
        // Kilometres per hour in a knot: a speed of 10.0 in the record is shown as 18.52.
        gTVS.aGpsInfo[0].dSpeedFactor = 1.852;
        gTVS.aGpsInfo[0].dwValuesRead = ~0u; // the receiver sent every value
        gTVS.aGpsInfo[0].bFix = 1;           // with a fix
        root = tree.InsertRootItem(Row("Position 1"));
    }
    void TearDown() override {
        SetPositionClockSetter({});
        // Deleting the rows releases their stores; the flush then finishes their writes before the
        // base fixture is torn down.
        tree.DeleteAll();
        FlushStoreWrites();
        CValuesFixture::TearDown();
    }
    // Puts a row under the root and sets the extremes of its record to their start values, so that
    // the first reading kept becomes both minimum and maximum. The row's text gives the record:
    // "02" uses aPositionNodes[1], "06" uses aPositionNodes[5].
    CTreeItem* Add(const std::string& text, const char* id, const std::string& unit = "") {
        SRowCells cells{.id = id};
        cells.unit = unit;
        CTreeItem* node = tree.InsertItem(root, CellsRow(text, cells), true);
        tree.Expand(root, root->m_nRow);
        const int n = tree.GetNodeIndex(node);
        gTVS.aPositionNodes[n].SetMin(0, kMinStart);
        gTVS.aPositionNodes[n].SetMax(0, kMaxStart);
        return node;
    }
    // Time and date are plain digits, hhmmss and ddmmyy. The RMC mark is set with them, as if the
    // sentence that carries both had arrived.
    void Time(const char* hhmmss, const char* ddmmyy) {
        SGPSReceiver& r = gTVS.aGpsInfo[0];
        std::snprintf(r.szUtcTime, sizeof r.szUtcTime, "%s", hhmmss);
        std::snprintf(r.szUtcDate, sizeof r.szUtcDate, "%s", ddmmyy);
        r.dwSentenceKinds |= GPS_KIND_RMC;
    }
    // full stands for a full pass, the kind that also sets the clock and works out the clock
    // difference.
    int Run(int full = 0) { return UpdatePositionRows(tree, root, full, 36000); }
    const std::string& Cell(CTreeItem* node, int subItem) { return node->GetInfo()->GetSubItem(subItem); }

    std::vector<int> clockSets;
    CTreeItem* root = nullptr;
};

TEST_F(PositionRowsTest, ValuesAreShownUnscaledAndStoredByKind) {
    SGPSReceiver& r = gTVS.aGpsInfo[0];
    r.nSatsUsed = 7;
    r.dLatitude = 48.12345;
    r.dAltitude = 30.5;
    r.dSpeed = 10.0;
    CTreeItem* lat = Add("02", "000000000000F1");
    CTreeItem* alt = Add("03", "000000000000F2");
    CTreeItem* speed = Add("05", "000000000000F4", "km/h");
    CTreeItem* sats = Add("08", "000000000000F7");
    UseDataRoot();
    const std::string id = Segment("000000000000F1_0");
    lat->GetInfo()->m_pStorage.reset(new CStorage(nullptr, nullptr, id.c_str(), STORE_DAY_SLOTS, 0xF1, 0, 0, 1));
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(Cell(lat, SUB_VALUE), "48.12345");
    // Degrees are stored in units of 1/100000: 48.12345 becomes 4812345.
    EXPECT_EQ(lat->GetInfo()->m_pStorage->MemFileGetValueAt(3600), 4812345);
    EXPECT_EQ(Cell(alt, SUB_VALUE), "30.5000");
    EXPECT_EQ(Cell(sats, SUB_VALUE), "7");
    EXPECT_EQ(Cell(speed, SUB_VALUE), "18.52000");
    EXPECT_EQ(Cell(root, SUB_VALUE), "18.5200") << "the root repeats the speed with four decimals";
    EXPECT_EQ(Cell(root, SUB_UNIT), "km/h");
    r.nSatsUsed = 21;
    Run();
    EXPECT_EQ(Cell(sats, SUB_VALUE), "0") << "a count above 20";
}

// Before the receiver sent a value, the record holds a zero of no reading (the thread cleared
// it): the row stores nothing and keeps no extreme until the value came, then both as usual.
TEST_F(PositionRowsTest, NothingIsStoredOrKeptBeforeTheReceiverSentTheValue) {
    SGPSReceiver& r = gTVS.aGpsInfo[0];
    r.nSatsUsed = 8;
    r.dLongitude = 9.25;
    r.dLatitude = 48.5;
    r.dAltitude = 545.4;
    r.dGeoidSeparation = 46.9;
    r.dSpeed = 10.0;
    r.dCourse = 84.4;
    r.dHDOP = 0.9;
    r.dWindSpeed = 5.0;
    r.dWindAngle = 270.0;
    r.dAirTemperature = 12.25;
    // The store's unit depends on the kind. Degrees of position are kept x 100000 (9.25 as
    // 925000); speed, course, HDOP and the wind values x 100 (18.52 as 1852). Altitude, geoid,
    // temperature and satellites are whole numbers, rounded (46.9 as 47). Both speeds are
    // converted from knots first: 5.0 x 1.852 = 9.26.
    struct SCase {
        const char* id;
        int type;
        std::uint32_t mark;
        double value; // as the row shows it
        int slot;     // as the store keeps it (row numbers 0..100 over a range of 100)
    };
    // The rows of a receiver of positions and those of a receiver of NMEA weather values.
    const std::vector<SCase> receivers[] = {
        {
            {"000000000000F0", 0xF0, GPS_READ_LONGITUDE, 9.25, 925000},
            {"000000000000F1", 0xF1, GPS_READ_LATITUDE, 48.5, 4850000},
            {"000000000000F2", 0xF2, GPS_READ_ALTITUDE, 545.4, 545},
            {"000000000000F3", 0xF3, GPS_READ_GEOID, 46.9, 47},
            {"000000000000F4", 0xF4, GPS_READ_SPEED, 18.52, 1852},
            {"000000000000F5", 0xF5, GPS_READ_COURSE, 84.4, 8440},
            {"000000000000F6", 0xF6, GPS_READ_HDOP, 0.9, 90},
            {"000000000000F7", 0xF7, GPS_READ_SATELLITES, 8, 8},
        },
        {
            {"000000001000F8", 0x1000F8, GPS_READ_WIND_SPEED, 9.26, 926},
            {"000000001001F8", 0x1001F8, GPS_READ_WIND_ANGLE, 270, 27000},
            {"000000001002F8", 0x1002F8, GPS_READ_TEMPERATURE, 12.25, 12},
        },
    };
    UseDataRoot();
    for (const auto& cases : receivers) {
        tree.DeleteAll();
        root = tree.InsertRootItem(Row("Position 1"));
        std::vector<CTreeItem*> rows;
        for (const SCase& c : cases) {
            char number[16];
            // Rows are numbered by their place in the list. The id decides which value a row
            // shows, so the wind speed can stand in row "01" here and in row "08" in another test.
            std::snprintf(number, sizeof number, "%02d", static_cast<int>(rows.size()) + 1);
            CTreeItem* node = Add(number, c.id);
            const std::string id = Segment(std::string(c.id) + "_0");
            node->GetInfo()->m_pStorage.reset(
                new CStorage(nullptr, nullptr, id.c_str(), STORE_DAY_SLOTS, c.type, 0, 0, 1));
            rows.push_back(node);
        }
        // The record already holds plausible values, but no mark says they were read. The pass has
        // to go by the marks, not by whether a value is zero.
        r.dwValuesRead = 0;
        Run();
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const SNodeInfo* record = tree.GetChannelRecord(rows[i]);
            ASSERT_NE(record, nullptr);
            EXPECT_EQ(rows[i]->GetInfo()->m_pStorage->MemFileGetValueAt(3600), 0) << cases[i].id << " stored unread";
            EXPECT_EQ(record->Max(0), kMaxStart) << cases[i].id << " kept unread";
            EXPECT_EQ(record->Min(0), kMinStart) << cases[i].id << " kept unread";
        }
        // The marks are added one at a time and stay set. After each step the row whose mark just
        // came must store its value, in the same slot that the pass without marks left empty.
        for (std::size_t i = 0; i < rows.size(); ++i) {
            r.dwValuesRead |= cases[i].mark;
            Run();
            EXPECT_EQ(rows[i]->GetInfo()->m_pStorage->MemFileGetValueAt(3600), cases[i].slot) << cases[i].id;
            // A small tolerance, because the speeds are products with the factor 1.852.
            EXPECT_NEAR(tree.GetChannelRecord(rows[i])->Max(0), cases[i].value, 1e-9) << cases[i].id;
        }
        // The pointers end with the tree's rows, so the list is emptied along with them.
        rows.clear();
        tree.DeleteAll(); // the stores go before the next receiver's
        FlushStoreWrites();
    }
}

// A receiver's sentences, one line a second, and what its position rows store of them: the rows
// of position and motion only while the receiver has a fix, the satellites row all along.
TEST_F(PositionRowsTest, ThePositionIsStoredOnlyWithAFix) {
    // A sentence with a broken checksum.
    const auto broken = [](const std::string& sentence) { return sentence.substr(0, sentence.size() - 2) + "00"; };
    // The last two characters, the checksum digits, are replaced by 00, so the sentence reads well
    // but has to be refused.
    const std::string brokenGga = broken(kFixGga);
    const std::string brokenGnGga = broken(NmeaLine("GNGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"));
    // With 17 satellites the sentence is treated like a refused one: the 8 from the GGA before it
    // stay, and the fix is gone.
    const std::string manySatellites = NmeaLine("GPGGA,123520,4807.038,N,01131.000,E,1,17,0.9,545.4,M,46.9,M,,");
    // Lines are one second apart and the pass comes after the last, so the order within a case
    // matters. In the two GSA cases the final GGA stands at index 9 and index 11: a GSA without a
    // fix still overrules it after 9 s, but no longer after 11 s. A refused GGA takes the fix away
    // when it stands alone, but not while an RMC or a sentence of another talker still vouches for
    // it.
    const struct {
        const char* name;
        std::vector<std::string> lines; // "" a second without a line
        bool fix;
        int satellites; // as stored
    } cases[] = {
        {"RMC and GGA without a GSA", {kMovingRmc, kFixGga}, true, 8},
        {"the short sentences of a receiver without a fix",
         {kFixGsa, kFixGga, kMovingRmc, kNoFixRmc, kNoFixGga, kNoFixGsa},
         false,
         0},
        {"a short GGA without a fix", {kFixGga, kNoFixGga}, false, 0},
        {"an RMC with status V beside a GGA with a fix", {kFixGga, kNoFixRmc}, false, 8},
        {"a GSA without a fix, sent 9 s before",
         {kNoFixGsa, "", "", "", "", "", "", "", kMovingRmc, kFixGga},
         false,
         8},
        {"a GSA without a fix, sent 11 s before",
         {kNoFixGsa, "", "", "", "", "", "", "", "", "", kMovingRmc, kFixGga},
         true,
         8},
        {"a refused GGA after one with a fix", {kFixGga, brokenGga}, false, 8},
        {"a refused GGA beside an RMC with a fix", {kFixGga, kMovingRmc, brokenGga}, true, 8},
        {"a refused GN sentence beside the GP ones", {kFixGga, brokenGnGga}, true, 8},
        {"a GGA of more satellites than are taken", {kFixGga, manySatellites}, false, 8},
    };
    UseDataRoot();
    SGPSReceiver& r = gTVS.aGpsInfo[0];
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        root = tree.InsertRootItem(Row("Position 1"));
        struct {
            const char* text;
            const char* id;
            int type;
            CTreeItem* node;
        } rows[] = {{"02", "000000000000F1", 0xF1, nullptr},
                    {"05", "000000000000F4", 0xF4, nullptr},
                    {"08", "000000000000F7", 0xF7, nullptr}};
        for (auto& row : rows) {
            row.node = Add(row.text, row.id);
            const std::string id = Segment(std::string(row.id) + "_0");
            row.node->GetInfo()->m_pStorage.reset(
                new CStorage(nullptr, nullptr, id.c_str(), STORE_DAY_SLOTS, row.type, 0, 0, 1));
        }
        // The receiver's thread starts: no value read, no fix known.
        r.dwValuesRead = 0;
        // SetUp granted a fix and the record outlives the cases, so each case has to earn its fix
        // from its own sentences.
        r.bFix = 0;
        r.nFixQuality = 0;
        r.bRmcValid = 0;
        // Made new for each case, so that nothing a talker sent in the case before counts in this
        // one.
        SNmeaTalkerState talkers;
        std::uint64_t nowMs = 100000;
        for (const std::string& line : c.lines) {
            for (const std::string_view piece : SplitNmeaLine(line))
                ApplyNmeaSentence(r, ParseNmeaSentence(piece), talkers, nowMs);
            // The clock also moves on for an empty entry, which is how the GSA cases let time pass
            // without a sentence.
            nowMs += 1000;
        }
        Run();
        const CStorage& latitude = *rows[0].node->GetInfo()->m_pStorage;
        const CStorage& speed = *rows[1].node->GetInfo()->m_pStorage;
        const CStorage& satellites = *rows[2].node->GetInfo()->m_pStorage;
        // The stored number cannot tell an empty slot from a stored zero, so whether a sample is
        // held is checked as well.
        EXPECT_EQ(latitude.HoldsSampleAt(3600), c.fix);
        // 4807.038 N is 48 degrees and 7.038 minutes: 48 + 7.038 / 60 = 48.1173, stored as
        // 4811730.
        EXPECT_EQ(latitude.MemFileGetValueAt(3600), c.fix ? 4811730 : 0);
        // The speed of an RMC with status A, 22.4 knots in km/h x 100.
        const bool moving = c.fix && std::find(c.lines.begin(), c.lines.end(), kMovingRmc) != c.lines.end();
        // 22.4 x 1.852 = 41.4848 km/h, stored as 4148. A GGA carries no speed, so a case with a
        // fix from a GGA alone holds a latitude but no speed.
        EXPECT_EQ(speed.MemFileGetValueAt(3600), moving ? 4148 : 0);
        EXPECT_EQ(speed.HoldsSampleAt(3600), moving);
        // A count of zero is a reading too: without a fix the slot holds a sample with the value
        // 0.
        EXPECT_TRUE(satellites.HoldsSampleAt(3600));
        EXPECT_EQ(satellites.MemFileGetValueAt(3600), c.satellites);
        tree.DeleteAll(); // the stores go before the next case's
        FlushStoreWrites();
    }
}

// A receiver lost and back within twenty seconds: the ten seconds it was lost in hold no position
// (not the one it came back with), while a slot the refresh passes skipped takes the next one.
TEST_F(PositionRowsTest, TheSlotTheReceiverWasLostInStaysEmpty) {
    SGPSReceiver& r = gTVS.aGpsInfo[0];
    r.nSatsUsed = 8;
    r.dLongitude = 9.25;
    UseDataRoot();
    CTreeItem* node = Add("01", "000000000000F0");
    const std::string id = Segment("000000000000F0_0");
    node->GetInfo()->m_pStorage.reset(new CStorage(nullptr, nullptr, id.c_str(), STORE_DAY_SLOTS, 0xF0, 0, 0, 1));
    const CStorage& store = *node->GetInfo()->m_pStorage;
    // The passes of this test are timed by hand: 36000, 36010 and 36020 seconds are slots 3600,
    // 3601 and 3602.
    UpdatePositionRows(tree, root, 0, 36000);
    ASSERT_EQ(store.MemFileGetValueAt(3600), 925000);
    // The pass at 36010 sees the lost receiver. That pass is what marks slot 3601 as lost, so the
    // later one must not fill it.
    r.nFailedReads = 4; // the receiver fell silent: lost
    UpdatePositionRows(tree, root, 0, 36010);
    r.nFailedReads = 0; // back, somewhere else
    r.dLongitude = 9.5;
    UpdatePositionRows(tree, root, 0, 36020);
    EXPECT_EQ(store.MemFileGetValueAt(3602), 950000);
    // The next pass fills slots that passes skipped, so without the loss being remembered this one
    // would get 950000 as well.
    EXPECT_FALSE(store.HoldsSampleAt(3601)) << "the slot it was lost in holds " << store.MemFileGetValueAt(3601);
    // No pass in slot 3603: it takes the next position.
    UpdatePositionRows(tree, root, 0, 36040);
    // The pass went from 36020 to 36040, slot 3604, and filled 3603 on the way.
    EXPECT_EQ(store.MemFileGetValueAt(3603), 950000) << "a slot the passes skipped";
}

TEST_F(PositionRowsTest, WithTwoSatellitesThePositionKeepsItsExtremes) {
    SGPSReceiver& r = gTVS.aGpsInfo[0];
    r.nSatsUsed = 5;
    r.dLatitude = 48.0;
    r.dCourse = 90.0;
    CTreeItem* lat = Add("02", "000000000000F1");
    CTreeItem* course = Add("06", "000000000000F5");
    Run();
    // Two satellites are too few for a good position. The new latitude is still shown, but its
    // extremes stay at those of the five-satellite fix.
    r.nSatsUsed = 2;
    r.dLatitude = 49.0;
    r.dCourse = 180.0;
    Run();
    EXPECT_EQ(Cell(lat, SUB_VALUE), "49.00000");
    EXPECT_DOUBLE_EQ(gTVS.aPositionNodes[1].Max(0), 48.0);
    EXPECT_EQ(Cell(lat, SUB_MAX), "48.00000");
    EXPECT_DOUBLE_EQ(gTVS.aPositionNodes[5].Max(0), 180.0) << "other rows go on recording";
    EXPECT_EQ(Cell(course, SUB_MAX), "90.00000") << "but their cells wait for a good fix";
    // The flag stays set while the cell is not written, so the new maximum of 180 is still marked
    // as waiting to be shown.
    EXPECT_TRUE(gTVS.aPositionNodes[5].HasFlags(0, CF_NEW_MAX));
}

TEST_F(PositionRowsTest, RootStateAndClockSetting) {
    SGPSReceiver& r = gTVS.aGpsInfo[0];
    // A count below zero is the state before any satellite data: the root shows zeros for time and
    // speed and its own icon.
    r.nSatsUsed = -1;
    SetFact(0x20000000);
    Run(1);
    EXPECT_EQ(root->GetInfo()->m_nImage, 119);
    EXPECT_EQ(Cell(root, SUB_BAR), "00:00:00");
    EXPECT_EQ(Cell(root, SUB_VALUE), "0.0000");
    EXPECT_EQ(Cell(root, SUB_NAME), "NMEA-Gerät");
    r.nSatsUsed = 3;
    r.nSatsInView = 9;
    r.nEventInterval = 1000;
    Run(0);
    EXPECT_TRUE(clockSets.empty()) << "only full passes set the clock";
    Run(1);
    EXPECT_EQ(root->GetInfo()->m_nImage, 110);
    EXPECT_EQ(Cell(root, SUB_ID), "9");
    EXPECT_EQ(Cell(root, SUB_KEY), "1000");
    // The setter got the receiver's index, 0, and was called once: the pass before it was not a
    // full one.
    EXPECT_EQ(clockSets, (std::vector<int>{0}));
    // Three satellites were enough to set the clock; with two, even a full pass leaves it alone.
    r.nSatsUsed = 2;
    Run(1);
    EXPECT_EQ(clockSets.size(), 1u) << "not with 2 satellites";
}

TEST_F(PositionRowsTest, GpsClockInLocalTimeAndItsOffset) {
    SGPSReceiver& r = gTVS.aGpsInfo[0];
    r.nSatsUsed = 5;
    // The bias is in minutes and may carry the time past midnight: 23:59:30 plus 60 gives
    // 00:59:30. A year such as 2006 or 2039 is refused together with its time and shows zeros, and
    // so does a time that is not all digits. An unreadable date alone does not cost the time,
    // since the PC's date takes its place.
    struct {
        const char* time;
        const char* date;
        int bias;
        const char* shown;
    } cases[] = {
        {"233000", "150625", 0, "23:30:00"},                                       // the receiver's time plus the bias
        {"235930", "150625", 60, "00:59:30"}, {"120000", "150606", 0, "00:00:00"}, // 2006
        {"120000", "150639", 0, "00:00:00"},                                       // after 2038
        {"12x000", "150625", 0, "00:00:00"},  {"120000", "xx0625", 0, "12:00:00"}, // the PC's date
    };
    for (const auto& c : cases) {
        r.nLocalTimeOffset = c.bias;
        Time(c.time, c.date);
        Run();
        EXPECT_EQ(Cell(root, SUB_BAR), c.shown) << c.time << " " << c.date;
    }

    // The offset: PC minus receiver on full passes.
    m_clock.Set(1750000000); // 15 June 2025 17:06:40 CEST
    r.nLocalTimeOffset = 0;
    // With a bias of 0 the receiver's 17:06:30 is taken as local time, ten seconds behind the PC's
    // 17:06:40.
    Time("170630", "150625");
    Run(1);
    EXPECT_EQ(r.tClockDiff, 10);
}

TEST_F(PositionRowsTest, WindIcons) {
    // Sixteen icons from 70 to 85 stand for sectors of 22.5 degrees, each centred on its
    // direction. 11.25 is half a sector and already rounds up to 71; 180 / 22.5 = 8 gives 78. From
    // 348.75 on, the rounding reaches 16 and wraps round to 70.
    struct {
        double degrees;
        int image;
    } cases[] = {{0, 70}, {11.24, 70}, {11.25, 71}, {180, 78}, {348.75, 70}, {359, 70}, {337.5, 85}};
    for (const auto& c : cases)
        EXPECT_EQ(WindDirectionImage(c.degrees), c.image) << c.degrees;

    SGPSReceiver& r = gTVS.aGpsInfo[0];
    r.dWindSpeed = 5;
    CTreeItem* wind = Add("08", "000000001000F8");
    std::vector<int> images;
    // Each pass moves the wheel on by one icon, and after 90 it starts again at 87.
    for (int i = 0; i < 5; ++i) {
        Run();
        images.push_back(wind->GetInfo()->m_nImage);
    }
    EXPECT_EQ(images, (std::vector<int>{87, 88, 89, 90, 87}));
    r.dWindSpeed = 0.5;
    Run();
    // The fifth pass ended on 87, so a wheel still turning would show 88 now.
    EXPECT_EQ(wind->GetInfo()->m_nImage, 87) << "a calm wind stops the wheel";
}

TEST_F(PositionRowsTest, ServicesOfTheGridAndTheStatusSms) {
    SGridLiveServices s;
    // The services are filled before the record gets its values and are asked again after each
    // change, so they have to read the live record on each call.
    FillPositionServices(s);
    SGPSReceiver& r = gTVS.aGpsInfo[0];
    r.bFix = 0;
    EXPECT_FALSE(s.GpsPosition()) << "no fix yet";
    r.bFix = 1;
    // The order is longitude, latitude, altitude, and the position pair has the longitude first.
    r.SetPosition(9.5, 48.5, 420);
    r.tClockDiff = -3;
    ASSERT_TRUE(s.GpsPosition());
    EXPECT_DOUBLE_EQ(s.GpsPosition()->first, 9.5);
    EXPECT_EQ(s.GpsClockDifference(0), -3);
    EXPECT_DOUBLE_EQ(*s.GpsAltitude(0), 420);
    // Only one receiver is set up, so index 7 gives no height.
    EXPECT_FALSE(s.GpsAltitude(7));
    // 0xF1 is the type of the latitude row.
    EXPECT_DOUBLE_EQ(*PositionRowValue(0, 0xF1), 48.5);
    SetGsmText(gTVS.GSM_Info, gTVS.GSM_Info.szCellPos, "350000540000");
    EXPECT_EQ(s.CellPositionText(), "350000540000");
}

// The height the grid asks for (the pressure's sea-level tooltip) is a current fix's. With the
// stored-position option a receiver without one gives the stored height, never the height of its
// last fix: a receiver that fell silent (its reads timed out) or lost its fix no longer stands for
// the place. Without the option it gives none.
TEST_F(PositionRowsTest, AltitudeIsACurrentFixsOrTheStoredOne) {
    SGridLiveServices s;
    FillPositionServices(s);
    // The stored height differs from the 420 of the last fix, so a result tells which of the two
    // was taken.
    SetRegTextValue(CAT_POSITION, "ALTITUDE", nullptr, "250.5");
    SGPSReceiver& r = gTVS.aGpsInfo[0];
    const struct {
        const char* name;
        int fix, failedReads, storedOption;
        std::optional<double> altitude;
    } cases[] = {
        {"current fix", 1, 0, 1, 420.0},
        {"fell silent", 1, kStaleReads, 1, 250.5},
        {"fix lost", 0, 0, 1, 250.5},
        {"fell silent, no stored position", 1, kStaleReads, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        // Set again in each case, so the old height is in the record and would show up if a silent
        // receiver or a lost fix were overlooked.
        r.SetPosition(9.5, 48.5, 420); // the receiver's last fix
        r.bFix = c.fix;
        r.nFailedReads = c.failedReads;
        r.bRegPosition = c.storedOption;
        EXPECT_EQ(s.GpsAltitude(0), c.altitude) << c.name;
        // The stored option supplies a height but no position: without a current fix the position
        // is empty in either setting.
        EXPECT_EQ(s.GpsPosition().has_value(), c.fix && c.failedReads == 0) << c.name;
    }
}

} // namespace
