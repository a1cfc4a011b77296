#include "core/help/WinHelp.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/foundation/Clock.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/StringTable.h"
#include "core/foundation/UiBridge.h"
#include "core/log/DebugOut.h"
#include "core/logfiles/Log.h"
#include "core/platform/Paths.h"
#include "core/system/KeyState.h"
#include "core/update/UpdateCheck.h"
#include "sim/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// Collects what would run on the UI thread; Run() plays it there.
class CQueueBridge : public IUiBridge {
public:
    void Post(std::function<void()> fn) override { queue.push_back(std::move(fn)); }
    // The functions run in the order they were posted. They must not post again from here, because
    // adding to the vector could move it while the loop walks it.
    void Run() {
        for (auto& fn : queue)
            fn();
        queue.clear();
    }
    std::vector<std::function<void()>> queue;
};

class CRecordingSink : public IDeviceAlertSink {
public:
    bool IsMainWindowVisible() override { return visible; }
    void ShowAlert(int stringId, int icon, int seconds, int extra) override {
        // A call becomes one line of text, "show", string id, icon, seconds and extra, so that a
        // whole sequence can be compared at once.
        calls.push_back("show " + std::to_string(stringId) + " " + std::to_string(icon) + " " +
                        std::to_string(seconds) + " " + std::to_string(extra));
        // Id 0 has no text to look up, so only the call itself is recorded.
        if (stringId)
            texts.push_back(Str(stringId));
    }
    void HideAlert(int extra) override { calls.push_back("hide " + std::to_string(extra)); }
    void PlaySound(const std::string& alias) override { calls.push_back("sound " + alias); }
    bool visible = true;
    std::vector<std::string> calls, texts;
};

class CFakeOpener : public IDocumentOpener {
public:
    bool HasHandler(const std::string&) override { return true; }
    bool OpenDocument(const std::string& target) override {
        opened.push_back(target);
        return true;
    }
    std::vector<std::string> opened;
};

class WinHelpTest : public testing::Test {
protected:
    void SetUp() override {
        // The resets come first; the registrations and the data path set below would otherwise be
        // at risk of being wiped again.
        ResetGlobalState();
        ResetHelpState();
        SetUiBridge(&m_bridge);
        SetDeviceAlertSink(&m_sink);
        SetDocumentOpener(&m_opener);
        SetDebugSink([this](const std::string& t) { m_traces.push_back(t); });
        m_helpFolder = std::make_unique<tlntest::CTempDir>("tln-winhelp");
        m_help = m_helpFolder->Path();
        // Device events write event-log entries: into the test's folder, not the working one.
        std::snprintf(gTVS.szData_Path_buffer, sizeof gTVS.szData_Path_buffer, "%s/", m_help.c_str());
    }
    void TearDown() override {
        // The temporary folder is removed with the fixture, so the data path is cleared before it
        // can point to a folder that is gone.
        gTVS.szData_Path_buffer[0] = '\0';
        SetUiBridge(nullptr);
        SetDeviceAlertSink(nullptr);
        SetDocumentOpener(nullptr);
        SetDebugSink(nullptr);
    }
    // Creates index.htm and a page for each given topic, then points the program at the index. A
    // topic left out of the list is one without a page of its own.
    void InstallHelp(int mode, std::initializer_list<int> topicPages) {
        std::ofstream(m_help / "index.htm") << "<html></html>";
        for (int t : topicPages)
            std::ofstream(m_help / (std::to_string(t) + ".htm")) << "<html></html>";
        std::strncpy(gTVS.szHelpFile, (m_help / "index.htm").c_str(), sizeof gTVS.szHelpFile - 1);
        gTVS.nHelpMode = mode;
    }
    std::string Url(const char* page) const { return "file://" + (m_help / page).string(); }

    CQueueBridge m_bridge;
    CRecordingSink m_sink;
    CFakeOpener m_opener;
    CManualClock m_clock{0, 1000000};
    // Declared after m_clock because it refers to it: members are destroyed in reverse order, so
    // the scope ends while the clock still exists.
    CProgramClockScope m_clockScope{m_clock}; // the help repeat rule reads its monotonic count
    std::vector<std::string> m_traces;
    std::unique_ptr<tlntest::CTempDir> m_helpFolder; // the test's own, removed when it ends
    fs::path m_help;
};

TEST_F(WinHelpTest, DeviceLostShowsBalloonAndBackPlaysSoundAndHidesIt) {
    // Command 0 reports a return and 1 or 2 a loss. A loss shows one balloon, with icon 2 for 15
    // seconds; a return hides it and plays a sound first where the table row asks for one. The
    // extra value is passed on unchanged, negative ones included.
    struct Case {
        int code, command, extra, result;
        std::vector<std::string> calls;
    } cases[] = {
        {0xF110, 2, 3, 1, {"show 20910 2 15 3"}},
        {0xF110, 0, 3, 1, {"sound DeviceConnect", "hide 3"}},
        {0xF141, 2, -2, 1, {"show 22555 2 15 -2"}},
        {0xF141, 0, -2, 1, {"hide -2"}}, // comes back without a sound
        {0xF190, 0, 1, 1, {"sound DeviceConnect", "hide 1"}},
        {0xF196, 1, 7, 1, {"show 20960 2 15 7"}},
        {0xF101, 0, 0, 1, {"hide 0"}},            // a return of any device code removes the balloon
        {0xF101, 2, 0, 0, {}},                    // not in the table: a help request (no help file here)
        {0xF197, 2, 9, 1, {"show 20918 2 15 9"}}, // a fine-dust sensor
        {0xF197, 0, 9, 1, {"hide 9"}},
        {0x9908, 2, 0, 0, {}},
    };
    for (const Case& c : cases) {
        m_sink.calls.clear();
        // The result is known before the UI thread has done anything: it says that the call was
        // accepted, not that a balloon was seen.
        EXPECT_EQ(MyWinHelp(c.code, c.command, c.extra), c.result) << std::hex << c.code;
        EXPECT_TRUE(m_sink.calls.empty()) << "nothing runs before the UI thread takes it";
        m_bridge.Run();
        EXPECT_EQ(m_sink.calls, c.calls) << std::hex << c.code << " " << c.command;
    }
    EXPECT_EQ(m_sink.texts.front(), "Die Verbindung zum TarvelinNet-\nAdapter ist unterbrochen");
}

TEST_F(WinHelpTest, EveryTableRowHasItsTextAndOtherSubsystemsAddRows) {
    // Walks the whole code range rather than a list, so a row added later without a text in the
    // string table is caught as well.
    for (int code = 0xF100; code <= 0xF1FF; ++code) {
        if (const SDeviceEvent* e = FindDeviceEvent(code)) {
            EXPECT_TRUE(HasStr(e->nStringId)) << std::hex << code;
        }
    }
    EXPECT_EQ(FindDeviceEvent(0xF150), nullptr); // rows added below stay for the process: codes no other test uses
    // The last argument decides about the sound on return: 0xF150 plays one before hiding, 0x9907
    // only hides. HELP_NONE cannot be given a row.
    ASSERT_EQ(AddDeviceEvent(0xF150, 20960, true), 1);
    ASSERT_EQ(AddDeviceEvent(0x9907, 20960, false), 1);
    EXPECT_EQ(AddDeviceEvent(HELP_NONE, 20960, false), 0);
    EXPECT_EQ(MyWinHelp(0xF150, 2, 4), 1);
    EXPECT_EQ(MyWinHelp(0xF150, 0, 4), 1);
    EXPECT_EQ(MyWinHelp(0x9907, 0, 0), 1);
    m_bridge.Run();
    EXPECT_EQ(m_sink.calls, (std::vector<std::string>{"show 20960 2 15 4", "sound DeviceConnect", "hide 4", "hide 0"}));
}

TEST_F(WinHelpTest, NothingWithoutAVisibleMainWindow) {
    // Help is installed so that the refusals below are due to the window and not to a missing
    // file.
    InstallHelp(2, {});
    m_sink.visible = false;
    EXPECT_EQ(MyWinHelp(0xF110, 2, 3), 0);
    EXPECT_EQ(MyWinHelp(0, HELP_FINDER, 0), 0);
    SetDeviceAlertSink(nullptr); // service mode: no window at all
    EXPECT_EQ(MyWinHelp(0xF110, 2, 3), 0);
    // Running the queue proves that nothing was posted; without this step the empty lists would
    // say little.
    m_bridge.Run();
    EXPECT_TRUE(m_sink.calls.empty());
    EXPECT_TRUE(m_opener.opened.empty());
}

// A service has no balloon: the loss of a device and its return are in the event log, once per
// loss, whether a window shows them or not.
TEST_F(WinHelpTest, LostAndBackDevicesAreLoggedOncePerLoss) {
    m_clock.Set(1'781'000'000); // June 2026
    // With no sink the alerts themselves are refused, which leaves the log entries as the only
    // effect.
    SetDeviceAlertSink(nullptr);
    const struct {
        int code, command, extra;
    } calls[] = {
        {0xF130, 0, 4}, // a return without a loss: a good poll, no entry
        {0xF130, 2, 4}, {0xF130, 2, 4}, {0xF130, 0, 4}, {0xF130, 0, 4}, // one loss, one return
        {0xF183, 1, 7}, {0xF183, 2, 8},                                 // two meters' adapters, told apart by port
        {0xF183, 0, 7}, {0xF111, 2, 0}, {0xF131, 2, 0}, // a newer version, an SMS not sent: no connection
        {0xF110, 2, 3}, {0xF120, 2, 5},                 // the 1-Wire adapters write their own entries
        {0x9908, 2, 0},                                 // help
    };
    for (const auto& c : calls)
        MyWinHelp(c.code, c.command, c.extra);
    const std::string log = tlntest::ReadFile(CLog::LogFileName(m_clock.Now()));
    auto entries = [&](const std::string& label, const std::string& text, int number) {
        // Matches a complete entry with its tabs, brackets and line end, so port 7 cannot be
        // mistaken for 8 or for a longer number.
        const std::string entry = "\t" + label + "\t[" + text + "]\t[" + std::to_string(number) + "]\r\n";
        int n = 0;
        for (auto at = log.find(entry); at != std::string::npos; at = log.find(entry, at + entry.size()))
            ++n;
        return n;
    };
    EXPECT_EQ(entries("Device lost.........", "Die Verbindung zum Handy/GSM-Gerät ist unterbrochen", 4), 1) << log;
    EXPECT_EQ(entries("Device back.........", "Die Verbindung zum Handy/GSM-Gerät besteht wieder", 4), 1) << log;
    EXPECT_LT(log.find("Device lost"), log.find("Device back"));
    EXPECT_EQ(entries("Device lost.........", "Die Verbindung zum EDL-Adapter ist unterbrochen", 7), 1) << log;
    EXPECT_EQ(entries("Device lost.........", "Die Verbindung zum EDL-Adapter ist unterbrochen", 8), 1) << log;
    EXPECT_EQ(entries("Device back.........", "Die Verbindung zum EDL-Adapter besteht wieder", 7), 1) << log;
    auto count = [&](const std::string& text) {
        int n = 0;
        for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++n;
        return n;
    };
    // The totals catch entries the exact matches above would miss: one loss for port 4 and one
    // each for 7 and 8 make 3, and the returns of 4 and 7 make 2.
    EXPECT_EQ(count("Device lost"), 3) << log;
    EXPECT_EQ(count("Device back"), 2) << log;
}

TEST_F(WinHelpTest, DeviceThreadsQueueToTheUiThread) {
    std::thread device([] {
        for (int i = 0; i < 100; ++i)
            MyWinHelp(0xF120, i % 2 ? 0 : 2, 5);
    });
    device.join();
    EXPECT_TRUE(m_sink.calls.empty());
    m_bridge.Run();
    // The 50 losses give one call each, the 50 returns two, a sound and a hide: 50 + 100 = 150.
    EXPECT_EQ(m_sink.calls.size(), 150u);
}

TEST(WinHelpIds, HelpIdRangesMapToTopics) {
    // The samples sit mostly at the edges of ranges. From 13000 to 26077 and from 65535 to 98318
    // the topic is the id plus 20000, so 26077 becomes 46077 while 26078 stays. Inside the second
    // range 81535 to 82535 is an exception with the single topic 42070.
    const std::pair<int, int> cases[] = {
        {25000, 45000},   {12000, 12000}, {12999, 12999},         {13000, 33000},
        {26077, 46077},   {26078, 26078}, {65534, 65534},         {65535, 85535},
        {98318, 118318},  {98319, 98319}, {81535, 42070},         {82535, 42070},
        {82536, 102536},  {0, 0},         {HELP_NONE, HELP_NONE}, {HELP_UPDATE_PAGE, HELP_UPDATE_PAGE},
        {0xF110, 0xF110},
    };
    for (const auto& [code, topic] : cases)
        EXPECT_EQ(MapHelpId(code), topic) << code;

    // Types 222, 235 and 236 map to 38656 plus the type, for example 38656 + 222 = 38878. Types 9
    // and 129 share one page, 40 and 0 fall to the general device page, and 192 has none.
    const std::pair<int, int> kinds[] = {{9, 39180},   {129, 39180},     {222, 38878}, {235, 38891},
                                         {236, 38892}, {192, HELP_NONE}, {40, 61552},  {0, 61552}};
    for (const auto& [type, topic] : kinds)
        EXPECT_EQ(GetHelpIDForKind("10.1234567890AB", type), topic) << type;
    // The two arguments differ only in the top bit; with it the device page is given, without it
    // no topic.
    EXPECT_EQ(GetHelpID(0x80000001u), 61552);
    EXPECT_EQ(GetHelpID(0x1u), HELP_NONE);
}

TEST_F(WinHelpTest, HelpOpensTopicPagesAndClosesAfterSixtySeconds) {
    InstallHelp(2, {45000});
    EXPECT_EQ(MyWinHelp(25000, 2, 0), 1) << "help id 25000 opens topic 45000";
    EXPECT_EQ(MyWinHelp(25000, 2, 0), 0) << "the same topic again does not reopen";
    m_clock.AdvanceMs(30000);
    EXPECT_EQ(MyWinHelp(25000, 0, 0), 0) << "within 60 s nothing closes";
    // Together with the first step this makes 61 seconds since the page was opened, just past the
    // limit.
    m_clock.AdvanceMs(31000);
    EXPECT_EQ(MyWinHelp(25000, 0, 0), 1) << "after 60 s command 0 closes";
    EXPECT_EQ(MyWinHelp(25000, 2, 0), 1) << "closed help opens again";
    EXPECT_EQ(MyWinHelp(12000, HELP_CONTEXT, 0), 1) << "a topic without a page opens the contents";
    EXPECT_EQ(MyWinHelp(12000, HELP_CONTEXT, 0), 1) << "command 1 always opens";
    EXPECT_EQ(MyWinHelp(0, 0, 0), 1) << "code 0 is the contents";
    EXPECT_EQ(MyWinHelp(HELP_NONE, 2, 0), 0);
    // Five of the calls opened something. The refused repeat and the two calls with command 0 for
    // topic 25000 leave no entry.
    EXPECT_EQ(m_opener.opened, (std::vector<std::string>{Url("45000.htm"), Url("45000.htm"), Url("index.htm"),
                                                         Url("index.htm"), Url("index.htm")}));
}

TEST_F(WinHelpTest, ShiftAsksForOnlineHelpAndModeThreeNeedsTheOption) {
    InstallHelp(2, {45000});
    // The query replaces the real keyboard and reports SHIFT alone as held. It is removed right
    // after the call so that the next one sees no key.
    SetModifierKeyQuery([](int vk) { return vk == MODKEY_SHIFT; });
    EXPECT_EQ(MyWinHelp(25000, 2, 0), 1);
    SetModifierKeyQuery(nullptr);
    // Waits for the online request to finish, so that a page opened late would still be seen by
    // the check below.
    WaitForUpdateChecks();
    EXPECT_TRUE(m_opener.opened.empty()) << "no local page with SHIFT held";

    InstallHelp(3, {45000});
    // Forgets the topic opened above. The 0 that follows then comes from the missing option and
    // not from the rule against opening the same topic twice.
    ResetHelpState();
    EXPECT_EQ(MyWinHelp(25000, 2, 0), 0) << "online help is not known to be there";
    ResetHelpState();
    SetOption(OPT_ONLINE_HELP);
    EXPECT_EQ(MyWinHelp(25000, 2, 0), 1);
    WaitForUpdateChecks();
    EXPECT_TRUE(m_opener.opened.empty());
}

TEST_F(WinHelpTest, MissingHelpFileOnlyTraces) {
    InstallHelp(2, {});
    fs::remove(m_help / "index.htm");
    EXPECT_EQ(MyWinHelp(25000, 2, 0), 0);
    EXPECT_TRUE(m_opener.opened.empty());
    // The trace names the mapped topic 45000, not the requested id 25000, so the mapping takes
    // place before the file is looked for.
    EXPECT_NE(
        std::find(m_traces.begin(), m_traces.end(), "45000: No HelpFile " + (m_help / "index.htm").string() + "\n"),
        m_traces.end());
    gTVS.nHelpMode = -1;
    // This writes index.htm again, so the file is present and the mode alone prevents the opening.
    InstallHelp(-1, {});
    EXPECT_EQ(MyWinHelp(25000, 2, 0), 0) << "no help mode: nothing opens";
    EXPECT_TRUE(m_opener.opened.empty());
}

TEST_F(WinHelpTest, UpdatePageOpensWithoutHelpFile) {
    SOnlineAddresses addresses;
    addresses.strSupport = "https://127.0.0.1/download";
    // No help is installed in this test: the page address comes from these settings, and the call
    // also fills in the version text with "_A" appended. Setting them back to empty serves the
    // last check and later tests.
    SetOnlineAddresses(addresses);
    EXPECT_EQ(MyWinHelp(HELP_UPDATE_PAGE, 2, 0), 1);
    EXPECT_EQ(m_opener.opened, std::vector<std::string>{"https://127.0.0.1/download"});
    EXPECT_STREQ(gTVS.szVersionText, (GetProgramFileVersion() + "_A").c_str());
    SetOnlineAddresses({});
    EXPECT_EQ(MyWinHelp(HELP_UPDATE_PAGE, 2, 0), 0) << "no page configured";
}

TEST(WinHelpPages, ShippedPagesLinkToPagesThatExist) {
    const fs::path dir = fs::path(TLN_SOURCE_DIR) / "data" / "help" / "de";
    // Stops the test here if the folder is missing, since the directory iterator below would
    // throw.
    ASSERT_TRUE(fs::is_regular_file(dir / "index.htm"));
    // The topics the program asks for most: devices (61552), 1-Wire adapters, options.
    for (int topic : {GetHelpIDForKind("", 40), GetHelpIDForKind("", 9), MapHelpId(81535)})
        EXPECT_TRUE(fs::is_regular_file(dir / (std::to_string(topic) + ".htm"))) << topic;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string page = tlntest::ReadFile(e.path());
        // The raw string needs its own delimiter because the pattern itself contains a bracket
        // followed by a quote. The expression is a named object since the iterators keep a pointer
        // to it.
        const std::regex href(R"re(href="([^"]+)")re");
        // The whole href value is taken as a file name in this folder, so a page with an anchor or
        // a web address in a link fails the test.
        for (auto it = std::sregex_iterator(page.begin(), page.end(), href); it != std::sregex_iterator(); ++it)
            EXPECT_TRUE(fs::is_regular_file(dir / (*it)[1].str())) << e.path() << " -> " << (*it)[1];
    }
}

} // namespace
