// `tarvelinnet --import-settings FILE.reg` as a user runs it: README's COM-map example, saved
// as a file, imports as written; a file that is refused changes nothing, names its reason on
// standard error and in the event log, and ends with a code other than 0.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "DesktopSupport.h"
#include "core/settings/SettingsStore.h"
#include "sim/TestSupport.h"

namespace fs = std::filesystem;
using namespace tlntest;

namespace {

const std::string kComMap = "Software\\Brivantel\\TarvelinNet\\1.00\\Application\\ComMap";

// The code block of README.md that follows the line starting with `lead` ("" when none).
std::string ReadmeBlockAfter(const std::string& lead) {
    std::ifstream in(std::string(TLN_SOURCE_DIR) + "/README.md");
    std::string line, block;
    bool found = false, inside = false;
    while (std::getline(in, line)) {
        if (!found) {
            found = line.rfind(lead, 0) == 0;
        } else if (line.rfind("```", 0) == 0) {
            if (inside)
                return block;
            inside = true;
        } else if (inside) {
            block += line + "\n";
        }
    }
    return {};
}

// The program with the argument vector, in a home of its own; its exit code and stderr.
SProgramRun RunProgram(const std::string& home, std::vector<std::string> args) {
    std::vector<std::string> env = EnvironmentWithout({"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "NOTIFY_SOCKET"});
    env.push_back("HOME=" + home);
    return RunToEnd(TLN_APP_PATH, std::move(args), env);
}

std::optional<std::string> StoredValue(const std::string& home, const std::string& key, const std::string& name) {
    auto store = OpenSqliteSettingsStore(home + "/.config/Brivantel/TarvelinNet/settings.db");
    return store ? store->GetValue(key, name) : std::nullopt;
}

std::string EventLog(const std::string& home) {
    std::string all;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(home + "/.local/share/Tarvelin_net/Protocol", ec))
        if (e.path().filename().string().find("_Tarvelinlog.txt") != std::string::npos)
            all += ReadFile(e.path());
    return all;
}

// An import is no run of the program (one may run meanwhile): the event log gets its one entry
// and no start-up block or end entries that would read like a restart.
void ExpectTheImportsEntryAlone(const std::string& log) {
    std::size_t lines = 0;
    for (char ch : log)
        lines += ch == '\n' ? 1 : 0;
    EXPECT_EQ(lines, 1u) << log;
    for (const char* run : {"Program started", "Program terminated", "UserName"})
        EXPECT_EQ(log.find(run), std::string::npos) << run << "\n" << log;
}

TEST(SettingsImport, TheReadmeExampleImportsAsWritten) {
    const std::string example = ReadmeBlockAfter("and the settings, saved as a file");
    ASSERT_EQ(example.rfind("REGEDIT4\n", 0), 0u) << "a whole file:\n" << example;
    CTempDir dir("tln-import");
    const std::string home = dir.Path() + "/home";
    fs::create_directories(home);
    const std::string file = dir.Path() + "/com20.reg";
    WriteFile(file, example);

    const SProgramRun run = RunProgram(home, {"tarvelinnet", "--import-settings", file});
    EXPECT_EQ(run.code, 0) << run.output;
    EXPECT_NE(run.output.find("4 settings imported from " + file), std::string::npos) << run.output;
    EXPECT_EQ(StoredValue(home, kComMap, "COM20"), "/dev/ttyNET0");
    EXPECT_EQ(StoredValue(home, kComMap + "\\COM20", "Vendor"), "0403");
    EXPECT_EQ(StoredValue(home, kComMap + "\\COM20", "Product"), "6001");
    EXPECT_EQ(StoredValue(home, kComMap + "\\COM20", "Serial"), "FTNET001");
    const std::string log = EventLog(home);
    EXPECT_NE(log.find("Settings import.....\t[" + file + "]\t[4]"), std::string::npos) << log;
    ExpectTheImportsEntryAlone(log);
}

// All or nothing: a refused file leaves the settings as they were.
TEST(SettingsImport, ARefusedFileChangesNothingAndSaysWhy) {
    const std::string example = ReadmeBlockAfter("and the settings, saved as a file");
    ASSERT_FALSE(example.empty());
    const std::string withoutHeader = example.substr(example.find('\n') + 1);
    const struct {
        const char* name;
        std::string text;
        bool write; // false: there is no file
        const char* reason;
    } cases[] = {
        {"the example without its first line", withoutHeader, true, "not a REGEDIT4 file"},
        {"good keys, then a binary value", example + "\"Blob\"=hex:01,02\n", true,
         "only text and number values are supported"},
        {"a value deletion", example + "\"COM20\"=-\n", true, "value deletion is not supported"},
        {"no such file", "", false, "cannot read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CTempDir dir("tln-import");
        const std::string home = dir.Path() + "/home";
        fs::create_directories(home);
        {
            auto store = OpenSqliteSettingsStore(home + "/.config/Brivantel/TarvelinNet/settings.db");
            ASSERT_TRUE(store);
            ASSERT_TRUE(store->SetValue(kComMap, "COM20", "/dev/ttyUSB7"));
        }
        const std::string file = dir.Path() + "/settings.reg";
        if (c.write)
            WriteFile(file, c.text);

        const SProgramRun run = RunProgram(home, {"tarvelinnet", "--import-settings", file});
        EXPECT_NE(run.code, 0) << run.output;
        EXPECT_NE(run.output.find("settings import of " + file + " refused: "), std::string::npos) << run.output;
        EXPECT_NE(run.output.find(c.reason), std::string::npos) << run.output;
        EXPECT_EQ(StoredValue(home, kComMap, "COM20"), "/dev/ttyUSB7");
        EXPECT_EQ(StoredValue(home, kComMap + "\\COM20", "Vendor"), std::nullopt);
        const std::string log = EventLog(home);
        EXPECT_NE(log.find("[ERR]"), std::string::npos) << log;
        EXPECT_NE(log.find(std::string("Settings import.....\t[") + file + " refused: "), std::string::npos) << log;
        EXPECT_NE(log.find(c.reason), std::string::npos) << log;
        ExpectTheImportsEntryAlone(log);
    }
}

TEST(SettingsImport, TheFileArgumentIsNeeded) {
    CTempDir dir("tln-import");
    const SProgramRun run = RunProgram(dir.Path(), {"tarvelinnet", "--import-settings"});
    EXPECT_NE(run.code, 0);
    EXPECT_NE(run.output.find("--import-settings needs the file"), std::string::npos) << run.output;
}

} // namespace
