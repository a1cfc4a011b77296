// The files of packaging/ as the system reads them: the service's system unit (as install writes
// it and as it is shipped) rated by systemd's own analysis, and the udev rules.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "DesktopSupport.h"
#include "core/service/Service.h"
#include "sim/TestSupport.h"

namespace fs = std::filesystem;
using namespace tlntest;

namespace {

// Every rule of every udev rule file lets the group plugdev and the user at the seat open the
// device, nobody else.
TEST(Packaging, EveryUdevRuleGrantsTheSeatsUser) {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(fs::path(TLN_SOURCE_DIR) / "packaging"))
        if (e.path().extension() == ".rules")
            files.push_back(e.path());
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty());
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        std::ifstream in(file);
        int rules = 0;
        for (std::string line; std::getline(in, line);) {
            if (line.empty() || line[0] == '#')
                continue;
            ++rules;
            for (const char* grant : {"MODE=\"0660\"", "GROUP=\"plugdev\"", "TAG+=\"uaccess\""})
                EXPECT_NE(line.find(grant), std::string::npos) << grant << " missing in: " << line;
        }
        EXPECT_GT(rules, 0);
    }
}

// The rating of "systemd-analyze security --offline=yes" (0 safest, 10 most exposed), or -1.
double ExposureOf(const std::string& unitFile) {
    const std::string out =
        RunAndRead({"systemd-analyze", "security", "--offline=yes", unitFile}, EnvironmentWithout({}));
    const std::string lead = "Overall exposure level for " + fs::path(unitFile).filename().string() + ": ";
    const std::size_t at = out.find(lead);
    return at == std::string::npos ? -1.0 : std::strtod(out.c_str() + at + lead.size(), nullptr);
}

// The system unit carries a sandbox that systemd rates "OK" (4.0 or lower), and systemd knows
// every line of it: the unit install writes (with the data root in the state folder, and with
// one that the settings name elsewhere) and the shipped one.
TEST(Packaging, SystemUnitIsRatedSafeBySystemd) {
    if (!HaveProgram("systemd-analyze"))
        GTEST_SKIP() << "systemd-analyze is not installed";
    CTempDir dir("tln-unit");
    const struct {
        const char* name;
        const char* dataRoot; // nullptr: the shipped unit
    } cases[] = {
        {"written by install", ""},
        {"written by install, data root elsewhere", "/srv/tarvelin data/"},
        {"shipped", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = fs::path(dir.Path()) / std::to_string(&c - cases);
        fs::create_directories(folder);
        const std::string unitFile = (folder / "TLN_SERVICE.service").string();
        if (c.dataRoot) {
            CMyService svc;
            svc.SetSink(nullptr);
            svc.SetCommandRunner([](const std::vector<std::string>&) { return 0; });
            svc.SetUnitTarget(unitFile, true);
            svc.SetProgramPath(TLN_APP_PATH);
            svc.SetDataRoot(c.dataRoot);
            ASSERT_TRUE(svc.InstallService());
            const std::string unit = ReadFile(unitFile);
            EXPECT_EQ(unit.find("ReadWritePaths=") != std::string::npos, *c.dataRoot != '\0') << unit;
        } else {
            fs::copy_file(fs::path(TLN_SOURCE_DIR) / "packaging" / "TLN_SERVICE.service", unitFile);
        }
        const double exposure = ExposureOf(unitFile);
        EXPECT_GE(exposure, 0.0) << "no rating";
        EXPECT_LE(exposure, 4.0);
        const std::string verified =
            RunAndRead({"systemd-analyze", "verify", "--man=no", unitFile}, EnvironmentWithout({}));
        EXPECT_EQ(verified.find("Unknown"), std::string::npos) << verified;
        EXPECT_EQ(verified.find("ignoring"), std::string::npos) << verified;
    }
}

} // namespace
