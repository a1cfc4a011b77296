/*
 * Covers the choice of the web server's port and the service hooks that let the grid report and
 * restart that server. The port test works on global state and an in-memory settings store, while
 * the service test runs a real loopback server from the shared web fixture.
 */
#include <gtest/gtest.h>

#include "WebTestSupport.h"
#include "core/codes/Categories.h"
#include "core/settings/Registry.h"
#include "core/settings/SettingsStore.h"
#include "grid/GridLiveServices.h"
#include "web/server/WebServerSetup.h"

namespace {

TEST(WebServerPort, SecondInstanceThenSettingThenDefault) {
    ResetGlobalState();
    SetSettingsStore(CreateMemorySettingsStore());
    EXPECT_EQ(ConfiguredWebServerPort(), 80);
    SetRegIntValue(CAT_WEBSERVER, "TLN-PORT", nullptr, 8090);
    EXPECT_EQ(ConfiguredWebServerPort(), 8090);
    // The flag outranks the stored setting: 8090 is still in the store, yet 8082 is returned.
    gTVS.bOtherInstance = 1;
    EXPECT_EQ(ConfiguredWebServerPort(), 8082);
    SetSettingsStore(nullptr);
}

class WebServerSetupTest : public webtest::CWebFixture {};

TEST_F(WebServerSetupTest, ServicesReportThePortAndRestartOnAnother) {
    tlntest::WriteFile(dir.File("Protocol/a.txt"), "A");
    CHTTPServer http;
    SGridLiveServices services;
    InstallWebServerServices(http, services);
    EXPECT_EQ(services.WebServerPort(), 0);
    ASSERT_TRUE(services.RestartWebServer(0, 1000));
    const int first = services.WebServerPort();
    EXPECT_GT(first, 0);
    EXPECT_EQ(webtest::BodyOf(webtest::Get(first, "/a.txt")), "A");
    ASSERT_TRUE(services.RestartWebServer(0, 1000)); // stops the running one first
    EXPECT_GT(services.WebServerPort(), 0);
    EXPECT_EQ(webtest::BodyOf(webtest::Get(services.WebServerPort(), "/a.txt")), "A");
}

} // namespace
