// The order of the found receivers and S0 adapters, and the id texts of Modbus meters.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "PortTestEnv.h"
#include "ports/FoundDevices.h"

namespace {

struct SS0Row {
    int port;
    int channel;
    const char* serial;
    int started = 0; // 1: the adapter's thread runs
};

void FillS0(const std::vector<SS0Row>& rows) {
    gTVS.nS0Adapters = static_cast<int>(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        auto& r = gTVS.g_S0Adapters[i];
        r.nPort = rows[i].port;
        r.anProbe[S0_PROBE_CHANNEL] = rows[i].channel;
        std::snprintf(r.szId, sizeof r.szId, "%s", rows[i].serial);
        r.bStarted = rows[i].started;
    }
}

std::vector<int> S0Ports(int count) {
    std::vector<int> ports;
    for (int i = 0; i < count; ++i)
        ports.push_back(gTVS.g_S0Adapters[i].nPort);
    return ports;
}

std::vector<int> S0Channels(int count) {
    std::vector<int> channels;
    for (int i = 0; i < count; ++i)
        channels.push_back(gTVS.g_S0Adapters[i].anProbe[S0_PROBE_CHANNEL]);
    return channels;
}

TEST(SortFoundDevices, GroupsChannelsOfOneConverterInDescendingOrder) {
    const struct {
        const char* name;
        std::vector<SS0Row> rows;
        std::vector<int> channels; // after sorting
        std::vector<int> ports;
    } cases[] = {
        {"four channels",
         {{4, 4, "FT4CH001A"}, {1, 1, "FT4CH001B"}, {3, 3, "FT4CH001C"}, {2, 2, "FT4CH001D"}},
         {4, 3, 2, 1},
         {4, 3, 2, 1}},
        {"groups of 3 and 2",
         {{1, 1, "FTAAAAAAA"}, {2, 2, "FTAAAAAAB"}, {3, 3, "FTAAAAAAC"}, {5, 1, "FTBBBBBBA"}, {6, 2, "FTBBBBBBB"}},
         {3, 2, 1, 2, 1},
         {3, 2, 1, 6, 5}},
        {"single-channel converters stay by port", {{9, 0, "A"}, {2, 0, "A"}, {5, 0, "A"}}, {0, 0, 0}, {2, 5, 9}},
        {"different converters", {{1, 1, "FTAAAAAA"}, {2, 2, "FTCCCCCC"}}, {1, 2}, {1, 2}},
        {"one adapter", {{7, 3, "X"}}, {3}, {7}},
    };
    for (const auto& c : cases) {
        CPortTestEnv env;
        FillS0(c.rows);
        EXPECT_EQ(SortFoundDevices(), static_cast<int>(c.rows.size())) << c.name;
        EXPECT_EQ(S0Channels(static_cast<int>(c.rows.size())), c.channels) << c.name;
        EXPECT_EQ(S0Ports(static_cast<int>(c.rows.size())), c.ports) << c.name;
    }
}

// A search that ends while adapters found earlier are read: their threads find their records by
// the place, so those stay; the new ones are sorted into the places left.
TEST(SortFoundDevices, RunningAdaptersKeepTheirPlaces) {
    const struct {
        const char* name;
        std::vector<SS0Row> rows;
        std::vector<int> ports; // after sorting
    } cases[] = {
        {"new ones behind a running one",
         {{17, 0, "FTRUN001", 1}, {12, 0, "FTNEW001"}, {5, 0, "FTNEW002"}},
         {17, 5, 12}},
        {"a running one between new ones",
         {{9, 0, "FTNEW001"}, {4, 0, "FTRUN001", 1}, {2, 0, "FTNEW002"}, {7, 0, "FTRUN002", 1}},
         {2, 4, 9, 7}},
        {"a new converter's channels around a running one",
         {{1, 1, "FTQUAD00A"}, {6, 0, "FTRUN001", 1}, {2, 2, "FTQUAD00B"}, {3, 3, "FTQUAD00C"}},
         {3, 6, 2, 1}},
        {"every one runs", {{8, 0, "A", 1}, {3, 0, "B", 1}}, {8, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CPortTestEnv env;
        FillS0(c.rows);
        EXPECT_EQ(SortFoundDevices(), static_cast<int>(c.rows.size()));
        EXPECT_EQ(S0Ports(static_cast<int>(c.rows.size())), c.ports);
    }
}

TEST(SortFoundDevices, LooksOnlyAtRecordsBelowTheCount) {
    CPortTestEnv env;
    // Record 2 is beyond the count but would make a group of 3 with record 0.
    FillS0({{1, 1, "FTSAME00"}, {2, 2, "FTOTHER0"}, {0, 3, "FTSAME00"}});
    gTVS.nS0Adapters = 2;
    EXPECT_EQ(SortFoundDevices(), 2);
    EXPECT_EQ(S0Ports(3), (std::vector<int>{1, 2, 0}));
}

TEST(SortFoundDevices, AFullTable) {
    CPortTestEnv env;
    std::vector<SS0Row> rows;
    static const char* const serials[] = {"FTQUAD0A", "FTQUAD0B", "FTQUAD0C", "FTQUAD0D",
                                          "FTQUAD0E", "FTQUAD0F", "FTQUAD0G", "FTQUAD0H"};
    // Eight four-channel converters on ports 1..32, given in falling port order.
    for (int port = 32; port >= 1; --port)
        rows.push_back({port, (port - 1) % 4 + 1, serials[(port - 1) / 4]});
    FillS0(rows);
    EXPECT_EQ(SortFoundDevices(), 32);
    for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(gTVS.g_S0Adapters[i].nPort, i / 4 * 4 + 4 - i % 4) << i;
        EXPECT_EQ(gTVS.g_S0Adapters[i].anProbe[S0_PROBE_CHANNEL], 4 - i % 4) << i;
    }
    gTVS.nS0Adapters = 40; // a count beyond the table reads as the table
    EXPECT_EQ(SortFoundDevices(), 32);
}

// The receivers whose thread runs come first, by port; a record whose thread ended (port 0 here:
// never taken) stays behind them, the others in their order.
TEST(SortGPSArray, OrdersRunningReceiversByPort) {
    const struct {
        const char* name;
        std::array<int, 4> ports;   // 0: a record no receiver took
        std::array<int, 4> running; // 1: the record's thread runs
        std::array<int, 4> sorted;
        int count;
    } cases[] = {
        {"three running", {9, 3, 7, 0}, {1, 1, 1, 0}, {3, 7, 9, 0}, 3},
        {"the first one ended", {9, 3, 7, 0}, {0, 1, 1, 0}, {3, 7, 9, 0}, 2},
        {"two ended before one that runs", {9, 3, 7, 0}, {0, 0, 1, 0}, {7, 9, 3, 0}, 1},
        {"none runs", {9, 3, 0, 0}, {0, 0, 0, 0}, {9, 3, 0, 0}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CPortTestEnv env;
        for (int i = 0; i < 4; ++i) {
            SGPSReceiver& r = gTVS.aGpsInfo[i];
            r.nPort = c.ports[i];
            r.bThreadStarted = c.running[i];
            r.nBaud = c.ports[i] * 100;
            std::snprintf(r.szUtcTime, sizeof r.szUtcTime, "%d", c.ports[i]);
        }
        gTVS.nGpsDevices = c.count;
        EXPECT_EQ(SortGPSArray(), c.count);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(gTVS.aGpsInfo[i].nPort, c.sorted[i]) << i;
            EXPECT_EQ(gTVS.aGpsInfo[i].nBaud, c.sorted[i] * 100) << i;
            EXPECT_EQ(std::string(gTVS.aGpsInfo[i].szUtcTime), std::to_string(c.sorted[i])) << i;
        }
    }
}

// A receiver found takes the first record without a running thread, with its read marks taken
// back; none when all four run.
TEST(TakeFreeReceiverRecord, TheFirstRecordWithoutAThread) {
    CPortTestEnv env;
    gTVS.aGpsInfo[0].bThreadStarted = 1;
    gTVS.aGpsInfo[0].nPort = 3;
    gTVS.aGpsInfo[1].nPort = 9; // its thread ended
    gTVS.aGpsInfo[1].dwValuesRead = GPS_READ_LATITUDE | GPS_READ_LONGITUDE;
    gTVS.aGpsInfo[2].bThreadStarted = 1;
    EXPECT_EQ(TakeFreeReceiverRecord(5), 1);
    EXPECT_EQ(gTVS.aGpsInfo[1].nPort, 5);
    EXPECT_EQ(gTVS.aGpsInfo[1].dwValuesRead, 0u) << "the values of the receiver that ended are not the new one's";
    EXPECT_EQ(gTVS.aGpsInfo[0].nPort, 3);
    for (SGPSReceiver& r : gTVS.aGpsInfo)
        r.bThreadStarted = 1;
    EXPECT_EQ(TakeFreeReceiverRecord(6), -1);
}

TEST(ModbusMeterIds, PermutationsReadInBase36WrittenInBase35) {
    const struct {
        const char* text;
        int wanted;
        int firstMeter;
        std::map<int, std::string> ids;
    } cases[] = {
        {"ab", 2, 0, {{0, "al"}, {1, "bl"}}}, // 371 and 406
        {"ab", 5, 3, {{3, "al"}, {4, "bl"}}}, // only two permutations
        {"abc", 3, 0, {{0, Base36ToBase35("abc")}, {1, Base36ToBase35("acb")}, {2, Base36ToBase35("bac")}}},
        {"ab", 2, 31, {{31, "al"}}}, // the meter table ends at 32
        {"ab", 0, 0, {}},
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        int made = 0;
        std::map<int, std::string> ids;
        MakeModbusMeterIds(text, 0, static_cast<int>(text.size()) - 1, c.wanted, made, c.firstMeter,
                           [&](int meter, std::string_view id) { ids[meter] = id; });
        EXPECT_EQ(ids, c.ids) << c.text << " " << c.wanted;
        EXPECT_EQ(made, static_cast<int>(c.ids.size())) << c.text;
        EXPECT_EQ(text, c.text) << "the text is restored";
    }
}

TEST(ModbusMeterIds, Base35TextsAreBounded) {
    EXPECT_EQ(Base36ToBase35("0"), "0");
    EXPECT_EQ(Base36ToBase35("z"), "10");
    EXPECT_EQ(Base36ToBase35(""), "0");
    EXPECT_LE(Base36ToBase35(std::string(40, 'z')).size(), 30u);
    // Saturated at the largest 64-bit value rather than wrapped.
    EXPECT_EQ(Base36ToBase35(std::string(40, 'z')), Base36ToBase35(std::string(20, 'z')));
}

} // namespace
