// `tarvelinnet --service` in a private home without hardware: its live tree has the Info,
// Webserver and Kalendro roots and the placeholder "Tarvelin 0"; the web server hands out the
// offscreen picture of the grid and its list; the event log holds the build's lines.

#include <gtest/gtest.h>

#include <QImage>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "app/LeaveSerialPortsOut.h"
#include "core/settings/SettingsStore.h"
#include "sim/ServerPort.h"
#include "sim/TestSupport.h"

namespace fs = std::filesystem;
using namespace tlntest;

namespace {

// How long a start and a stop of the sanitizer-built program may take. When the suite starts, many
// such programs start at once beside it and each searches the machine's serial ports: a start
// then took more than a minute on a busy machine. The limits only guard against a hang.
constexpr auto kStartLimit = std::chrono::seconds(180);
constexpr auto kStopLimit = std::chrono::seconds(90);

// One HTTP/1.0 request; the whole answer, "" when nothing answered.
std::string Get(int port, const std::string& path) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        const std::string request = "GET " + path + " HTTP/1.0\r\n\r\n";
        if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
            // The picture is drawn on request, which a loaded machine's sanitizer build can
            // take long for.
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
            char buf[8192];
            while (std::chrono::steady_clock::now() < end) {
                pollfd p{fd, POLLIN, 0};
                if (poll(&p, 1, 200) <= 0)
                    continue;
                const ssize_t n = recv(fd, buf, sizeof buf, 0);
                if (n <= 0)
                    break;
                answer.append(buf, static_cast<std::size_t>(n));
            }
        }
    }
    close(fd);
    return answer;
}

std::string Body(const std::string& answer) {
    const std::size_t at = answer.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : answer.substr(at + 4);
}

std::string ReadProtocol(const std::string& dataRoot) {
    std::string all;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dataRoot + "Protocol", ec)) {
        std::ifstream in(e.path());
        all += std::string(std::istreambuf_iterator<char>(in), {});
    }
    return all;
}

TEST(ProgramTree, ServiceBuildsInfoWebserverKalendroAndThePlaceholder) {
    CTempDir dir{"tln-tree"};
    const std::string home = dir / "home";
    const std::string runtime = dir / "run";
    fs::create_directories(home);
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    ASSERT_TRUE(LeaveSerialPortsOut(home));
    const int port = FreeServerPort();
    {
        auto store = OpenSqliteSettingsStore(home + "/.config/Brivantel/TarvelinNet/settings.db");
        ASSERT_TRUE(store);
        ASSERT_TRUE(
            store->SetValue("Software\\Brivantel\\TarvelinNet\\1.00\\Webserver", "TLN-PORT", std::to_string(port)));
    }
    std::vector<std::string> env =
        EnvironmentWithout({"HOME", "XDG_RUNTIME_DIR", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "NOTIFY_SOCKET"});
    env.push_back("HOME=" + home);
    env.push_back("XDG_RUNTIME_DIR=" + runtime);
    // Live stores under a prefix of this test, removed at its end: the program leaves its stores
    // when it ends, and unprefixed ones would be the user's own.
    const SUnlinkSegments segments("progtree" + std::to_string(getpid()) + "-");
    env.push_back("TLN_TEST_SHM_PREFIX=" + segments.prefix);
    SChild c = StartChild(TLN_APP_PATH, {"tarvelinnet", "--service"}, env);
    ASSERT_GT(c.pid, 0);
    const CEndChildOnExit end(c.pid);
    ASSERT_TRUE(WaitForText(c, "service running", kStartLimit));

    // The list the web page shows names every root (the tree is built before the service
    // reports that it runs).
    const std::string list = Body(Get(port, "/"));
    for (const char* root : {"Info", "Webserver", "Kalendro", "Tarvelin 0"})
        EXPECT_NE(list.find(root), std::string::npos) << root;

    // The offscreen picture of the grid. The server waits two seconds for the grid to draw it and
    // otherwise serves the last picture; a busy program may have none yet, so the test asks again
    // (the limit only guards against a hang).
    std::string pictureAnswer, png;
    const auto pictureLimit = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    for (bool first = true; png.size() <= 8 && std::chrono::steady_clock::now() < pictureLimit; first = false) {
        if (!first)
            std::this_thread::sleep_for(std::chrono::milliseconds(1500)); // one grab a second at most
        pictureAnswer = Get(port, "/tarvelin.png");
        png = Body(pictureAnswer);
    }
    ASSERT_GT(png.size(), 8u) << pictureAnswer.substr(0, pictureAnswer.find("\r\n\r\n")) << "\n" << c.seen;
    EXPECT_EQ(png.substr(1, 3), "PNG");
    QImage picture;
    ASSERT_TRUE(picture.loadFromData(reinterpret_cast<const uchar*>(png.data()), static_cast<int>(png.size()), "PNG"));
    EXPECT_GT(picture.width(), 100);
    EXPECT_GT(picture.height(), 100);
    const char* keep = std::getenv("TLN_KEEP_GRAB");
    if (keep && *keep)
        picture.save(QString::fromUtf8(keep));

    ASSERT_EQ(kill(c.pid, SIGTERM), 0);
    EXPECT_EQ(WaitForExit(c.pid, kStopLimit), 0);
    close(c.out);
    const std::string log = ReadProtocol(home + "/.local/share/Tarvelin_net/");
    for (const char* line : {"WAV", "TK1", "Startfacts"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
}

} // namespace
