/*
 * Checks the system queries mostly on made-up input: fixture texts, a lambda in place of the
 * environment, a small PCI tree, a fake desktop and sockets the test opens itself. Calls on the
 * running machine are compared only as far as their result can be predicted, such as available
 * memory not exceeding the total. What a test changes outside itself it also undoes, be it the
 * registered desktop, the PCI folder or a socket file. Folder and socket names carry the process
 * id, which keeps parallel runs apart.
 */
#include "core/system/SysInfo.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "sim/TestSupport.h"

namespace {

std::string Fixture(const std::string& name) {
    return tlntest::ReadFile(std::string(TLN_SOURCE_DIR) + "/tests/fixtures/sysinfo/" + name);
}

TEST(SysInfo, EveryCallerTakesTheModernBranch) {
    // The outputs start at -1, which the checks on build and release reject, so a value left
    // unwritten is noticed. The later call without arguments shows that the pointers are optional.
    int build = -1, release = -1, revision = -1;
    EXPECT_EQ(GetOSClass(&build, &release, &revision), 31);
    EXPECT_GT(build, 2) << "the kernel's major version";
    EXPECT_GE(release, 0);
    EXPECT_EQ(GetOSClass(), OS_CLASS_CURRENT);
}

TEST(SysInfo, EditionTextFromOsReleaseAndKernel) {
    const std::string osRelease = Fixture("os-release.txt");
    // The text joins its parts with underscores and leaves out what is missing. Characters that do
    // not fit are replaced one for one: in "5.10.0 #1 SMP" the space and the # become two
    // underscores, giving 5.10.0__1_SMP. A processor count of 0 or 1 adds nothing.
    struct {
        std::string_view kernel;
        bool is32On64;
        int cpus;
        const char* text;
    } cases[] = {
        {"6.1.0-18-amd64", false, 8, "LINUX_DEBIAN_12_6.1.0-18-amd64_8CPU"},
        {"6.1.0-18-amd64", false, 1, "LINUX_DEBIAN_12_6.1.0-18-amd64"}, // one processor: no count
        {"6.1.0-18-686", true, 2, "LINUX_DEBIAN_12_6.1.0-18-686_64_2CPU"},
        {"5.10.0 #1 SMP", false, 0, "LINUX_DEBIAN_12_5.10.0__1_SMP"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BuildEditionText(osRelease, c.kernel, c.is32On64, c.cpus), c.text);
    EXPECT_EQ(BuildEditionText("", "6.1", false, 1), "LINUX_6.1");
    EXPECT_EQ(BuildEditionText("ID='arch'\nVERSION_ID=\n", "6.9", false, 1), "LINUX_ARCH_6.9");
    EXPECT_EQ(GetWindowsEditionText().rfind("LINUX", 0), 0u);
}

TEST(SysInfo, VersionTexts) {
    // Both words start at 7 so that the expected zero in lo proves a write. hi holds the major
    // version in its upper 16 bits: 1.0 gives 1 * 65536 + 0.
    std::uint32_t hi = 7, lo = 7;
    const std::string product = GetVersionString(0, &hi, &lo);
    EXPECT_EQ(product, "1.0.0");
    EXPECT_EQ(hi, 1u << 16);
    EXPECT_EQ(lo, 0u);
    EXPECT_EQ(GetVersionString(1), "1.0.0.0");
    EXPECT_EQ(GetVersionString(2), "V. 1.0.0.0");
    EXPECT_EQ(GetVersionString(3), "Error");
}

TEST(SysInfo, RemoteSessionFromSshVariables) {
    EXPECT_EQ(IsRemoteSessionIn([](const char*) -> const char* { return nullptr; }), 0);
    EXPECT_EQ(IsRemoteSessionIn([](const char* n) -> const char* {
                  return std::string_view(n) == "SSH_CONNECTION" ? "10.0.0.2 5000 10.0.0.1 22" : nullptr;
              }),
              1);
    EXPECT_EQ(
        IsRemoteSessionIn([](const char* n) -> const char* { return std::string_view(n) == "SSH_TTY" ? "" : nullptr; }),
        0)
        << "an empty variable does not count";
}

TEST(SysInfo, AdministratorAndEmulation) {
    EXPECT_EQ(IsUserAdministrator(), geteuid() == 0 ? 1 : 0);
    EXPECT_EQ(IsWow64(), 0) << "the tests are built for the machine's own word size";
}

TEST(SysInfo, MemoryStatusFromProcTexts) {
    SMemoryStatus s{};
    ASSERT_EQ(ParseMemoryStatus(Fixture("meminfo.txt"), Fixture("self_status.txt"), s), 1);
    EXPECT_EQ(s.dwLength, 64u);
    // The texts count in kB and the record in bytes, hence 1024, with ull because the products
    // exceed 32 bits. The load is the used share: 16318412 - 8159206 = 8159206 kB, exactly half,
    // so 50. The page file figures are memory plus swap.
    EXPECT_EQ(s.ullTotalPhys, 16318412ull * 1024);
    EXPECT_EQ(s.ullAvailPhys, 8159206ull * 1024);
    EXPECT_EQ(s.dwMemoryLoad, 50u);
    EXPECT_EQ(s.ullTotalPageFile, (16318412ull + 2097148) * 1024);
    EXPECT_EQ(s.ullAvailPageFile, (8159206ull + 1048574) * 1024);
    EXPECT_EQ(s.ullTotalVirtual - s.ullAvailVirtual, 823456ull * 1024);

    ASSERT_EQ(ParseMemoryStatus(Fixture("meminfo_old_kernel.txt"), "", s), 1);
    EXPECT_EQ(s.ullAvailPhys, 500000ull * 1024) << "free + cached + buffers without MemAvailable";
    EXPECT_EQ(s.dwMemoryLoad, 50u);

    EXPECT_EQ(ParseMemoryStatus("", "", s), 0);
    EXPECT_EQ(ParseMemoryStatus("MemTotal: 0 kB\n", "", s), 0);

    SMemoryStatus live{};
    ASSERT_EQ(GetMemoryStatus(live), 1);
    EXPECT_GT(live.ullTotalPhys, 0u);
    EXPECT_LE(live.ullAvailPhys, live.ullTotalPhys);
}

TEST(SysInfo, UnreliableTimerChipsetsByPciIds) {
    const auto root = std::filesystem::temp_directory_path() / ("tln_pci_" + std::to_string(getpid()));
    std::filesystem::remove_all(root);
    auto addDevice = [&](const char* slot, const char* vendor, const char* device) {
        std::filesystem::create_directories(root / slot);
        std::ofstream(root / slot / "vendor") << vendor << "\n";
        std::ofstream(root / slot / "device") << device << "\n";
    };
    addDevice("0000:00:00.0", "0x8086", "0x29c0");
    addDevice("0000:00:1f.0", "0x10de", "0x7110");
    // The tree now holds vendor 0x8086 and device 0x7110, but in different slots. Only the third
    // device, which has both ids in one slot, makes the counter unreliable, so the pair must be
    // matched per device.
    EXPECT_EQ(IsPerfCounterReliable(root.string()), 1);
    addDevice("0000:00:07.3", "0x8086", "0x7110");
    EXPECT_EQ(IsPerfCounterReliable(root.string()), 0);
    std::filesystem::remove_all(root);
    EXPECT_EQ(IsPerfCounterReliable(root.string()), 1) << "an unreadable tree counts as reliable";
}

class TwoMonitors : public IDesktop {
public:
    SRect PrimaryWorkArea() override { return {0, 0, 1920, 1040}; }
    SRect WorkAreaNearest(const SRect& rc) override {
        // The left edge alone picks the screen. A rectangle starting at 3300 therefore gets the
        // second screen, which ends at 3200, and does not overlap it.
        return rc.left >= 1920 ? SRect{1920, 0, 3200, 1024} : PrimaryWorkArea();
    }
    bool GetWindowRect(WindowId w, SRect& rc) override {
        if (w != 5)
            return false;
        rc = {10, 20, 30, 40};
        return true;
    }
    bool BringToFront(WindowId w) override {
        raised = w;
        return w == 5;
    }
    WindowId FindTopLevelWindow(const std::string&, const std::string&) override { return 0; }
    bool MoveWindowNoActivate(WindowId, const SRect&) override { return false; }
    WindowId raised = 0;
};

TEST(SysInfo, MonitorGeometryThroughTheDesktop) {
    TwoMonitors desktop;
    SetDesktop(&desktop);
    EXPECT_EQ(IsRectOnMonitor({0, 0, 0, 0}), 1);
    EXPECT_EQ(IsRectOnMonitor({100, 100, 400, 300}), 1);
    EXPECT_EQ(IsRectOnMonitor({2000, 100, 2400, 300}), 1);
    EXPECT_EQ(IsRectOnMonitor({3300, 100, 3600, 300}), 0);
    EXPECT_EQ(IsRectOnMonitor({-500, -400, -100, -10}), 0);
    SRect rc{};
    EXPECT_EQ(GetWindowBounds(5, rc), 1);
    EXPECT_EQ(rc, (SRect{10, 20, 30, 40}));
    EXPECT_EQ(GetWindowBounds(6, rc), 0);
    EXPECT_EQ(BringWindowToFront(5), 1);
    EXPECT_EQ(desktop.raised, 5u);
    EXPECT_EQ(BringWindowToFront(0), 0);
    SRect borders{1, 1, 1, 1};
    GetDwmFrameBorders(5, borders);
    EXPECT_EQ(borders, (SRect{0, 0, 0, 0}));
    // The desktop is a local of this test and must be unregistered before it goes out of scope.
    SetDesktop(nullptr);
}

// A listening Unix-domain socket of a name, in the abstract namespace or as a file.
class LocalServer {
public:
    LocalServer(const std::string& name, bool abstract) {
        m_fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        socklen_t len;
        if (abstract) {
            // An abstract name starts with a zero byte, here the first byte of the zeroed
            // sun_path, and is not terminated. Its length comes from the address length, so that
            // must count exactly the name; trailing zeros would make it another name.
            std::memcpy(addr.sun_path + 1, name.data(), name.size());
            len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        } else {
            m_path = name;
            // bind fails on a path that already exists, so a socket file left by an earlier run is
            // removed first.
            unlink(name.c_str());
            std::memcpy(addr.sun_path, name.c_str(), name.size() + 1);
            len = sizeof addr;
        }
        EXPECT_EQ(bind(m_fd, reinterpret_cast<sockaddr*>(&addr), len), 0);
        EXPECT_EQ(listen(m_fd, 4), 0);
    }
    ~LocalServer() {
        close(m_fd);
        if (!m_path.empty())
            unlink(m_path.c_str());
    }

private:
    int m_fd = -1;
    std::string m_path;
};

TEST(SysInfo, LocalServerNameCheck) {
    const std::string name = "tln-test-" + std::to_string(getpid());
    EXPECT_EQ(IsLocalServerListening(name), 0);
    {
        LocalServer server(name, true);
        EXPECT_EQ(IsLocalServerListening(name), 1);
    }
    // An abstract name disappears when its socket is closed, so nothing needs unlinking here.
    EXPECT_EQ(IsLocalServerListening(name), 0);
    const char* tmp = std::getenv("TMPDIR");
    const std::string file = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + name;
    {
        LocalServer server(file, false);
        EXPECT_EQ(IsLocalServerListening(name), 1) << "a socket file in the temporary folder";
        EXPECT_EQ(IsLocalServerListening(file), 1);
    }
    EXPECT_EQ(IsLocalServerListening(""), 0);
    EXPECT_EQ(IsWMBusEditionRunning(), 0);
}

} // namespace
