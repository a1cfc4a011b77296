// Real 1-Wire programs from the distribution drive the simulated DS2480B on a pseudo-terminal:
// the server lists the simulated ROMs and reads the thermometer, and the stand-alone reader finds
// the ROMs and prints the temperature. They prove the simulator speaks the chip's protocol. Each
// program runs with an argument vector and a time limit, and is killed and reaped after it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "sim/PtyDevice.h"
#include "sim/ServerPort.h"
#include "sim/SimDS2480B.h"
#include "sim/SimOwBus.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

bool Installed(const char* path) {
    return access(path, X_OK) == 0;
}

// A started program whose standard output and error go to one pipe. It is killed and reaped when
// the object goes, if it has not ended before. A program that opens the serial line gets the
// flush shim preloaded (see PtyFlush.c).
class CPeer {
public:
    explicit CPeer(std::vector<std::string> args, bool opensLine = false) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            if (std::string_view(*e).substr(0, 11) != "LD_PRELOAD=")
                env.emplace_back(*e);
        if (opensLine)
            env.emplace_back("LD_PRELOAD=" TLN_PTY_FLUSH_LIB);
        std::vector<char*> envp;
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        m_out = fds[0];
    }
    ~CPeer() {
        Stop();
        if (m_out >= 0)
            close(m_out);
    }
    CPeer(const CPeer&) = delete;
    CPeer& operator=(const CPeer&) = delete;

    bool Started() const { return m_pid > 0; }

    // Collects the output until the program ends or the time runs out (then it is killed).
    // The exit code, or -1 when it had to be killed.
    int Finish(std::chrono::seconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (m_out >= 0 && std::chrono::steady_clock::now() < end) {
            pollfd p{m_out, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            char buf[512];
            const ssize_t n = read(m_out, buf, sizeof buf);
            if (n <= 0)
                break;
            m_output.append(buf, static_cast<std::size_t>(n));
        }
        int status = 0;
        while (m_pid > 0 && std::chrono::steady_clock::now() < end) {
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            poll(nullptr, 0, 20);
        }
        Stop();
        return -1;
    }
    // Reads what the program wrote so far, without waiting.
    const std::string& Output() {
        pollfd p{m_out, POLLIN, 0};
        char buf[512];
        while (m_out >= 0 && poll(&p, 1, 0) > 0) {
            const ssize_t n = read(m_out, buf, sizeof buf);
            if (n <= 0)
                break;
            m_output.append(buf, static_cast<std::size_t>(n));
        }
        return m_output;
    }

    void Stop() {
        if (m_pid <= 0)
            return;
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    int m_out = -1;
    std::string m_output;
};

// Runs a program to its end within the limit: its exit code (-1 killed) and its output.
std::pair<int, std::string> RunPeer(std::vector<std::string> args, std::chrono::seconds limit, bool opensLine = false) {
    CPeer peer(std::move(args), opensLine);
    if (!peer.Started())
        return {-2, ""};
    const int code = peer.Finish(limit);
    return {code, peer.Output()};
}

// The simulated chip and bus on a pseudo-terminal, with an identity chip, a plain serial number
// chip and a thermometer. Every byte each way is kept for the failure message.
struct SSimAdapter {
    std::mutex wireLock;
    std::string wire; // "> hex" lines for host bytes, "< hex" for replies
    CSimOwBus bus;
    CPtyDevice device;
    CSimDS2480B chip{bus};
    CSimDS18B20* thermometer = nullptr;
    std::vector<SimRom> roms;

    SSimAdapter() {
        roms.push_back(bus.Add<CSimOwDevice>(MakeSimRom(0x01, 0x0000A1B2C3D4))->Rom());
        roms.push_back(bus.Add<CSimOwDevice>(MakeSimRom(0x09, 0x00001A2B3C4D))->Rom());
        thermometer = bus.Add<CSimDS18B20>(0x000008F1E2D3);
        roms.push_back(thermometer->Rom());
        device.Script().SetResponder([this](std::string_view pending, std::size_t& consumed) {
            consumed = pending.size();
            std::string reply = chip.Feed(pending);
            std::lock_guard lock(wireLock);
            wire += "> " + Hex(pending) + "\n";
            if (!reply.empty())
                wire += "< " + Hex(reply) + "\n";
            return reply;
        });
    }
    std::string Wire() {
        std::lock_guard lock(wireLock);
        return wire.size() > 4000 ? wire.substr(0, 2000) + "...\n" + wire.substr(wire.size() - 2000) : wire;
    }
    static std::string Hex(std::string_view bytes) {
        std::string s;
        char b[4];
        for (char c : bytes) {
            std::snprintf(b, sizeof b, "%02X ", static_cast<unsigned char>(c));
            s += b;
        }
        return s;
    }
};

// "28.D3E2F1080000" as the server names a device: family, then ROM bytes 1..6.
std::string ServerName(const SimRom& rom) {
    char s[16];
    std::snprintf(s, sizeof s, "%02X.%02X%02X%02X%02X%02X%02X", rom[0], rom[1], rom[2], rom[3], rom[4], rom[5], rom[6]);
    return s;
}

// "28D3E2F1080000A5" as the stand-alone reader prints a ROM: all eight bytes in order.
std::string ReaderName(const SimRom& rom) {
    std::string s;
    char b[3];
    for (std::uint8_t v : rom) {
        std::snprintf(b, sizeof b, "%02X", v);
        s += b;
    }
    return s;
}

struct STempDir {
    fs::path path;
    STempDir() {
        char name[] = "/tmp/tln-owpeer-XXXXXX";
        if (mkdtemp(name))
            path = name;
    }
    ~STempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

TEST(OwPeer, TheServerListsEveryRomAndReadsTheThermometer) {
    if (!Installed("/usr/bin/owserver") || !Installed("/usr/bin/owdir") || !Installed("/usr/bin/owread"))
        GTEST_SKIP() << "owserver and ow-shell are not installed";
    SSimAdapter sim;
    sim.thermometer->SetTemperature(21.5);
    STempDir dir;
    const fs::path conf = dir.path / "owfs.conf";
    std::FILE* f = std::fopen(conf.c_str(), "w"); // empty: no fake bus, no port of its own
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    const std::string where = "127.0.0.1:" + std::to_string(FreeServerPort());

    CPeer server({"/usr/bin/owserver", "-c", conf.string(), "--foreground", "--error_print=2", "--error_level=1",
                  "--timeout_volatile=0", "-d", sim.device.SlavePath(), "-p", where},
                 true);
    ASSERT_TRUE(server.Started());

    // The server needs a moment to listen and find the adapter; owdir is retried until it lists.
    std::string listing;
    for (int attempt = 0; attempt < 20; ++attempt) {
        auto [code, out] = RunPeer({"/usr/bin/owdir", "-s", where, "/"}, std::chrono::seconds(20));
        listing = out;
        if (code == 0 && listing.find(ServerName(sim.roms[0])) != std::string::npos)
            break;
        poll(nullptr, 0, 250);
    }
    for (const SimRom& rom : sim.roms)
        EXPECT_NE(listing.find("/" + ServerName(rom)), std::string::npos) << ServerName(rom) << "\nlisting:\n"
                                                                          << listing << "\nserver:\n"
                                                                          << server.Output() << "\nwire:\n"
                                                                          << sim.Wire();

    const std::string path = "/" + ServerName(sim.thermometer->Rom()) + "/temperature";
    struct SCase {
        double set;
        double read;
    };
    for (const SCase c : {SCase{21.5, 21.5}, SCase{-10.125, -10.125}}) {
        sim.thermometer->SetTemperature(c.set);
        auto [code, out] = RunPeer({"/usr/bin/owread", "-s", where, path}, std::chrono::seconds(30));
        EXPECT_EQ(code, 0) << out;
        double value = 1000;
        EXPECT_EQ(std::sscanf(out.c_str(), "%lf", &value), 1) << out;
        EXPECT_DOUBLE_EQ(value, c.read) << out << "\nserver:\n" << server.Output() << "\nwire:\n" << sim.Wire();
    }
}

TEST(OwPeer, TheStandAloneReaderFindsTheRomsAndPrintsTheTemperature) {
    if (!Installed("/usr/bin/digitemp_DS9097U"))
        GTEST_SKIP() << "digitemp is not installed";
    SSimAdapter sim;
    sim.thermometer->SetTemperature(21.5);
    STempDir dir;
    const std::string rc = (dir.path / "digitemp.conf").string();
    const std::string pty = sim.device.SlavePath();

    // -w walks the bus and prints every ROM; -i keeps the sensors it knows in its file.
    auto [walkCode, walk] =
        RunPeer({"/usr/bin/digitemp_DS9097U", "-q", "-w", "-c", rc, "-s", pty}, std::chrono::seconds(60), true);
    EXPECT_EQ(walkCode, 0) << walk << "\nwire:\n" << sim.Wire();
    for (const SimRom& rom : sim.roms)
        EXPECT_NE(walk.find(ReaderName(rom)), std::string::npos) << ReaderName(rom) << "\n" << walk;
    auto [initCode, init] =
        RunPeer({"/usr/bin/digitemp_DS9097U", "-q", "-i", "-c", rc, "-s", pty}, std::chrono::seconds(60), true);
    EXPECT_EQ(initCode, 0) << init << "\nwire:\n" << sim.Wire();
    EXPECT_NE(init.find("ROM #0 : " + ReaderName(sim.thermometer->Rom())), std::string::npos) << init;

    auto [readCode, read] = RunPeer({"/usr/bin/digitemp_DS9097U", "-q", "-a", "-c", rc, "-s", pty, "-o", "T %.3C"},
                                    std::chrono::seconds(60), true);
    EXPECT_EQ(readCode, 0) << read;
    EXPECT_NE(read.find("T 21.500"), std::string::npos) << read << "\nwire:\n" << sim.Wire();
}

} // namespace
