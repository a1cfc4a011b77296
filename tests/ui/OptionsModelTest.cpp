// The options dialog's logic without widgets: page choice, countdown, storage estimates, start
// mode and its commit with a fake system, the settings copy for the service, category and
// holiday masks, the receiver page's commit, the found-hardware summary and the notices scroll.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/codes/Categories.h"
#include "core/codes/WindowMessages.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/MessageBox.h"
#include "core/settings/RegExport.h"
#include "core/settings/Registry.h"
#include "core/settings/SettingsStore.h"
#include "core/settings/StartupSettings.h"
#include "ports/HardwareSearch.h"
#include "ui/options/GpsPageModel.h"
#include "ui/options/HardwareSummary.h"
#include "ui/options/NoticesScroll.h"
#include "ui/options/OptionsModel.h"

namespace {

// The tests call the options pages' logic directly, with no dialog. That logic keeps its state in
// the global record gTVS, in option flags and in the settings store behind Settings(), so the
// fixture resets the first two and installs an empty store in memory before a test runs. A typical
// test fills a values structure or some globals, calls one function and then checks three places:
// the returned value, the globals and the stored text. Functions that would touch the system go
// through a fake host, or return their window messages instead of sending them.
class OptionsModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetGlobalState();
        SetSettingsStore(CreateMemorySettingsStore());
    }
    // Swaps in an empty store so that values written by the last test do not outlive it. gTVS and
    // the options keep what the test left until the next SetUp.
    void TearDown() override { SetSettingsStore(CreateMemorySettingsStore()); }
    // Reads the raw stored text under the key of the given kind. An absent value gives an empty
    // optional, which lets a test tell "never written" from "written as empty text".
    static std::optional<std::string> Value(int kind, const char* name) {
        return Settings().GetValue(GetRegKeyName(kind), name);
    }
};

TEST_F(OptionsModelTest, StartPagesAndArrowSteps) {
    // A start value is either a page index or an id counted from 25240, so 25245 gives page 5 and
    // 25240 page 0. What remains outside the pages is clamped: 12 becomes 8 and -3 becomes 0.
    const struct { int value, page; } starts[] = {{25245, 5}, {25240, 0}, {12, 8}, {-3, 0}, {7, 7}};
    for (const auto& c : starts)
        EXPECT_EQ(ClampOptionsPage(OptionsStartPage(c.value)), c.page) << c.value;
    // This function has a narrower range than the clamp above: page 8 exists and can be reached by
    // stepping, yet 8 falls back to 0 just as 9 and -1 do. Page 7 is the highest one that
    // survives.
    EXPECT_EQ(OpenSettingsPageFor(9), 0);
    EXPECT_EQ(OpenSettingsPageFor(8), 0);
    EXPECT_EQ(OpenSettingsPageFor(7), 7);
    EXPECT_EQ(OpenSettingsPageFor(-1), 0);
    EXPECT_EQ(SteppedOptionsPage(7, +1), 8) << "right of the last tab: the notices";
    EXPECT_EQ(SteppedOptionsPage(0, -1), 0);
    EXPECT_EQ(SteppedOptionsPage(3, -1), 2);
}

TEST_F(OptionsModelTest, CaptionFallsBackToTheBuildDate) {
    // The version text is used only when it has enough parts: "1.2" is treated like an empty text
    // and replaced by the build date with a fixed suffix, while "1.2.3" is taken as it is. The
    // double blank of the date is kept.
    EXPECT_EQ(CaptionVersionText("", "Dec  4 2026"), "Dec  4 2026 - V 2.1");
    EXPECT_EQ(CaptionVersionText("1.2", "Dec  4 2026"), "Dec  4 2026 - V 2.1");
    EXPECT_EQ(CaptionVersionText("1.2.3", "x"), "1.2.3");
    EXPECT_EQ(VersionCaption("1.2.3", 60), "V 1.2.3 60 s");
    // A negative number of seconds means no countdown, so the seconds are left out of the caption.
    EXPECT_EQ(VersionCaption("1.2.3", -1), "V 1.2.3");
}

TEST_F(OptionsModelTest, CountdownOfTheOptionsRunsOnTheInfoPageOnly) {
    // With true the countdown starts at 60 and only ticks on the information page lower it.
    CCloseCountdown c(true);
    // The first tick is flagged even though the countdown is paused on this page, so the flag
    // belongs to the tick and not to the first second counted. That is why no tick in the loop
    // below is flagged.
    CCloseCountdown::STick t = c.Tick(kPageStart);
    EXPECT_TRUE(t.bFirst);
    EXPECT_FALSE(t.bCaption);
    EXPECT_EQ(c.Left(), 60) << "paused away from the information page";
    // 59 counted ticks lead from 60 to 1 without closing; the sixtieth, after the loop, reaches 0
    // and closes.
    for (int i = 0; i < 59; ++i) {
        t = c.Tick(kPageInfo);
        EXPECT_FALSE(t.bClose);
        EXPECT_FALSE(t.bFirst);
    }
    EXPECT_EQ(t.nSeconds, 1);
    t = c.Tick(kPageInfo);
    EXPECT_TRUE(t.bClose);
    EXPECT_EQ(t.nSeconds, 0);
    // The tick that reaches 0 also stops the countdown, so the request to close is given once and
    // not repeated by later ticks.
    EXPECT_FALSE(c.Running());
    EXPECT_FALSE(c.Tick(kPageInfo).bClose) << "a stopped countdown does nothing";

    CCloseCountdown about(false);
    about.Tick(kPageStart);
    EXPECT_EQ(about.Left(), 59) << "the About dialog counts on any page";
    // Stopping while it still runs returns true; from then on a tick no longer asks for a new
    // caption.
    EXPECT_TRUE(about.Stop());
    EXPECT_FALSE(about.Tick(kPageInfo).bCaption);
}

TEST_F(OptionsModelTest, FadeOpacities) {
    // The step gives a percentage and the opacity is that share of 255, so the fade starts at 100
    // percent, or 255.
    EXPECT_EQ(OptionsFadeOpacity(OptionsFadeStep(0)), 255);
    EXPECT_EQ(OptionsFadeOpacity(98), 249) << "98 x 255 / 100 in integers";
    EXPECT_EQ(LayeredOpacity(250), 255) << "250 and above are sent as opaque";
    // 50 x 255 / 100 is 127.5, cut to 127 by the integer division.
    EXPECT_EQ(OptionsFadeOpacity(50), 127);
    // The last step is kOptionsFadeSteps - 1, and it must end at 0 or the window would still be
    // visible when the fade is over.
    EXPECT_EQ(OptionsFadeOpacity(OptionsFadeStep(kOptionsFadeSteps - 1)), 0);
}

TEST_F(OptionsModelTest, InfoDialogMarksKeepOptionTenWhileAnyIsOpen) {
    {
        // Held by pointer so that the test decides when this mark ends. It outlives the inner
        // mark, which shows that the option follows the number of open marks: a destructor that
        // simply cleared it would fail the check after the inner block.
        auto about = std::make_unique<CInfoDialogMark>();
        {
            CInfoDialogMark infoPage;
            EXPECT_EQ(IsOptionSet(OPT_ABOUT_OPEN), 1);
        }
        EXPECT_EQ(IsOptionSet(OPT_ABOUT_OPEN), 1) << "the About dialog is still open";
        about.reset();
    }
    EXPECT_EQ(IsOptionSet(OPT_ABOUT_OPEN), 0);
    EXPECT_EQ(CInfoDialogMark::OpenCount(), 0);
}

TEST_F(OptionsModelTest, StorageEstimatesForTenStores) {
    // Indexed by the storage choice, so it needs a text for every index below kStorageEntries. The
    // unit is part of the text and changes from KB to MB between the fourth and fifth entry.
    const char* expected[] = {"1600 KB", "3000 KB", "6400 KB", "18600 KB", "36 MB", "71 MB", "200 KB / 24 h"};
    for (int i = 0; i < kStorageEntries; ++i)
        EXPECT_EQ(StorageEstimateText(i, 10), expected[i]) << i;
    // An index past the last choice gives an empty text.
    EXPECT_EQ(StorageEstimateText(7, 10), "");
}

TEST_F(OptionsModelTest, StartModeRules) {
    // The cases show that entering or leaving the service mode needs administrator rights. Staying
    // in service mode and switching between none and autostart do not.
    const struct {
        int from, to;
        bool admin, allowed;
    } cases[] = {
        {START_NONE, START_AUTOSTART, false, true},  {START_NONE, START_SERVICE, false, false},
        {START_NONE, START_SERVICE, true, true},     {START_SERVICE, START_NONE, false, false},
        {START_SERVICE, START_SERVICE, false, true}, {START_SERVICE, START_AUTOSTART, true, true},
        {START_AUTOSTART, START_NONE, false, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StartModeChangeAllowed(c.from, c.to, c.admin), c.allowed) << c.from << "->" << c.to << " " << c.admin;
    // Autostart wins when all three arguments are set; the third one alone gives the service mode.
    EXPECT_EQ(InitialStartMode(true, true, true), START_AUTOSTART);
    EXPECT_EQ(InitialStartMode(false, false, true), START_SERVICE);
    EXPECT_EQ(InitialStartMode(false, false, false), START_NONE);
}

// The system as the start page sees it, recording what the page does.
class CFakeStartHost : public IStartPageHost {
public:
    // The defaults describe an administrator on a system with neither shortcut nor service, so a
    // test sets only what differs. The calls below change shortcut and installed, so a query later
    // in the same commit sees the new state.
    bool admin = true, shortcut = false, installed = false, running = false, copyWorks = true;
    // One list for shortcut, service, copy and restyle calls, so comparing it checks their order
    // as well as the absence of further calls.
    std::vector<std::string> calls;
    std::vector<int> messages;
    bool IsAdministrator() override { return admin; }
    bool ShortcutExists() override { return shortcut; }
    bool CreateShortcut() override {
        calls.push_back("create shortcut");
        shortcut = true;
        return true;
    }
    bool DeleteShortcut() override {
        calls.push_back("delete shortcut");
        shortcut = false;
        return true;
    }
    bool ServiceInstalled() override { return installed; }
    bool RunningAsService() override { return running; }
    bool InstallService() override {
        calls.push_back("install");
        installed = true;
        return true;
    }
    bool RemoveService() override {
        calls.push_back("remove");
        installed = false;
        return true;
    }
    bool CopySettingsForService() override {
        // Recorded before the result is returned, so a failed copy appears in the list too.
        calls.push_back("copy");
        return copyWorks;
    }
    void ShowMessage(int id, unsigned) override { messages.push_back(id); }
    void RestyleInstruments() override { calls.push_back("restyle"); }
};

TEST_F(OptionsModelTest, StartModeCommit) {
    using V = std::vector<std::string>;
    // Fields run from the page's choice through the system's state to the expected calls and
    // message ids. Two cases deserve care: after a failed copy the service is still installed and
    // 13124 is shown, and without administrator rights a touched mode leads to no call at all,
    // only to message 25229.
    const struct {
        const char* name;
        int mode;
        // touched says whether the user changed the start mode on the page; the other four set up
        // the fake host.
        bool touched, admin, shortcut, installed, copyWorks;
        V calls;
        std::vector<int> messages;
    } cases[] = {
        {"service chosen, already installed: only the shortcut goes",
         START_SERVICE,
         true,
         true,
         true,
         true,
         true,
         V{"delete shortcut"},
         {}},
        {"service chosen: copy before install",
         START_SERVICE,
         true,
         true,
         false,
         false,
         true,
         V{"copy", "install"},
         {}},
        {"a failed copy is reported", START_SERVICE, true, true, false, false, false, V{"copy", "install"}, {13124}},
        {"autostart kept: nothing changes", START_AUTOSTART, false, true, true, false, true, V{}, {}},
        {"no autostart: shortcut and service go",
         START_NONE,
         true,
         true,
         true,
         true,
         true,
         V{"delete shortcut", "remove"},
         {}},
        {"autostart again while a service is installed",
         START_AUTOSTART,
         true,
         true,
         false,
         true,
         true,
         V{"create shortcut", "remove"},
         {}},
        {"touched without rights", START_NONE, true, false, false, true, true, V{}, {25229}},
    };
    for (const auto& c : cases) {
        // A new host for each case, so calls and messages do not pile up. The global state is not
        // reset between cases.
        CFakeStartHost host;
        host.admin = c.admin;
        host.shortcut = c.shortcut;
        host.installed = c.installed;
        host.copyWorks = c.copyWorks;
        SStartPageValues v;
        // The same in every case, so the differences in the calls come from the start mode alone.
        v.nStorageIndex = 2;
        v.nStartMode = c.mode;
        v.bModeTouched = c.touched;
        CommitStartPage(v, host);
        EXPECT_EQ(host.calls, c.calls) << c.name;
        EXPECT_EQ(host.messages, c.messages) << c.name;
    }
}

TEST_F(OptionsModelTest, StartPageCommitStoresPeriodSwitchesAndPort) {
    CFakeStartHost host;
    // Set beforehand so that the page's switch agrees with it. The commit then has no change to
    // write, which the check for the absent "SINGLE_INSTANCE" value relies on.
    SetOption(OPT_SINGLE_INSTANCE);
    SStartPageValues v;
    // The store keeps the index of the choice, "6", while gTVS gets the number of days it means,
    // 9999. The two must not be mixed up when either is read back.
    v.nStorageIndex = 6;
    v.abSwitches = {true, false, false, true, true}; // night design on, single instance kept, late check on
    v.nWebPortIndex = 2;
    // Any port but 0 means that the server is on, which lets the commit take over the new port;
    // index 2 is port 8081.
    gTVS.nWebPort = 80;
    CommitStartPage(v, host);
    EXPECT_EQ(Value(REG_APPLICATION, "DAYS"), "6");
    EXPECT_EQ(gTVS.nStorageDays, 9999);
    EXPECT_EQ(IsOptionSet(OPT_NIGHT_DESIGN), 1);
    EXPECT_EQ(Value(REG_APPLICATION, "NIGHTDESIGN"), "1");
    // The exact match also shows that an untouched start mode leaves shortcut and service alone.
    EXPECT_EQ(host.calls, std::vector<std::string>{"restyle"});
    EXPECT_FALSE(Value(REG_APPLICATION, "SINGLE_INSTANCE")) << "unchanged switches are not written";
    EXPECT_EQ(Value(REG_APPLICATION, "LATE_SENSORCHECK"), "1");
    EXPECT_EQ(Value(CAT_WEBSERVER, "TLN-PORT"), "8081");
    EXPECT_EQ(gTVS.nWebPort, 8081);
    // The port went from 80 to 8081, and the user is told with this one message.
    EXPECT_EQ(host.messages, std::vector<int>{22047});

    // The server is off: the port chosen is dropped.
    CFakeStartHost quiet;
    gTVS.nWebPort = 0;
    v.nWebPortIndex = 4;
    CommitStartPage(v, quiet);
    // Still the port of the first commit: index 4 was neither stored nor reported.
    EXPECT_EQ(Value(CAT_WEBSERVER, "TLN-PORT"), "8081");
    EXPECT_TRUE(quiet.messages.empty());
}

TEST_F(OptionsModelTest, SettingsCopyReachesTheMachineStore) {
    SetRegIntValue(REG_APPLICATION, "DAYS", nullptr, 3);
    SetRegTextValue(CAT_POSITION, "LONGITUDE", nullptr, "9.1234");
    auto machine = CreateMemorySettingsStore();
    ASSERT_TRUE(CopySettingsToStore(Settings(), *machine));
    EXPECT_EQ(machine->GetValue(GetRegKeyName(REG_APPLICATION), "DAYS"), "3");
    EXPECT_EQ(machine->GetValue(GetRegKeyName(CAT_POSITION), "LONGITUDE"), "9.1234");
    // With true the store refuses writes, which makes the copy fail at its target.
    auto readOnly = CreateMemorySettingsStore(true);
    EXPECT_FALSE(CopySettingsToStore(Settings(), *readOnly)) << "a refused copy is a failure";
    auto empty = CreateMemorySettingsStore();
    // The target still holds the values of the first copy, so the failure is decided by the empty
    // source and not by what the target contains.
    EXPECT_FALSE(CopySettingsToStore(*empty, *machine)) << "nothing to copy is a failure";
}

TEST_F(OptionsModelTest, CategoriesPageMasks) {
    SCategoryFacts none;
    std::array<bool, 11> boxes{};
    std::array<bool, 16> codes{};
    SCategoriesCommit c = CategoriesCommitFor(boxes, codes, none);
    EXPECT_EQ(c.dwCategories, 8u) << "nothing checked: Info only";
    EXPECT_EQ(c.dwHouseCodes, 0u);

    // Box i sets bit i of the house code mask, so 0 and 2 give 1 + 4 = 0x5. Any house code also
    // sets bit 8 of the categories.
    codes[0] = codes[2] = true; // A and C
    boxes[6] = false;           // NMEA-Device off
    c = CategoriesCommitFor(boxes, codes, none);
    EXPECT_EQ(c.dwHouseCodes, 0x5u);
    EXPECT_EQ(c.dwCategories, 8u | (1u << 8)) << "house code A no longer lands on the NMEA bit";
    boxes[6] = true;
    c = CategoriesCommitFor(boxes, codes, none);
    // With a category box checked the Info bit 3 is no longer filled in: 0x40 for the box and
    // 0x100 for the house codes remain.
    EXPECT_EQ(c.dwCategories, (1u << 6) | (1u << 8));

    // Every box is checked here, so a bit that stays 0 was held back by the found hardware and not
    // by the user's choice.
    std::array<bool, 11> all;
    all.fill(true);
    c = CategoriesCommitFor(all, {}, none);
    EXPECT_EQ(c.dwCategories & 0x800000u, 0u) << "no meters: EDL bit stays 0";
    EXPECT_EQ(c.dwCategories & 0x8000000u, 0u) << "no counter cards: MFC bit stays 0";
    SCategoryFacts some;
    some.nMeters = 1;
    some.nMfcCards = 1;
    c = CategoriesCommitFor(all, {}, some);
    // 0x800000 and 0x8000000 together: one meter and one card are enough to let both bits through.
    EXPECT_EQ(c.dwCategories & 0x8800000u, 0x8800000u);

    SCategoryFacts found;
    found.nGsm = 1;
    found.bSerialOneWire = true;
    // The stored categories are 0, so whatever is checked or set in the view comes from the
    // hardware facts. The second argument holds the house codes: 0x3 checks the first two boxes.
    const SCategoriesView v = CategoriesViewFor(0, 0x3, false, found);
    EXPECT_TRUE(v.aCategories[4].bChecked);
    EXPECT_FALSE(v.aCategories[4].bEnabled) << "a modem was found: Phone is greyed and checked";
    EXPECT_FALSE(v.aCategories[1].bEnabled);
    EXPECT_EQ(v.dwCategories, 0x3u) << "a serial adapter sets the Tarvelin bits at once";
    EXPECT_FALSE(v.aCategories[0].bEnabled) << "RS485 is never enabled";
    EXPECT_FALSE(v.aCategories[10].bChecked) << "no S0 adapters";
    EXPECT_TRUE(v.abHouseCodes[0] && v.abHouseCodes[1] && !v.abHouseCodes[2]);
}

TEST_F(OptionsModelTest, HouseCodesComeBackAtStartUp) {
    // Written by the page: "TLN_HC" wins over the old bits of "TLN_AC".
    SetRegIntValue(REG_APPLICATION, "TLN_AC", nullptr, (1 << 6) | (1 << 8));
    // Differs on purpose from what "TLN_AC" would give, so the result shows which value was read.
    SetRegIntValue(REG_APPLICATION, "TLN_HC", nullptr, 0x4);
    LoadStartupSettings(3);
    // Only the low sixteen bits hold house codes, one for each box of the page.
    EXPECT_EQ(gTVS.dwX10HouseCodes & 0xFFFF, 0x4u) << "bit 6 is the NMEA category, not house code A";
    // Settings from before: the house codes still come from "TLN_AC".
    Settings().DeleteValue(GetRegKeyName(REG_APPLICATION), "TLN_HC");
    // Cleared so that the second result cannot be a leftover of the first load.
    gTVS.dwX10HouseCodes = 0;
    LoadStartupSettings(3);
    // The old value keeps house codes from bit 6 upwards: bits 6 and 8, shifted down by 6, are
    // bits 0 and 2, or 0x5.
    EXPECT_EQ(gTVS.dwX10HouseCodes & 0xFFFF, 0x5u);
}

TEST_F(OptionsModelTest, HolidayBoxes) {
    // -1 stands for a value that is not stored, which is different from 0, a stored choice of no
    // holiday.
    std::array<bool, 20> boxes = HolidayBoxesFor(-1, -1);
    for (bool b : boxes)
        EXPECT_TRUE(b) << "a missing value checks every box";
    // 789 is 512 + 256 + 16 + 4 + 1, the first five names expected below. 2016 has six bits, 32 to
    // 1024, but only four of them have a box.
    boxes = HolidayBoxesFor(789, 2016);
    std::vector<std::string> checked;
    for (std::size_t i = 0; i < 20; ++i)
        if (boxes[i])
            checked.push_back(kHolidayBoxes[i].pszText);
    EXPECT_EQ(checked, (std::vector<std::string>{"Neujahr", "Erster Mai", "Tag der Deutschen Einheit",
                                                 "1. Weihnachtsfeiertag", "2. Weihnachtsfeiertag", "Karfreitag",
                                                 "Ostermontag", "Christi Himmelfahrt", "Pfingstmontag"}));
    // The first mask survives the round trip. The second loses 64 and 512, the bits without a box:
    // 2016 - 576 = 1440.
    EXPECT_EQ(HolidayMasksFor(boxes), std::make_pair(789, 1440)) << "Easter and Whit Sunday bits dropped";
    EXPECT_EQ(HolidayMasksFor({}), std::make_pair(0, 0));
}

TEST_F(OptionsModelTest, GpsEditsAreCheckedAgainstTheirRanges) {
    // Ordered by the GPS_EDIT_ constants. "12,5" has a decimal comma and "8.5" a point, as both
    // are accepted.
    std::string texts[GPS_EDITS] = {"3", "12,5", "8.5", "50", "999", "x", "x", "x"};
    double out[GPS_EDITS] = {};
    // An empty result means that no edit was refused; otherwise it holds the index of the edit at
    // fault. The parsed numbers go to out.
    EXPECT_FALSE(CheckGpsEdits(texts, false, out)) << "hidden scale ends are not checked";
    EXPECT_DOUBLE_EQ(out[GPS_EDIT_ALTITUDE], 12.5);
    EXPECT_EQ(CheckGpsEdits(texts, true, out), std::optional<int>(GPS_EDIT_SPEED_END));
    // Valid ports run from 1 to 256, so 0 and 257 are the nearest values refused.
    texts[GPS_EDIT_PORT] = "0";
    EXPECT_EQ(CheckGpsEdits(texts, false, out), std::optional<int>(GPS_EDIT_PORT));
    texts[GPS_EDIT_PORT] = "257";
    EXPECT_EQ(CheckGpsEdits(texts, false, out), std::optional<int>(GPS_EDIT_PORT));
    // Made valid again, because the port would otherwise be reported in place of the latitude.
    texts[GPS_EDIT_PORT] = "256";
    texts[GPS_EDIT_LATITUDE] = "-90,5";
    EXPECT_EQ(CheckGpsEdits(texts, false, out), std::optional<int>(GPS_EDIT_LATITUDE));
    EXPECT_FALSE(ParseUserNumber("1.2.3"));
    EXPECT_FALSE(ParseUserNumber(""));
    EXPECT_EQ(ParseUserNumber(" -7,25 "), -7.25);
    // Unlike the check of the edits, this function pulls a port into 1 to 256 instead of refusing
    // it.
    EXPECT_EQ(GpsPagePort(300), 256);
    EXPECT_EQ(GpsPagePort(0), 1);
}

TEST_F(OptionsModelTest, GpsCommitWritesRecordsAndSettings) {
    // A position unlike the one committed, so the checks below cannot pass on old values.
    gTVS.aGpsInfo[0].SetPosition(1, 2, 3);
    SGpsPageValues v;
    v.bFixedPort = true;
    v.bFixedPosition = true;
    v.bSubtractGeoid = true;
    v.bReduceToSeaLevel = true;
    v.nBaudIndex = 1;
    v.nSpeedUnit = 1;
    v.nAltitudeUnit = 1;
    // The commit takes numbers, not texts; parsing and range checks belong to CheckGpsEdits.
    v.adEdits[GPS_EDIT_PORT] = 7;
    v.adEdits[GPS_EDIT_ALTITUDE] = 250.5;
    v.adEdits[GPS_EDIT_LONGITUDE] = 8.25;
    v.adEdits[GPS_EDIT_LATITUDE] = 50.125;
    v.adEdits[GPS_EDIT_SPEED_END] = 120;
    const std::vector<SPageMessage> msgs = CommitGpsPage(v);

    const SGPSReceiver& r = gTVS.aGpsInfo[0];
    EXPECT_EQ(r.nPort, 7);
    EXPECT_EQ(r.nBaud, 9600);
    EXPECT_EQ(r.bFixedPort, 1);
    EXPECT_EQ(r.bRegPosition, 1);
    EXPECT_EQ(r.bSubtractGeoid, 1);
    EXPECT_DOUBLE_EQ(r.Longitude(), 8.25);
    // The first index picks the quantity and the second the end of its scale, so this is the upper
    // end for speed.
    EXPECT_DOUBLE_EQ(r.ScaleLimit(0, 1), 120);
    // The stored format is fixed: two decimals for the altitude, four for longitude and latitude.
    EXPECT_EQ(Value(CAT_POSITION, "ALTITUDE"), "250.50");
    EXPECT_EQ(Value(CAT_POSITION, "LONGITUDE"), "8.2500");
    EXPECT_EQ(Value(CAT_POSITION, "LATITUDE"), "50.1250");
    EXPECT_EQ(Value(CAT_POSITION, "CALC_NN"), "1");
    EXPECT_EQ(Value(CAT_POSITION, "SG"), "1");
    EXPECT_EQ(Value(REG_APPLICATION, "GPS_Port"), "7");
    EXPECT_EQ(Value(REG_APPLICATION, "GPS_Baud"), "9600");
    EXPECT_EQ(Value(REG_APPLICATION, "GPS_LonLat"), "1");
    EXPECT_EQ(Value(CAT_POSITION, "SpeedUnit"), "1");
    EXPECT_EQ(IsOptionSet(OPT_PRESSURE_SEA_LEVEL), 1);
    // The units apply to every receiver record, unlike the port and position checked on the first
    // record above.
    for (const SGPSReceiver& g : gTVS.aGpsInfo) {
        EXPECT_DOUBLE_EQ(g.dSpeedFactor, kKnotsToMph) << "mph as at start-up";
        EXPECT_STREQ(g.szSpeedUnit, "mph");
        EXPECT_DOUBLE_EQ(g.dAltitudeFactor, kFeetPerMetre);
        EXPECT_EQ(g.nAltitudeDecimals, 0);
        EXPECT_STREQ(g.szAltitudeUnit, "ft");
    }
    // Stops the test here on a wrong count, as the lines below index the list.
    ASSERT_EQ(msgs.size(), 2u);
    EXPECT_EQ(msgs[0].nMessage, UM_LOAD_DASHBOARD);
    EXPECT_EQ(msgs[1].nMessage, UM_GPS_SETTINGS_CHANGED);
    EXPECT_TRUE(msgs[1].bPost);
}

TEST_F(OptionsModelTest, GpsCommitWithoutFixedPositionOrInScaleLayout) {
    gTVS.aGpsInfo[0].SetPosition(1, 2, 3);
    SGpsPageValues v;
    v.adEdits[GPS_EDIT_PORT] = 1;
    v.adEdits[GPS_EDIT_ALTITUDE] = 99;
    v.adEdits[GPS_EDIT_LONGITUDE] = 45;
    std::vector<SPageMessage> msgs = CommitGpsPage(v);
    EXPECT_DOUBLE_EQ(gTVS.aGpsInfo[0].Longitude(), 1) << "not simulated: the position is not taken";
    EXPECT_DOUBLE_EQ(gTVS.aGpsInfo[0].Altitude(), 99) << "the altitude edit is taken in any case";
    EXPECT_FALSE(Value(CAT_POSITION, "LONGITUDE"));
    // One message more than with the fixed position: two windows, 240 and 241, are to be closed
    // first.
    ASSERT_EQ(msgs.size(), 3u);
    EXPECT_EQ(msgs[0].nMessage, UM_CLOSE_CHILD_WINDOWS);
    EXPECT_EQ(msgs[0].lParam, 240u);
    EXPECT_EQ(msgs[1].lParam, 241u);

    // In the scale layout the edits are scale limits: the stored position stays.
    v.bScaleLayout = true;
    v.bFixedPosition = true;
    v.adEdits[GPS_EDIT_LONGITUDE] = -10;
    v.adEdits[GPS_EDIT_LONGITUDE_END] = 10;
    CommitGpsPage(v);
    EXPECT_DOUBLE_EQ(gTVS.aGpsInfo[0].Longitude(), 1);
    // The text is written from the receiver's position, 1, and not from the edit, which holds -10
    // as a scale end in this layout.
    EXPECT_EQ(Value(CAT_POSITION, "LONGITUDE"), "1.0000");
    EXPECT_DOUBLE_EQ(gTVS.aGpsInfo[0].ScaleLimit(2, 0), -10);
    EXPECT_DOUBLE_EQ(gTVS.aGpsInfo[0].ScaleLimit(2, 1), 10);
}

TEST_F(OptionsModelTest, HardwareSummaryRows) {
    const struct {
        const char* name;
        SHardwareSnapshot s;
        // Four rows of count and ports: adapters and sensors, modem, X10, receivers.
        const char* rows[4][2];
    } cases[] = {
        {"nothing found", {}, {{"0", ""}, {"0", ""}, {"0", ""}, {"0", ""}}},
        {"USB adapter, serial adapter, meter",
         [] {
             SHardwareSnapshot s;
             // The count shown in the first row is this number and is not derived from the lists,
             // as the third case shows with "4" and no ports.
             s.nDevices = 3;
             // Ports from 1536 upwards mean USB: 1537 - 1536 gives "USB1", while serial ports
             // appear as plain numbers.
             s.anUsbAdapters = {1537};
             s.anSerialAdapters = {3};
             s.anMeters = {7};
             return s;
         }(),
         {{"3", "USB1, 3, 7"}, {"0", ""}, {"0", ""}, {"0", ""}}},
        {"X10 on USB, modem, two receivers",
         [] {
             SHardwareSnapshot s;
             s.nDevices = 4;
             s.nX10Devices = 1;
             // Port 0 is shown as "USB" in the X10 row; any other port, like 8 in the last case,
             // as its number.
             s.nX10Port = 0;
             s.nGsmDevices = 1;
             s.nGsmPort = 5;
             s.nGpsDevices = 2;
             // Three ports but a device count of 2: only the first two are listed.
             s.anGpsPorts = {4, 9, 11};
             return s;
         }(),
         {{"4", ""}, {"1", "5"}, {"1", "USB"}, {"2", "4, 9"}}},
        {"every kind in order",
         [] {
             SHardwareSnapshot s;
             s.nDevices = 9;
             s.anMfcCards = {2};
             s.anMldAdapters = {6};
             s.anS0Adapters = {10};
             s.anFineDust = {11};
             // Missing from the row expected below, because the options page does not name these
             // sensors; only the variant with true does.
             s.anMhz19 = {12};
             s.anRS485 = {13};
             s.anSerialDevices = {14};
             s.nX10Devices = 1;
             s.nX10Port = 8;
             return s;
         }(),
         {{"9", "BT2, Mld6, 10, 11, 13, 14"}, {"0", ""}, {"1", "8"}, {"0", ""}}},
    };
    for (const auto& c : cases) {
        const SHardwareSummary r = BuildHardwareSummary(c.s, false);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(r.aRows[i].strCount, c.rows[i][0]) << c.name << " row " << i;
            EXPECT_EQ(r.aRows[i].strPorts, c.rows[i][1]) << c.name << " row " << i;
        }
    }
    EXPECT_EQ(BuildHardwareSummary(cases[3].s, true).aRows[0].strPorts, "BT2, Mld6, 10, 11, 12, 13, 14")
        << "the About dialog names the MH-Z19 sensors after the fine-dust sensors";
}

TEST_F(OptionsModelTest, HardwareSnapshotBoundsCountsByTheirTables) {
    gTVS.nGpsDevices = 9; // more than the five records
    // A negative count gives an empty list instead of being used as a size.
    gTVS.nMeters = -1;
    gTVS.nUSBAdapters = 1;
    gTVS.g_USBAdapters[0].nPort = 1536 + 2;
    // Only the fourth record is filled, so the sensors must be found by going through the whole
    // table and not by reading from its start.
    gTVS.aMhz19Sensors[3] = {1, 17};
    gTVS.nX10Devices = -1;
    const SHardwareSnapshot s = SnapshotHardware();
    EXPECT_EQ(s.anGpsPorts.size(), 5u);
    EXPECT_TRUE(s.anMeters.empty());
    EXPECT_EQ(s.anMhz19, std::vector<int>{17});
    // 1538 - 1536 gives "USB2". The X10 count of -1 adds nothing to this row.
    EXPECT_EQ(BuildHardwareSummary(s, true).aRows[0].strPorts, "USB2, 17");
}

// Meters on COM4, COM5 and COM6; the one on COM4 ended. The count says two meters, which are not
// the first two records: the port list names the running ones, and the search's summary the
// port of the last one.
TEST_F(OptionsModelTest, TheMetersListedAreTheRunningOnesAfterOneEnded) {
    const int states[] = {EDL_RECORD_ENDED, EDL_RECORD_RUNNING, EDL_RECORD_RUNNING};
    for (int r = 0; r < 3; ++r) {
        gTVS.g_EDLMeters[r].nPort = 4 + r;
        gTVS.g_EDLMeters[r].nRecordState = states[r];
    }
    // Taking the first two records would give ports 4 and 5; the record state has to decide.
    gTVS.nMeters = 2;
    EXPECT_EQ(SnapshotHardware().anMeters, (std::vector<int>{5, 6}));
    EXPECT_EQ(ReadSearchCounts().nMeterPort, 6);
}

TEST_F(OptionsModelTest, NoticesScroll) {
    CNoticesScroll s;
    s.SetClientHeight(100); // text 300, maximum (300 - 100) / 5 = 40
    EXPECT_EQ(s.Maximum(), 40);
    EXPECT_EQ(s.Scroll(SCROLL_LINE_UP), 0) << "already at the top";
    // Scroll returns the distance moved, not the new position, so the checks below depend on the
    // position left by the one before.
    EXPECT_EQ(s.Scroll(SCROLL_LINE_DOWN), 1);
    // From position 1 only 39 steps remain to the maximum of 40.
    EXPECT_EQ(s.Scroll(SCROLL_PAGE_DOWN), 39) << "clamped at the maximum";
    EXPECT_EQ(s.Scroll(SCROLL_THUMB_TRACK, 100), 0) << "thumb beyond the end stops there";
    EXPECT_EQ(s.Scroll(SCROLL_TOP), -40);
    EXPECT_EQ(s.Scroll(SCROLL_THUMB_TRACK, 100), 40);
    // One wheel notch of 120 moves one line up, from 40 to 39.
    EXPECT_EQ(s.Wheel(120), -1);
    // An unknown scroll code leaves the position alone.
    EXPECT_EQ(s.Scroll(99), 0);

    CNoticesScroll flat;
    flat.SetClientHeight(0);
    // The formula would give (300 - 0) / 5 = 60 here; a height of 0 is handled apart, so that a
    // window without room cannot scroll.
    EXPECT_EQ(flat.Maximum(), 0);
    EXPECT_EQ(flat.Scroll(SCROLL_PAGE_DOWN), 0) << "no room: a page down does not move";
}

} // namespace
