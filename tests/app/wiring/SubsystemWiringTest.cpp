// The modem hooks the program installs: a command SMS is refused without a ring-back call and
// logged without its text (it may carry the access code), the status SMS request reaches the
// live grid as F11, and the modem's run and ready flags are cleared at the end.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "app/SubsystemWiring.h"
#include "core/codes/WindowMessages.h"
#include "core/foundation/Clock.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/UiBridge.h"
#include "core/logfiles/Log.h"
#include "grid/GridLiveServices.h"
#include "grid/GridServices.h"
#include "sim/TestSupport.h"
#include "web/server/HttpServer.h"

namespace fs = std::filesystem;

namespace {

class CRecordingRouter : public IUiMessageRouter {
public:
    struct SMessage {
        EUiReceiver receiver;
        std::uint32_t message;
    };
    void Deliver(EUiReceiver receiver, std::uint32_t message, std::int32_t, std::int32_t) override {
        messages.push_back({receiver, message});
    }
    std::vector<SMessage> messages;
};

class SubsystemWiringTest : public testing::Test {
protected:
    SubsystemWiringTest() {
        ResetGlobalState();
        fs::create_directories(m_dir.Path());
        std::snprintf(gTVS.szData_Path_buffer, sizeof gTVS.szData_Path_buffer, "%s/", m_dir.Path().c_str());
        m_clock.Set(tlntest::UtcTime(2026, 12, 14, 12, 0, 0));
    }
    ~SubsystemWiringTest() override { ResetGlobalState(); }

    std::string EventLog() const {
        const fs::path file = CLog::LogFileName(m_clock.Now());
        return fs::exists(file) ? tlntest::ReadFile(file) : std::string();
    }

    tlntest::CTempDir m_dir{"tln-wiring"};
    CManualClock m_clock;
    CProgramClockScope m_clockScope{m_clock};
};

TEST_F(SubsystemWiringTest, CommandSmsIsRefusedAndLoggedWithoutItsText) {
    const SGsmHooks hooks = ProgramGsmHooks();
    ASSERT_TRUE(hooks.runCommandSms);
    // Non-zero: the driver places no ring-back call.
    EXPECT_NE(hooks.runCommandSms("+491701234567", "4711 Set Pumpe=1"), 0);
    const std::string log = EventLog();
    EXPECT_NE(log.find("+491701234567"), std::string::npos) << log;
    EXPECT_EQ(log.find("4711"), std::string::npos) << log;
    EXPECT_EQ(log.find("Pumpe"), std::string::npos) << log;
}

TEST_F(SubsystemWiringTest, StatusSmsRequestReachesTheLiveGridAsF11) {
    CRecordingRouter router;
    SetUiMessageRouter(&router);
    ProgramGsmHooks().statusSmsToCaller(); // without a bridge the message is delivered at once
    SetUiMessageRouter(nullptr);
    ASSERT_EQ(router.messages.size(), 1u);
    EXPECT_EQ(router.messages[0].receiver, EUiReceiver::MainGrid);
    EXPECT_EQ(router.messages[0].message, static_cast<std::uint32_t>(EKeyCommand::F11));
}

TEST_F(SubsystemWiringTest, ModemFlagsClearedAndHooksFilledForTheFrame) {
    gTVS.GSM_Info.bRun = 1;
    gTVS.GSM_Info.bReady = 1;
    SUiHooks hooks;
    InstallDeviceHooks(hooks);
    ASSERT_TRUE(hooks.clearModemRunFlag);
    EXPECT_TRUE(hooks.gsmExit);
    EXPECT_TRUE(hooks.stopNmeaThreads);
    hooks.clearModemRunFlag();
    EXPECT_EQ(gTVS.GSM_Info.bRun, 0);
    EXPECT_EQ(gTVS.GSM_Info.bReady, 0);
    // No receiver, sensor or station thread ran: joining them ends at once.
    EXPECT_TRUE(hooks.stopNmeaThreads());
}

TEST_F(SubsystemWiringTest, LiveValueServicesAreInstalledAndTakenBack) {
    CHTTPServer server;
    InstallSubsystemServices(server);
    const auto parse = GridLiveServices().ParseTimerText;
    ASSERT_TRUE(parse);
    // The tree's default texts of a weekly timer parse in the program's language.
    EXPECT_DOUBLE_EQ(parse(0xA1, "Mo, 00:00"), 0.0);
    EXPECT_NEAR(parse(0xA1, "So, 23:59"), 6.999, 0.001);
    EXPECT_TRUE(GridLiveServices().ResetItemValues);
    EXPECT_TRUE(GridServices().SaveItemCell);
    EXPECT_TRUE(GridServices().RescaleColumn);
    ReleaseSubsystemServices();
    EXPECT_FALSE(GridLiveServices().ParseTimerText);
    EXPECT_FALSE(GridServices().SaveItemCell);
}

} // namespace
