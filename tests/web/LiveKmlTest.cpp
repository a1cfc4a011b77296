// The live KML of the receivers and the globe viewer's files, read by python3's zipfile and
// lxml, with fake receiver records, an injected clock and a decimal-comma locale.

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <deque>
#include <filesystem>

#include "../sim/TestSupport.h"
#include "PeerRun.h"
#include "core/codes/Options.h"
#include "core/foundation/Clock.h"
#include "core/foundation/GlobalState.h"
#include "web/kml/GlobeViewer.h"
#include "web/kml/LiveKml.h"
#include "web/kml/XmlWriter.h"

namespace {

namespace fs = std::filesystem;

// The document of an archive as lxml sees it, or what went wrong.
std::string Kml(const std::string& path) {
    const std::string dump = peer::Run("/usr/bin/python3", {peer::Script("read_kmz.py"), path});
    // The document follows the line that starts with this marker. Without the marker the whole
    // dump is returned, so a failed comparison prints what the script reported.
    const std::size_t at = dump.find("kml: ");
    return at == std::string::npos ? dump : dump.substr(dump.find('\n', at) + 1);
}

// Fills a receiver record with a position and motion chosen by the test and otherwise fixed
// values, so the expected numbers can be worked out by hand.
void SetReceiver(int i, int port, double lon, double lat, double alt, double speed, double course) {
    SGPSReceiver& r = gTVS.aGpsInfo[i];
    r.nPort = port;
    r.SetPosition(lon, lat, alt);
    r.dSpeed = speed;
    r.dCourse = course;
    r.dPositionZoom = 500;
    // A speed of 100 is shown as 100 x 1.852 = 185.2, with the one decimal set below.
    r.dSpeedFactor = 1.852;
    r.nSpeedDecimals = 1;
    r.dAltitudeFactor = 1.0;
    r.nAltitudeDecimals = 2;
    // The count depends on the index, which shows whose record was read: receiver 1 has 7 + 1 = 8
    // satellites.
    r.nSatsInView = 7 + i;
    std::strcpy(r.szSpeedUnit, "km/h");
    std::strcpy(r.szAltitudeUnit, "m");
}

class LiveKmlTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Leaves before any state is touched. TearDown still runs after a skip, which is why
        // oldLocale starts with a valid name.
        if (!peer::HavePython("lxml"))
            GTEST_SKIP() << "python3-lxml is not installed";
        ResetGlobalState();
        ResetXmlDocument();
        setenv("TZ", "UTC", 1);
        tzset();
        // The program's data path is pointed at the temporary directory, with a trailing slash so
        // that names can be appended. The two subdirectories must exist, as the writers fail
        // without them.
        std::snprintf(gTVS.szData_Path_buffer, sizeof gTVS.szData_Path_buffer, "%s/", dir.Path().c_str());
        fs::create_directories(dir.File("Protocol"));
        fs::create_directories(dir.File("Export"));
        // Port 0 counts as no web server and makes the writers refuse, so a port is set here; it
        // also appears in the link of the viewer's live file.
        gTVS.nWebPort = 8080;
        gTVS.nGpsDevices = 2;
        SetReceiver(0, 3, 11.5, 48.1, 520, 0, 0);
        SetReceiver(1, 4, 11.57, 48.14, 530.5, 100, 270.6);
        // Record 4 lies beyond the two devices and has neither port nor position, yet the folder
        // is expected to hold a placemark for it.
        SetReceiver(4, 0, 0, 0, 0, 0, 0);
        // Numbers must not follow the user's decimal comma.
        oldLocale = std::setlocale(LC_NUMERIC, nullptr);
        // A comma as decimal sign would ruin the coordinates, where commas already separate
        // longitude, latitude and altitude.
        std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    }
    void TearDown() override {
        // The locale belongs to the whole process, so it is put back for the tests that follow.
        std::setlocale(LC_NUMERIC, oldLocale.c_str());
        ResetXmlDocument();
    }
    std::string LiveFile() const { return dir.File("Protocol/Tarvelin.kml"); }

    tlntest::CTempDir dir;
    // Holds the wall clock in seconds and the monotonic clock in milliseconds. The scope below is
    // built from this object, so it has to be declared after it; members are destroyed in reverse
    // order, and the scope goes first.
    CManualClock clock{1800000000, 5000000}; // a whole minute: second 0
    CProgramClockScope scope{clock};
    std::string oldLocale = "C";
};

const std::string kHead = "kml {http://earth.google.com/kml/2.0}\n  Folder\n    name = TarvelinNet Web  Live\n"
                          "    open = 1\n";

// Compares the complete document for a focused speed instrument: the camera on receiver 1, then
// the placemarks of records 0, 1 and 4.
TEST_F(LiveKmlTest, SpeedInstrumentTracksTheReceiver) {
    gTVS.nFocusKind = 244;
    ASSERT_EQ(WriteLiveKml(1), 1);
    // The write leaves the monotonic time of the manual clock here, which the globe viewer's code
    // reads later.
    EXPECT_EQ(gTVS.dwLastLiveKmlTick, 5000000u);
    const std::string placemark0 = "    open = 1\n    Placemark\n      name = 0.0 km/h\n"
                                   "      styleUrl = root://styles#default+nicon=0x360+hicon=0x360\n"
                                   "      Point\n        coordinates = 11.50000,48.10000,520.00\n";
    // The course of 270.6 loses its fraction and becomes 270 - 360 = -90.00, so headings above 180
    // turn negative; the next test shows 180.9 staying at 180.00.
    EXPECT_EQ(Kml(LiveFile()),
              kHead +
                  "    LookAt\n      longitude = 11.57000\n      latitude = 48.14000\n      range = 1500.00\n"
                  "      heading = -90.00\n      tilt = 75\n      altitudeMode = relativeToGround\n" +
                  placemark0 +
                  "    open = 1\n    Placemark\n      name = 185.2 km/h\n"
                  "      styleUrl = root://styles#default+nicon=0x361+hicon=0x361\n"
                  "      Point\n        coordinates = 11.57000,48.14000,530.50\n"
                  "    open = 1\n    Placemark\n      name = 0.0 km/h\n      Style id=rotateIcon4\n"
                  "        IconStyle\n          heading = 0.00\n          Icon\n"
                  "            href = root://icons/palette-2.png\n            x = 0\n            y = 0\n"
                  "            w = 32\n            h = 32\n      styleUrl = #rotateIcon4\n"
                  "      Point\n        coordinates = 0.00000,0.00000,0.00\n");
}

// Checks the camera for each focused instrument by single lines. Altitude and view distance add up
// to 1030.50, and the expected ranges lie above that by an amount that depends on the instrument:
// 2530.50 for the altitude, 7030.50 for the longitude.
TEST_F(LiveKmlTest, CameraByFocusKindAndTime) {
    struct SCase {
        const char* name;
        int kind;
        double course, speed, longitude;
        int second;
        std::vector<std::string> lines;
    };
    // Receiver 1: altitude 530.5, view distance 500.
    const SCase cases[] = {
        {"altitude",
         242,
         180.9,
         100,
         11.57,
         0,
         {"range = 2530.50", "heading = 180.00", "tilt = 75", "name = 530.50 m"}},
        {"course", 245, 10, 10, 11.57, 0, {"range = 2040.50", "heading = 10.00", "tilt = 38", "name = 10.00 °"}},
        {"satellites", 247, 0, 0, 11.57, 0, {"range = 3030.50", "tilt = 30", "name = 8"}},
        {"longitude", 240, 0, 0, 11.57, 0, {"range = 7030.50", "name = 11.57000 °"}},
        {"precision at second 0", 246, 0, 0, 11.57, 0, {"range = 6030.50"}},
        {"precision at second 30", 246, 0, 0, 11.57, 30, {"range = 2030.50"}},
        {"precision at second 45", 246, 0, 0, 11.57, 45, {"range = 4030.50"}},
        {"height of the geoid", 243, 0, 0, 11.57, 0, {"range = 5530.50", "tilt = 25"}},
        {"no position: record 0's", 244, 0, 0, 0.000004, 0, {"longitude = 11.50000", "latitude = 48.10000"}},
    };
    for (const SCase& c : cases) {
        gTVS.nFocusKind = c.kind;
        // The record is set anew for each case, or the course, speed and longitude of the case
        // before would carry over.
        SetReceiver(1, 4, c.longitude, 48.14, 530.5, c.speed, c.course);
        // The base time is a whole minute, so the added seconds are the second of the minute. With
        // the same record, kind 246 gives 6030.50, 2030.50 and 4030.50 at seconds 0, 30 and 45.
        clock.Set(1800000000 + c.second);
        ASSERT_EQ(WriteLiveKml(1), 1) << c.name;
        const std::string kml = Kml(LiveFile());
        // The line end is part of the search, so "name = 8" cannot be satisfied by a longer number
        // such as 85.
        for (const std::string& line : c.lines)
            EXPECT_NE(kml.find(line + "\n"), std::string::npos) << c.name << ": " << line << "\n" << kml;
    }
}

// Checks how focus, mode and device count decide the contents. In these cases the camera appears
// just when the speed is focused while tracking, show mode leaves it out, and a device count of 0
// brings placemarks for all five records.
TEST_F(LiveKmlTest, WhatTheFolderHoldsByModeAndFocus) {
    struct SCase {
        const char* name;
        int kind, devices;
        bool show;
        int placemarks;
        bool camera;
    } cases[] = {
        {"line chart focused", kFocusLineChart, 2, false, 0, false},
        {"nothing focused, tracking", 0, 2, false, 0, false},
        {"nothing focused, show mode, no receivers", 0, 0, true, 5, false},
        {"speed focused, show mode", 244, 2, true, 3, false},
        {"speed focused, tracking, no receivers", 244, 0, false, 5, true},
    };
    for (const auto& c : cases) {
        gTVS.nFocusKind = c.kind;
        gTVS.nGpsDevices = c.devices;
        // Sets or clears the option in every case, so no mode is left over from the case before.
        // The set option means show mode, the cleared one tracking.
        c.show ? SetOption(OPT_GLOBE_FLY_TO) : ClearOption(OPT_GLOBE_FLY_TO);
        ASSERT_EQ(WriteLiveKml(1), 1) << c.name;
        const std::string kml = Kml(LiveFile());
        EXPECT_EQ(kml.rfind(kHead, 0), 0u) << c.name << "\n" << kml;
        int placemarks = 0;
        // Moving on by one after a hit is enough to find the next one, as the searched text cannot
        // overlap itself.
        for (std::size_t at = 0; (at = kml.find("Placemark\n", at)) != std::string::npos; ++at)
            ++placemarks;
        EXPECT_EQ(placemarks, c.placemarks) << c.name;
        EXPECT_EQ(kml.find("LookAt") != std::string::npos, c.camera) << c.name;
    }
    // Without receivers the tilt uses the speed itself: 100 x 2 capped at 30.
    EXPECT_NE(Kml(LiveFile()).find("tilt = 75\n"), std::string::npos);
}

TEST_F(LiveKmlTest, RefusedCallsWriteNothing) {
    gTVS.nFocusKind = 244;
    // An arbitrary mark that differs from the clock's 5000000, so a refused call that stamped the
    // tick would be noticed.
    gTVS.dwLastLiveKmlTick = 7;
    gTVS.nWebPort = 0;
    EXPECT_EQ(WriteLiveKml(0), 0) << "no web server";
    gTVS.nWebPort = 8080;
    // There are five receiver records, so 5 is the first index past the end; -1 covers the other
    // side.
    EXPECT_EQ(WriteLiveKml(5), 0);
    EXPECT_EQ(WriteLiveKml(-1), 0);
    {
        // There is one XML document for the whole program, and an open writer holds it. The block
        // ends the writer's life before the next check, after CloseToKmz has released the
        // document.
        CXmlWriter busy;
        ASSERT_EQ(busy.Open(dir.File("busy.kmz")), 1);
        EXPECT_EQ(WriteLiveKml(0), 0) << "the document is in use";
        busy.CloseToKmz(0);
    }
    EXPECT_EQ(gTVS.dwLastLiveKmlTick, 7u);
    EXPECT_FALSE(fs::exists(LiveFile()));
    // With the directory gone the call passes its checks and fails while writing. The tick is
    // stamped between the two, so it changes here although the result is 0.
    fs::remove_all(dir.File("Protocol"));
    EXPECT_EQ(WriteLiveKml(0), 0) << "the archive could not be written";
    EXPECT_EQ(gTVS.dwLastLiveKmlTick, 5000000u) << "the checks had passed";
}

// Calls the writer the way the list export does: the selected row must exist, and its group is the
// index of the receiver to follow.
TEST_F(LiveKmlTest, KindFourOfTheListExport) {
    gTVS.nFocusKind = 244;
    SExportSnapshot snap;
    SExportParams params;
    snap.nSelectedRow = -1;
    EXPECT_EQ(ExportLiveKml(snap, params), 0) << "no selected row";
    EXPECT_FALSE(fs::exists(LiveFile()));
    snap.nSelectedRow = 3;
    snap.nSelectedGroup = 1;
    EXPECT_EQ(ExportLiveKml(snap, params), 1);
    EXPECT_NE(Kml(LiveFile()).find("range = 1500.00"), std::string::npos) << "receiver 1, the row's group";
    // The export hands on the writer's refusal instead of reporting 1 for a row that is validly
    // selected.
    gTVS.nWebPort = 0;
    EXPECT_EQ(ExportLiveKml(snap, params), 0) << "a refused write is no success";
}

// The globe viewer: a fake timer queue stands for the UI loop, which keeps serving other
// posted calls between the waits.
class GlobeTest : public LiveKmlTest {
protected:
    void SetUp() override {
        LiveKmlTest::SetUp();
        // A skip in the base class leaves just that function, so it has to be asked for here
        // before going on.
        if (IsSkipped())
            return;
        SGlobeViewerHooks hooks;
        // Posted calls are queued with their delay instead of being waited for, so a sequence of
        // many seconds runs at once in RunLoop.
        hooks.schedule = [this](int ms, std::function<void()> fn) { timers.push_back({ms, std::move(fn)}); };
        // The count goes up on every call, even if no window is ever to be found. With
        // windowAtPoll at 3 the polls answer no, no, yes; with 0 the answer stays no.
        hooks.findWindow = [this] { return ++polls >= windowAtPoll && windowAtPoll > 0; };
        hooks.canFindWindows = [this] { return canFind; };
        // Keeps the bare file name, as the temporary directory in front of it differs from run to
        // run.
        hooks.open = [this](const std::string& path) { opened.push_back(fs::path(path).filename().string()); };
        hooks.workAreaWidth = [this] { return workWidth; };
        SetGlobeViewerHooks(hooks);
        gTVS.dwLastLiveKmlTick = 0; // the viewer has not polled
    }
    void TearDown() override {
        // The hooks hold a pointer to this fixture, so they are cleared before it is destroyed.
        SetGlobeViewerHooks({});
        LiveKmlTest::TearDown();
    }
    // Runs the posted calls and timers in order; returns the milliseconds waited.
    int RunLoop() {
        int waited = 0;
        while (!timers.empty()) {
            // The entry is moved out and removed before its function runs, because that function
            // may queue the next wait in the same container.
            auto [ms, fn] = std::move(timers.front());
            timers.pop_front();
            waited += ms;
            // The clock follows the waits, so code that compares times sees the delay as having
            // passed.
            clock.AdvanceMs(static_cast<std::uint64_t>(ms));
            ++otherCallsServed; // the loop stays free for the UI's other work
            fn();
        }
        return waited;
    }
    std::string Start() { return Kml(dir.File("Export/GPS-Trakka_StartGE.kmz")); }
    std::string Live() { return Kml(dir.File("Export/GPS-Trakka_Live.kmz")); }

    std::deque<std::pair<int, std::function<void()>>> timers;
    std::vector<std::string> opened;
    int polls = 0, windowAtPoll = 3, workWidth = 1920, otherCallsServed = 0;
    bool canFind = true;
};

TEST_F(GlobeTest, StartSequenceThenTheLiveFile) {
    std::vector<int> results;
    // The result 1 means that the sequence has begun; how it ended arrives later through the
    // callback.
    ASSERT_EQ(WriteGoogleEarthKmz(2, [&](int r) { results.push_back(r); }), 1);
    EXPECT_EQ(opened, std::vector<std::string>{"GPS-Trakka_StartGE.kmz"});
    EXPECT_EQ(WriteGoogleEarthKmz(2), 0) << "a second call while the sequence waits";
    // Three polls of 500 ms until the window is found, then 8000 ms before the live file: 9500 ms
    // in four posted calls.
    EXPECT_EQ(RunLoop(), 3 * 500 + 8000);
    EXPECT_EQ(otherCallsServed, 4);
    EXPECT_EQ(results, std::vector<int>{1});
    EXPECT_EQ(opened, (std::vector<std::string>{"GPS-Trakka_StartGE.kmz", "GPS-Trakka_Live.kmz"}));
    // The sequence ends in track mode, which is why flyToView is 1 below. Receiver 2 was given no
    // position by the fixture, so the file has no LookAt.
    EXPECT_EQ(IsOptionSet(OPT_GLOBE_FLY_TO), 0);
    const std::string live = Live();
    EXPECT_EQ(live.rfind("kml {http://earth.google.com/kml/2.1}\n  Document\n    name = GPS Track Position\n", 0), 0u)
        << live;
    EXPECT_NE(live.find("      flyToView = 1\n"), std::string::npos);
    EXPECT_EQ(live.find("LookAt"), std::string::npos);
    EXPECT_NE(live.find("        href = http://localhost:8080/Tarvelin.kml\n        refreshMode = onInterval\n"
                        "        refreshInterval = 1\n        viewRefreshTime = 0\n"),
              std::string::npos)
        << live;
    const std::string start = Start();
    EXPECT_EQ(start.find("NetworkLink"), std::string::npos);
    EXPECT_EQ(start, "kml {http://earth.google.com/kml/2.1}\n  Document\n    name = TarvelinNet Web\n    Style\n"
                     "      ListStyle\n        listItemType = checkHideChildren\n        bgColor = 00ffffff\n"
                     "        ItemIcon\n          href = GPS-TrakkaIcon.png\n"
                     "    ScreenOverlay\n      name = Logo Brivantl\n      Icon\n        href = TLN.png\n"
                     "      overlayXY x=0.01 xunits=fraction y=0.99 yunits=fraction\n"
                     "      screenXY x=0.01 xunits=fraction y=0.99 yunits=fraction\n"
                     "      size x=64 xunits=pixels y=64 yunits=pixels\n"
                     "    ScreenOverlay\n      name = TarvelinNet Explorer\n      Icon\n        href = Copyright.png\n"
                     "      overlayXY x=0.5 xunits=fraction y=0 yunits=fraction\n"
                     "      screenXY x=0.5 xunits=fraction y=80 yunits=pixels\n"
                     "      size x=280 xunits=pixels y=0 yunits=fraction\n"
                     "    ScreenOverlay\n      name = TarvelinNet Web\n      Icon\n        href = GPS-Trakka.png\n"
                     "      overlayXY x=0 xunits=fraction y=0 yunits=fraction\n"
                     "      screenXY x=19 xunits=pixels y=0.09 yunits=fraction\n"
                     "      size x=0.25 xunits=fraction y=0 yunits=fraction\n");
}

TEST_F(GlobeTest, ViewerPollingTogglesShowAndTrack) {
    clock.SetMonotonicMs(5000000);
    // A live file fetched 2999 ms ago counts as a viewer that is still polling, so the live file
    // is written directly, without start file or waits.
    gTVS.dwLastLiveKmlTick = 5000000 - 2999;
    ClearOption(OPT_GLOBE_FLY_TO);
    ASSERT_EQ(WriteGoogleEarthKmz(2), 1);
    EXPECT_TRUE(timers.empty()) << "connected: no start sequence";
    EXPECT_EQ(IsOptionSet(OPT_GLOBE_FLY_TO), 1);
    std::string live = Live();
    EXPECT_NE(live.find("    name = GPS Show Position\n"), std::string::npos);
    EXPECT_NE(live.find("      flyToView = 0\n"), std::string::npos);
    EXPECT_EQ(live.find("LookAt"), std::string::npos);
    // With a position the tracking file gets a camera as well; the longitude is rounded to five
    // decimals, 9.12346. The second call switches the option back, as the first one had set it.
    gTVS.aGpsInfo[2].SetPosition(9.123456, 50.5, 0);
    ASSERT_EQ(WriteGoogleEarthKmz(2), 1);
    EXPECT_EQ(IsOptionSet(OPT_GLOBE_FLY_TO), 0);
    live = Live();
    EXPECT_NE(live.find("    name = GPS Track Position\n"), std::string::npos);
    EXPECT_NE(live.find("      LookAt\n        longitude = 9.12346\n        latitude = 50.50000\n"
                        "        altitude = 0\n        range = 200.0\n        tilt = 45.0\n"
                        "        heading = -100.0\n        altitudeMode = relativeToGround\n"),
              std::string::npos)
        << live;
}

TEST_F(GlobeTest, StartFileIndexesWaitsAndFailures) {
    // Index -1: the start file alone, option 18 untouched, no waiting.
    SetOption(OPT_GLOBE_FLY_TO);
    // A work area up to 800 pixels wide gets the 220 pixel image; 801, set below, is the first
    // width with 280.
    workWidth = 800;
    ASSERT_EQ(WriteGoogleEarthKmz(-1), 1);
    EXPECT_TRUE(timers.empty());
    EXPECT_EQ(IsOptionSet(OPT_GLOBE_FLY_TO), 1);
    EXPECT_NE(Start().find("size x=220 xunits=pixels"), std::string::npos);
    workWidth = 801;

    // Receiver 7: the sequence runs, then the start file is written a second time.
    opened.clear();
    ASSERT_EQ(WriteGoogleEarthKmz(7), 1);
    RunLoop();
    EXPECT_EQ(opened, (std::vector<std::string>{"GPS-Trakka_StartGE.kmz", "GPS-Trakka_StartGE.kmz"}));
    EXPECT_NE(Start().find("size x=280 xunits=pixels"), std::string::npos);

    // The window never appears: 0 after 31 waits; no live file, option 18 unchanged.
    opened.clear();
    // The count is compared with 30 below, so the polls of the sequence before must not be
    // included.
    polls = 0;
    windowAtPoll = 0;
    std::vector<int> results;
    ASSERT_EQ(WriteGoogleEarthKmz(1, [&](int r) { results.push_back(r); }), 1);
    // The window is looked for after the first 30 waits; the 31st ends the sequence without
    // another look, so 15500 ms pass in all.
    EXPECT_EQ(RunLoop(), 31 * 500);
    EXPECT_EQ(polls, 30);
    EXPECT_EQ(results, std::vector<int>{0});
    EXPECT_EQ(opened, std::vector<std::string>{"GPS-Trakka_StartGE.kmz"});
    EXPECT_FALSE(fs::exists(dir.File("Export/GPS-Trakka_Live.kmz")));
    EXPECT_EQ(IsOptionSet(OPT_GLOBE_FLY_TO), 1);

    // Without a window search (no X11) the live file follows 8,000 ms after the start file;
    // with the course instrument focused it begins in show mode.
    canFind = false;
    gTVS.nFocusKind = 245;
    ASSERT_EQ(WriteGoogleEarthKmz(1, [&](int r) { results.push_back(r); }), 1);
    // There is nothing to poll for, so the sequence is a single wait.
    EXPECT_EQ(RunLoop(), 8000);
    // The vector still holds the 0 of the sequence that gave up, so the last entry is the one to
    // look at.
    EXPECT_EQ(results.back(), 1);
    EXPECT_NE(Live().find("    name = GPS Show Position\n"), std::string::npos);

    // The archive cannot be written: no success, nothing opened.
    opened.clear();
    fs::remove_all(dir.File("Export"));
    EXPECT_EQ(WriteGoogleEarthKmz(-1), 0);
    EXPECT_TRUE(opened.empty());

    // Web server stopped: nothing at once.
    gTVS.nWebPort = 0;
    // The refusal comes before anything is opened or queued, so no callback is left waiting.
    EXPECT_EQ(WriteGoogleEarthKmz(1), 0);
    EXPECT_TRUE(timers.empty());
    EXPECT_TRUE(opened.empty());
}

} // namespace
