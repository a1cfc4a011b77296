#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <sys/stat.h>
#include <thread>

#include "WebTestSupport.h"
#include "core/foundation/Clock.h"
#include "core/logfiles/RefusalLog.h"
#include "web/server/Favicon.h"

namespace {

using namespace webtest;

class HttpServerTest : public CWebFixture {};

// Words the server's threads write or read while a test runs go through atomic references.
int Word(std::int32_t& word) {
    return std::atomic_ref<std::int32_t>(word).load();
}
void SetPinCode(int code) {
    std::atomic_ref<std::int32_t>(gTVS.m_nPinCode).store(code);
}

TEST_F(HttpServerTest, AnswersByTypeFolderAndName) {
    tlntest::WriteFile(dir.File("Web/Listview.htm"), "<html>list</html>");
    tlntest::WriteFile(dir.File("Web/page.html"), "page");
    tlntest::WriteFile(dir.File("Web/x.json"), "{}");
    tlntest::WriteFile(dir.File("Web/style.css.gz"), "GZ");
    tlntest::WriteFile(dir.File("Web/style.css"), "plain");
    tlntest::WriteFile(dir.File("Protocol/Sub/Notes.txt"), "notes");
    tlntest::WriteFile(dir.File("Web/Forbidden.html"), "no");
    StartServer();
    struct SCase {
        std::string request;
        std::string status;
        std::string contentType; // empty: not checked
        std::string body;
    } cases[] = {
        {"GET / HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK", "text/html", "<html>list</html>"},
        {"GET /page.HTML HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK", "text/html", "page"},
        {"GET /x.json HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK", "application/javascript", "{}"},
        {"GET /style.css HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK", "text/css", "plain"},
        {"GET /style.css HTTP/1.0\r\nAccept-Encoding: gzip\r\n\r\n", "HTTP/1.0 200 OK", "text/css", "GZ"},
        {"GET /SUB/notes.TXT HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK", "text/plain", "notes"},
        {"POST / HTTP/1.0\r\n\r\n", "HTTP/1.0 501 Not Implemented", "text/html", "no"},
        {"GET /missing.htm HTTP/1.0\r\n\r\n", "HTTP/1.0 404 Resource not found", "text/plain", ""},
        {"GET /noext HTTP/1.0\r\n\r\n", "HTTP/1.0 404 Resource not found", "", ""},
        {"GET /x.gz HTTP/1.0\r\n\r\n", "HTTP/1.0 400 Bad Request", "", ""},
        {"GET /tarvelin.csv HTTP/1.0\r\n\r\n", "HTTP/1.0 404 Resource not found", "", ""},
        // The query's own links: the extension is read before the '?'.
        {"GET /Listview.htm?T=28.1234567890_12.3 HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK", "text/html",
         "<html>list</html>"},
        // A '?' at index 32 or later belongs to the file name.
        {"GET /abcdefghijklmnopqrstuvwxyz0.htm?V=1 HTTP/1.0\r\n\r\n", "HTTP/1.0 404 Resource not found", "", ""},
        {"GET /favicon.ico HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK", "image/png", ""},
        {"GET /img/favicon.ico HTTP/1.0\r\n\r\n", "HTTP/1.0 404 Resource not found", "", ""},
    };
    for (const auto& c : cases) {
        const std::string answer = Ask(port, c.request);
        EXPECT_EQ(StatusOf(answer), c.status) << c.request;
        if (!c.contentType.empty()) {
            EXPECT_NE(answer.find("Content-Type: " + c.contentType + "\r\n"), std::string::npos) << c.request;
        }
        if (!c.body.empty()) {
            EXPECT_EQ(BodyOf(answer), c.body) << c.request;
        }
    }
    const std::string icon = BodyOf(Get(port, "/favicon.ico"));
    const auto png = FaviconPng();
    EXPECT_EQ(icon, std::string(reinterpret_cast<const char*>(png.data()), png.size()));
    EXPECT_EQ(icon, tlntest::ReadFile(std::string(TLN_SOURCE_DIR) + "/data/web/favicon.png"));
    const std::vector<int> kinds = content.Exports();
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), 5), 2); // "/" and the link with "?T="
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), 6), 1);
    EXPECT_NE(Log().find("Invalid extension...\t[gz]"), std::string::npos);
}

TEST_F(HttpServerTest, QueryKeysShapeTheNextPages) {
    tlntest::WriteFile(dir.File("Web/Listview.htm"), "x");
    tlntest::WriteFile(dir.File("Protocol/x.txt"), "x");
    StartServer();
    Get(port, "/Listview.htm?V=9");
    EXPECT_EQ(Word(gTVS.nWebView), 4);
    Get(port, "/Listview.htm?E=99");
    EXPECT_EQ(Word(gTVS.nWebSortColumn), 25);
    Get(port, "/x.txt?R=5");
    EXPECT_EQ(Word(gTVS.nReloadSeconds), 10);
    Get(port, "/Listview.htm?V=2&S=5");
    EXPECT_EQ(Word(gTVS.nWebView), 2);
    EXPECT_EQ(Word(gTVS.nWebSparkDays), 0);
}

// Crash reports (whatever their mode) and the files the program keeps to its owner (mode 0600)
// are not served: they answer like missing files.
TEST_F(HttpServerTest, PrivateFilesAreNotServed) {
    // Under a umask that keeps every file to its owner the mode says nothing: then only the
    // crash reports are held back.
    const mode_t mask = umask(022);
    umask(mask);
    const bool modeCounts = (mask & 044) != 044;
    struct {
        const char* file;
        mode_t mode;
        const char* path;
        bool served;
    } cases[] = {
        {"Protocol/CrashLog_20261214_120000.txt", 0600, "/CrashLog_20261214_120000.txt", false},
        {"Protocol/CrashLog_20261214_120001.txt", 0644, "/crashlog_20261214_120001.txt", false},
        {"Protocol/CrashLog_20261214_120002.txt.gz", 0644, "/CrashLog_20261214_120002.txt", false},
        {"Protocol/private.txt", 0600, "/private.txt", false},
        {"Web/private.htm", 0640, "/private.htm", true}, // the group may read it
        {"Data/private.tln", 0400, "/private.tln", false},
        {"Protocol/202612_Tarvelinlog.txt", 0644, "/202612_Tarvelinlog.txt", true},
        {"Protocol/EDL_Zaehler.txt", 0644, "/EDL_Zaehler.txt", true},
    };
    for (const auto& c : cases) {
        tlntest::WriteFile(dir.File(c.file), "contents");
        ASSERT_EQ(chmod(dir.File(c.file).c_str(), c.mode), 0);
    }
    StartServer();
    for (const auto& c : cases) {
        const std::string answer = Get(port, c.path);
        const bool served = c.served || (!modeCounts && std::string(c.path).find("rash") == std::string::npos);
        EXPECT_EQ(StatusOf(answer), served ? "HTTP/1.0 200 OK" : "HTTP/1.0 404 Resource not found") << c.path;
        EXPECT_EQ(answer.find("contents") != std::string::npos, served) << c.path;
    }
}

TEST_F(HttpServerTest, FileSizeLimitAndHeadersAreExact) {
    CManualClock clock(tlntest::UtcTime(2026, 12, 14, 15, 20, 7));
    CProgramClockScope scope(clock);
    tlntest::WriteFile(dir.File("Data/big.zip"), std::string(4194304, 'z'));
    tlntest::WriteFile(dir.File("Data/bigger.zip"), std::string(4194305, 'z'));
    tlntest::WriteFile(dir.File("Protocol/a.txt"), "abc");
    StartServer();
    EXPECT_EQ(BodyOf(Get(port, "/big.zip")).size(), 4194304u);
    EXPECT_EQ(StatusOf(Get(port, "/bigger.zip")), "HTTP/1.0 404 Resource not found");
    EXPECT_EQ(Get(port, "/a.txt"), "HTTP/1.0 200 OK\r\nDate: Mon, 14 Dec 2026 15:20:07 GMT\r\n"
                                   "Server: TarvelinWebServer/1.0\r\nAccess-Control-Allow-Origin: *\r\n"
                                   "Accept-Ranges: bytes\r\nContent-Length: 3\r\nConnection: close\r\n"
                                   "Content-Type: text/plain\r\n\r\nabc");
}

TEST_F(HttpServerTest, TraversalCorpusNeverLeavesTheRoot) {
    tlntest::WriteFile(dir.File("secret.txt"), "secret");
    tlntest::WriteFile(dir.File("Protocol/inside.txt"), "inside");
    std::filesystem::create_symlink(dir.File("secret.txt"), dir.File("Protocol/out.txt"));
    std::filesystem::create_symlink(dir.File("Protocol/inside.txt"), dir.File("Protocol/in.txt"));
    std::filesystem::create_symlink(dir.Path(), dir.File("Protocol/up"));
    StartServer();
    const char* refused[] = {
        "/../secret.txt", "/%2e%2e/secret.txt", "/..%2fsecret.txt",     "/%2e%2e%2fsecret.txt", "/..\\secret.txt",
        "/out.txt",       "/up/secret.txt",     "/tarvelin./../x.pngx", "//secret.txt",         "/./inside.txt",
    };
    for (const char* path : refused) {
        const std::string answer = Get(port, path);
        EXPECT_EQ(StatusOf(answer), "HTTP/1.0 404 Resource not found") << path;
        EXPECT_EQ(answer.find("secret"), std::string::npos) << path;
    }
    EXPECT_EQ(StatusOf(Ask(port, std::string("GET /inside.txt\0/../../secret.txt HTTP/1.0\r\n\r\n", 47))),
              "HTTP/1.0 404 Resource not found");
    EXPECT_EQ(BodyOf(Get(port, "/in.txt")), "inside"); // a link that stays below the root
    EXPECT_NE(Log().find("404 File not found..\t[/../secret.txt]"), std::string::npos);
}

TEST_F(HttpServerTest, BadRequestsGetTheirRefusalAndLogEntryAndTheNextIsAnswered) {
    tlntest::WriteFile(dir.File("Protocol/ok.txt"), "ok");
    StartServer(400);
    std::string headers;
    for (int i = 0; i < 10000; ++i)
        headers += "X-" + std::to_string(i) + ": v\r\n";
    struct SCase {
        std::string request;
        std::string status;
        std::string logged;
    } cases[] = {
        {"GET /" + std::string(900, 'a') + ".txt HTTP/1.0\r\n\r\n", "HTTP/1.0 431 Request Header Fields Too Large",
         "Invalid Request.....\t[Length]"},
        {"GET /ok.txt HTTP/1.0\r\n" + headers + "\r\n", "HTTP/1.0 431 Request Header Fields Too Large",
         "Invalid Request.....\t[Length]"},
        {"NOBLANK\r\n\r\n", "HTTP/1.0 400 Bad Request", "Invalid Request.....\t[Syntax]"},
        {"GET /ok.txt HTTP/1.0\n\n", "HTTP/1.0 400 Bad Request", "Invalid Request.....\t[Syntax]"},
        {"GET /ok.txt HTTP/1.0\r\nHost: x\r\n", "HTTP/1.0 408 Request Timeout", "Invalid Request.....\t[Timeout]"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StatusOf(Ask(port, c.request)), c.status) << c.request.substr(0, 30);
        EXPECT_NE(Log().find(c.logged), std::string::npos) << c.logged;
        EXPECT_EQ(BodyOf(Get(port, "/ok.txt")), "ok");
    }
    // A browser request carrying a long cookie of another local service is answered.
    EXPECT_EQ(BodyOf(Get(port, "/ok.txt", "Cookie: " + std::string(3000, 'c') + "\r\n")), "ok");
}

TEST_F(HttpServerTest, SplitKeepAliveAndPipelinedRequests) {
    tlntest::WriteFile(dir.File("Protocol/a.txt"), "A");
    tlntest::WriteFile(dir.File("Protocol/b.txt"), "B");
    StartServer();
    // Split into pieces: joined before the request is looked at.
    int fd = Connect(port);
    for (const char* piece : {"GE", "T /a.t", "xt HTTP/1.0\r", "\n\r", "\n"}) {
        SendAll(fd, piece);
        std::this_thread::yield();
    }
    EXPECT_EQ(BodyOf(ReadToClose(fd)), "A");
    close(fd);
    // Keep-alive: the second request is answered on the same connection.
    fd = Connect(port);
    SendAll(fd, "GET /a.txt HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n");
    const std::string first = ReadOneAnswer(fd);
    EXPECT_NE(first.find("Connection: Keep-Alive\r\n"), std::string::npos);
    EXPECT_EQ(BodyOf(first), "A");
    SendAll(fd, "GET /b.txt HTTP/1.0\r\n\r\n");
    EXPECT_EQ(BodyOf(ReadOneAnswer(fd)), "B");
    // A 404 closes even a keep-alive connection.
    SendAll(fd, "GET /c.txt HTTP/1.0\r\n\r\n");
    EXPECT_EQ(StatusOf(ReadToClose(fd)), "HTTP/1.0 404 Resource not found");
    close(fd);
    // Pipelined in one piece: the first is answered, the rest dropped with the request text.
    const std::string both = Ask(port, "GET /a.txt HTTP/1.0\r\n\r\nGET /b.txt HTTP/1.0\r\n\r\n");
    EXPECT_EQ(BodyOf(both), "A");
}

TEST_F(HttpServerTest, LargeAnswerReachesASlowReaderWhole) {
    std::string data(1 << 20, '\0');
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>('a' + i % 26);
    tlntest::WriteFile(dir.File("Data/one.zip"), data);
    StartServer(5000);
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small = 4096;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    SendAll(fd, "GET /one.zip HTTP/1.0\r\n\r\n");
    std::string got;
    char buf[1024];
    for (;;) {
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    close(fd);
    EXPECT_EQ(BodyOf(got), data);
    server->Shutdown();
    EXPECT_NEAR(server->Stats().dKBytesSent, static_cast<double>(got.size()) / 1024.0, 0.001);
}

TEST_F(HttpServerTest, ShutdownWithOpenClientsEndsThemAndCanStartAgain) {
    tlntest::WriteFile(dir.File("Protocol/a.txt"), "A");
    StartServer(0); // no time-out: only the shutdown ends them
    std::vector<int> fds;
    for (int i = 0; i < 3; ++i)
        fds.push_back(Connect(port));
    SendAll(fds[0], "GET /a.txt HT"); // one in the middle of a request
    while (ReadServerStats().nClients < 3)
        std::this_thread::yield();
    EXPECT_NE(server->Shutdown(), 0);
    EXPECT_EQ(ReadServerStats().nClients, 0);
    for (int fd : fds) {
        EXPECT_EQ(ReadToClose(fd), "");
        close(fd);
    }
    EXPECT_FALSE(IsWebServerRunning());
    ASSERT_EQ(server->Start(0, 3000), 1);
    EXPECT_EQ(BodyOf(Get(server->ListeningPort(), "/a.txt")), "A");
}

TEST_F(HttpServerTest, ConnectionsBeyondTheCapAreRefusedAndThreadsStayBounded) {
    tlntest::WriteFile(dir.File("Protocol/a.txt"), "A");
    StartServer(30000);
    std::vector<int> fds;
    for (int i = 0; i < 200; ++i)
        fds.push_back(Connect(port));
    // The first connections are served in the order they came and stay open (no request yet);
    // every one beyond the cap gets the refusal.
    int refused = 0;
    for (std::size_t i = CGenericServer::kMaxClients; i < fds.size(); ++i)
        if (StatusOf(ReadToClose(fds[i])) == "HTTP/1.0 503 Service Unavailable")
            ++refused;
    EXPECT_EQ(refused, 200 - CGenericServer::kMaxClients);
    EXPECT_EQ(ReadServerStats().nClients, CGenericServer::kMaxClients);
    EXPECT_LE(server->LiveThreads(), CGenericServer::kMaxClients + 2);
    EXPECT_NE(Log().find("Too many clients...."), std::string::npos);
    for (int fd : fds)
        close(fd);
    while (ReadServerStats().nClients > 0)
        std::this_thread::yield();
    EXPECT_EQ(BodyOf(Get(port, "/a.txt")), "A");
}

// Connections without a request in every place of the server's cap but one (the server has
// taken them all up when this returns).
std::vector<int> TakeAllPlacesButOne(int port) {
    std::vector<int> idle;
    for (int i = 0; i + 1 < CGenericServer::kMaxClients; ++i)
        idle.push_back(Connect(port));
    while (ReadServerStats().nClients < CGenericServer::kMaxClients - 1)
        std::this_thread::yield();
    return idle;
}

// A client that got its whole answer gives its place back before it sees the end of the
// connection: a client that connects again at once is served, not refused, while the server
// still waits for the first one to close its side.
TEST_F(HttpServerTest, AnAnsweredClientLeavesTheCapBeforeItsConnectionEnds) {
    tlntest::WriteFile(dir.File("Protocol/a.txt"), "A");
    StartServer(30000);
    const std::vector<int> idle = TakeAllPlacesButOne(port);
    for (int round = 0; round < 3; ++round) {
        const int fd = Connect(port);
        SendAll(fd, "GET /a.txt HTTP/1.0\r\n\r\n");
        EXPECT_EQ(BodyOf(ReadToClose(fd)), "A") << "round " << round;
        const int again = Connect(port);
        SendAll(again, "GET /a.txt HTTP/1.0\r\n\r\n");
        EXPECT_EQ(StatusOf(ReadToClose(again)), "HTTP/1.0 200 OK") << "round " << round;
        close(again);
        close(fd); // only now does the first connection end on our side
    }
    for (int fd : idle)
        close(fd);
}

// A client that takes its answer as whole by its length connects again at once, before the
// server's thread has ended the old connection (as load generators do): with the other places
// taken it is served, never refused, however the server's threads are scheduled.
TEST_F(HttpServerTest, AClientWithItsWholeAnswerByLengthFindsItsPlaceFree) {
    tlntest::WriteFile(dir.File("Protocol/a.txt"), "A");
    StartServer(30000);
    const std::vector<int> idle = TakeAllPlacesButOne(port);
    int refused = 0;
    std::vector<int> answered;
    for (int round = 0; round < 500; ++round) {
        const int fd = Connect(port);
        SendAll(fd, "GET /a.txt HTTP/1.0\r\n\r\n");
        const std::string answer = ReadOneAnswer(fd);
        refused += StatusOf(answer) != "HTTP/1.0 200 OK";
        answered.push_back(fd); // closed at the end: only the server ends these connections
    }
    EXPECT_EQ(refused, 0) << "of 500 requests";
    for (int fd : answered)
        close(fd);
    for (int fd : idle)
        close(fd);
}

TEST_F(HttpServerTest, RefusedBindEndsTheStartAtOnce) {
    StartServer();
    CHTTPServer second;
    // The first server counts as running in this process; stop its count to try the port.
    g_nServerStartState.store(-1);
    g_nServerLockCount.store(-1);
    EXPECT_EQ(second.Start(port, 1000), 0);
    EXPECT_EQ(second.AcceptExitCode(), EXIT_ACCEPT_BIND);
    EXPECT_EQ(gTVS.nWebPort, port);
    EXPECT_NE(Log().find("bind failure........"), std::string::npos);
    second.Shutdown();
}

TEST_F(HttpServerTest, ShutdownLeavesRunningExportsCounted) {
    StartServer();
    gTVS.nWebExportsBusy.store(2); // two exports still running
    server->Shutdown();
    EXPECT_EQ(gTVS.nWebExportsBusy.load(), 2);
}

TEST_F(HttpServerTest, LoopbackConnectionsWriteNoAccessEntry) {
    tlntest::WriteFile(dir.File("Protocol/a.txt"), "A");
    StartServer();
    Get(port, "/a.txt");
    Get(port, "/a.txt");
    EXPECT_EQ(Log().find("Access from"), std::string::npos);
    EXPECT_EQ(ReadServerStats().nAddresses, 1);
    EXPECT_GE(ReadServerStats().nConnections, 2);
}

class GetSetTest : public CWebFixture {
protected:
    void SetUp() override {
        CWebFixture::SetUp();
        content.rows = {{"Budget", "12.5 EUR", false}, {"Aussen_Temp", "3.5 °C", true}};
        StartServer();
    }
    std::string Body(const std::string& path, const std::string& headers = "") {
        return BodyOf(Get(port, path, headers));
    }
};

TEST_F(GetSetTest, ValueQueryWithoutConfiguredCode) {
    struct SCase {
        const char* path;
        const char* body;
    } cases[] = {
        {"/tarvelin.get?N=Budget", "12.5 EUR"},
        {"/abcdefgh.get?N=Aussen*", "3.5 °C"}, // only the position of the '?' counts
        {"/abcdefghi.get?N=Aussen*", "Unknown"},
        {"/x.get?N=Budget", "Unknown"},
        {"/tarvelin.get?N=ab", "Unknown"},
        {"/tarvelin.get?Q=Budget", "Unknown"},
        {"/tarvelin.get?N=Nothing", "Unknown"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Body(c.path), c.body) << c.path;
}

TEST_F(GetSetTest, CodesFilterValuesAndGuardSwitching) {
    SetPinCode(1234);
    const std::string good = std::to_string(1234 * 7);
    // Without the code only published rows answer.
    EXPECT_EQ(Body("/tarvelin.get?N=Budget"), "Unknown");
    EXPECT_EQ(Body("/tarvelin.get?N=Aussen*"), "3.5 °C");
    EXPECT_EQ(Body("/tarvelin.get?N=Budget&C=" + good), "12.5 EUR");
    // Switching needs the code.
    EXPECT_EQ(StatusOf(Get(port, "/tarvelin.set?N=Lamp&V=1")), "HTTP/1.0 403 Forbidden");
    const std::string answer = Get(port, "/tarvelin.set?N=Lamp&C=" + good + "&V=1");
    EXPECT_EQ(BodyOf(answer), "1 Item changed");
    EXPECT_EQ(answer.find("Access-Control-Allow-Origin"), std::string::npos);
    ASSERT_EQ(content.Sets().size(), 1u);
    EXPECT_EQ(content.Sets()[0], "Lamp|2|1");
    EXPECT_NE(Log().find("Set request........."), std::string::npos);
    // Requests of other sites are refused.
    EXPECT_EQ(StatusOf(Get(port, "/tarvelin.set?N=Lamp&C=" + good + "&V=1",
                           "Host: 127.0.0.1\r\nOrigin: http://evil.example\r\n")),
              "HTTP/1.0 403 Forbidden");
    EXPECT_EQ(StatusOf(Get(port, "/tarvelin.set?N=Lamp&C=" + good + "&V=1", "Sec-Fetch-Site: cross-site\r\n")),
              "HTTP/1.0 403 Forbidden");
    EXPECT_EQ(BodyOf(Get(port, "/tarvelin.set?I=28.AB&C=" + good + "&V=0",
                         "Host: 127.0.0.1:80\r\nOrigin: http://127.0.0.1:80\r\n")),
              "1 Item changed");
    content.nSetCount = 3;
    EXPECT_EQ(Body("/tarvelin.set?N=Lamp*&C=" + good + "&V=1"), "3 Items changed");
    content.nSetCount = 0;
    EXPECT_EQ(Body("/tarvelin.set?N=Lamp*&C=" + good + "&V=1"), "No Items changed");
}

TEST_F(GetSetTest, FiveWrongCodesLockTheAddressOut) {
    CManualClock clock(tlntest::UtcTime(2026, 12, 14, 12, 0, 0));
    CProgramClockScope scope(clock);
    SetPinCode(1234);
    const std::string good = std::to_string(1234 * 7);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(StatusOf(Get(port, "/tarvelin.set?N=Lamp&C=7&V=1")), "HTTP/1.0 403 Forbidden");
    EXPECT_EQ(StatusOf(Get(port, "/tarvelin.set?N=Lamp&C=" + good + "&V=1")), "HTTP/1.0 403 Forbidden");
    EXPECT_EQ(StatusOf(Get(port, "/Listview.htm?C=" + good)), "HTTP/1.0 403 Forbidden");
    EXPECT_NE(Log().find("Access locked.......\t[127.  0.  0.  1]"), std::string::npos);
    EXPECT_EQ(Body("/tarvelin.get?N=Aussen*"), "3.5 °C"); // uncoded requests still work
    clock.Advance(10 * 60 + 1);
    EXPECT_EQ(Body("/tarvelin.set?N=Lamp&C=" + good + "&V=1"), "1 Item changed");
}

// Refused switching requests leave one entry per reason (never the code); accepted ones and
// refused value queries leave none.
TEST_F(GetSetTest, RefusedSwitchingIsLoggedWithoutTheCode) {
    CManualClock clock(tlntest::UtcTime(2026, 12, 14, 12, 0, 0));
    CProgramClockScope scope(clock);
    ResetRefusals();
    SetPinCode(4711);
    const std::string good = std::to_string(4711 * 7);
    const std::string bad = std::to_string(4712 * 7);
    EXPECT_EQ(Body("/tarvelin.set?N=Lamp&C=" + good + "&V=1"), "1 Item changed");
    EXPECT_EQ(StatusOf(Get(port, "/tarvelin.get?N=Budget&C=" + bad)), "HTTP/1.0 403 Forbidden");
    EXPECT_EQ(StatusOf(Get(port, "/tarvelin.set?N=Lamp&V=1")), "HTTP/1.0 403 Forbidden");
    EXPECT_EQ(StatusOf(Get(port, "/tarvelin.set?N=Lamp&C=" + good + "&V=1", "Sec-Fetch-Site: cross-site\r\n")),
              "HTTP/1.0 403 Forbidden");
    for (int i = 0; i < 3; ++i) // with the wrong query above, the fifth wrong code locks out
        EXPECT_EQ(StatusOf(Get(port, "/tarvelin.set?N=Lamp&C=" + bad + "&V=1")), "HTTP/1.0 403 Forbidden");
    EXPECT_EQ(StatusOf(Get(port, "/tarvelin.set?N=Lamp&C=" + bad + "&V=1")), "HTTP/1.0 403 Forbidden");
    EXPECT_EQ(StatusOf(Get(port, "/tarvelin.set?N=Lamp&C=" + good + "&V=1")), "HTTP/1.0 403 Forbidden");
    clock.Advance(60);
    FlushRefusals();
    const std::string log = Log();
    const std::string prefix = "Refused command.....\t[127.  0.  0.  1 ";
    EXPECT_NE(log.find(prefix + "no access code set]\t[1]"), std::string::npos) << log;
    EXPECT_NE(log.find(prefix + "request of another site set]\t[1]"), std::string::npos) << log;
    EXPECT_NE(log.find(prefix + "wrong access code set]\t[4]"), std::string::npos) << log;
    EXPECT_NE(log.find(prefix + "locked out set]\t[1]"), std::string::npos) << log;
    EXPECT_EQ(log.find(good), std::string::npos);
    EXPECT_EQ(log.find(bad), std::string::npos);
    EXPECT_EQ(log.find("4711"), std::string::npos);
}

// Without a configured access code a switching request needs the key of the list page's links;
// a request without it, or with another, is refused and logged. The list page goes out without
// "Access-Control-Allow-Origin", so a page of another site cannot read the key.
TEST_F(GetSetTest, WithoutACodeSwitchingNeedsTheListPageKey) {
    CManualClock clock(tlntest::UtcTime(2026, 12, 14, 12, 0, 0));
    CProgramClockScope scope(clock);
    ResetRefusals();
    const std::string key = WebSetToken();
    ASSERT_EQ(key.size(), 32u);
    std::string other = key;
    other[0] = other[0] == '0' ? '1' : '0';
    EXPECT_EQ(StatusOf(Get(port, "/tarvelin.set?N=Lamp&V=ON")), "HTTP/1.0 403 Forbidden");
    EXPECT_EQ(StatusOf(Get(port, "/tarvelin.set?N=Lamp&K=" + other + "&V=ON")), "HTTP/1.0 403 Forbidden");
    EXPECT_EQ(StatusOf(Get(port, "/tarvelin.set?N=Lamp&K=" + key.substr(1) + "&V=ON")), "HTTP/1.0 403 Forbidden");
    EXPECT_EQ(StatusOf(Get(port, "/tarvelin.set?N=Lamp&C=7&V=ON")), "HTTP/1.0 403 Forbidden");
    EXPECT_TRUE(content.Sets().empty());
    EXPECT_EQ(Body("/tarvelin.set?N=Lamp&K=" + key + "&V=ON"), "1 Item changed");
    EXPECT_EQ(content.Sets(), std::vector<std::string>{"Lamp|2|ON"});
    // The key does not open the way for a request that names another site.
    EXPECT_EQ(StatusOf(Get(port, "/tarvelin.set?N=Lamp&K=" + key + "&V=ON", "Sec-Fetch-Site: cross-site\r\n")),
              "HTTP/1.0 403 Forbidden");
    clock.Advance(60);
    FlushRefusals();
    const std::string log = Log();
    EXPECT_NE(log.find("Refused command.....\t[127.  0.  0.  1 not from the list page set]\t[4]"), std::string::npos)
        << log;
    EXPECT_EQ(log.find(key), std::string::npos) << "the key is in the log";

    // The list page, as generated and as the file left by the last one, keeps the key to itself.
    tlntest::WriteFile(dir.File("Web/Listview.htm"), "<a href='./tarvelin.set?N=Lamp&amp;K=" + key + "'>");
    for (const char* path : {"/", "/Listview.htm", "/LISTVIEW.HTM?V=1"}) {
        const std::string page = Get(port, path);
        EXPECT_EQ(StatusOf(page), "HTTP/1.0 200 OK") << path;
        EXPECT_NE(page.find(key), std::string::npos) << path;
        EXPECT_EQ(page.find("Access-Control-Allow-Origin"), std::string::npos) << path;
    }
}

TEST_F(GetSetTest, SetDoesNothingWhileTheTreeIsRebuilt) {
    SetOption(OPT_TREE_REBUILDING);
    EXPECT_EQ(Body("/tarvelin.set?N=Lamp&K=" + WebSetToken() + "&V=1"), "No Items changed");
    EXPECT_TRUE(content.Sets().empty());
}

} // namespace

namespace {

// A real HTTP client reads the answers: keep-alive reuse, a long cookie, gzip and the list page.
TEST_F(HttpServerTest, CurlReadsTheAnswers) {
    if (access("/usr/bin/curl", X_OK) != 0)
        GTEST_SKIP() << "curl is not installed";
    tlntest::WriteFile(dir.File("Web/Listview.htm"), "<html>list</html>");
    tlntest::WriteFile(dir.File("Protocol/a.txt"), "alpha");
    StartServer();
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    auto child = tlntest::StartChild("/usr/bin/curl",
                                     {"curl", "-sS", "--max-time", "10", "-H", "Connection: Keep-Alive", "-H",
                                      "Cookie: session=" + std::string(300, 'x'), "-o", "/dev/stderr", base + "/", "-o",
                                      "/dev/stderr", base + "/a.txt"},
                                     {"PATH=/usr/bin:/bin"});
    ASSERT_GT(child.pid, 0);
    EXPECT_TRUE(tlntest::WaitForText(child, "<html>list</html>alpha", std::chrono::seconds(20))) << child.seen;
    EXPECT_EQ(tlntest::WaitForExit(child.pid, std::chrono::seconds(20)), 0);
    close(child.out);
}

} // namespace

namespace {

TEST_F(HttpServerTest, ScreenshotOnlyForItsOwnNameAtMostOncePerSecond) {
    CManualClock clock(tlntest::UtcTime(2026, 12, 14, 12, 0, 0));
    CProgramClockScope scope(clock);
    tlntest::WriteFile(dir.File("Images/other.png"), "other");
    std::atomic<int> grabs{0};
    SetScreenshotHook([&](std::function<void(std::vector<unsigned char>)> done) {
        const int n = ++grabs;
        done({static_cast<unsigned char>('0' + n)});
    });
    StartServer();
    EXPECT_EQ(BodyOf(Get(port, "/Tarvelin.png")), "1");
    EXPECT_EQ(BodyOf(Get(port, "/tarvelin.png")), "1"); // within the second: the last picture
    clock.AdvanceMs(1000);
    EXPECT_EQ(BodyOf(Get(port, "/tarvelin.png")), "2");
    EXPECT_EQ(BodyOf(Get(port, "/other.png")), "other"); // no grab for another name
    EXPECT_EQ(grabs.load(), 2);
    EXPECT_EQ(tlntest::ReadFile(dir.File("Images/tarvelin.png")), "2");
    // A grab that never comes back: the file of the last one is served after the wait.
    clock.AdvanceMs(1000);
    SetScreenshotHook([](std::function<void(std::vector<unsigned char>)>) {});
    EXPECT_EQ(BodyOf(Get(port, "/tarvelin.png")), "2");
    SetScreenshotHook(nullptr);
}

// A slow machine: the grid's picture comes after the request stopped waiting for it. It is
// still written, and the next request serves it.
TEST_F(HttpServerTest, APictureThatComesLateIsStillServed) {
    CManualClock clock(tlntest::UtcTime(2026, 12, 14, 12, 0, 0));
    CProgramClockScope scope(clock);
    std::mutex cs;
    std::function<void(std::vector<unsigned char>)> pending;
    SetScreenshotHook([&](std::function<void(std::vector<unsigned char>)> done) {
        std::lock_guard lock(cs);
        pending = std::move(done);
    });
    StartServer();
    EXPECT_EQ(StatusOf(Get(port, "/tarvelin.png")), "HTTP/1.0 404 Resource not found"); // none yet
    std::function<void(std::vector<unsigned char>)> done;
    {
        std::lock_guard lock(cs);
        done = std::move(pending);
    }
    ASSERT_TRUE(done);
    done({'l', 'a', 't', 'e'});
    EXPECT_EQ(tlntest::ReadFile(dir.File("Images/tarvelin.png")), "late");
    EXPECT_EQ(BodyOf(Get(port, "/tarvelin.png")), "late"); // within the second: no new grab
    SetScreenshotHook(nullptr);
}

TEST_F(HttpServerTest, DirectoryListingAndLiveKmlPath) {
    tlntest::WriteFile(dir.File("Data/20261214/Strom.dat"), "12345");
    tlntest::WriteFile(dir.File("Protocol/Tarvelin.kml"), "KML");
    StartServer();
    EXPECT_EQ(StatusOf(Get(port, "/list.dir")), "HTTP/1.0 404 Resource not found");
    const std::string listing = BodyOf(Get(port, "/directory.txt"));
    EXPECT_NE(listing.find("20261214/Strom.dat\t5\t"), std::string::npos) << listing;
    const std::string kml = Get(port, "/tarvelin.kmlzzz");
    EXPECT_EQ(BodyOf(kml), "KML");
    EXPECT_NE(kml.find("\r\nContent-Type: application/vnd.google-earth.kml+xml\r\n"), std::string::npos) << kml;
    const auto kinds = content.Exports();
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), 4), kinds.end());
}

TEST_F(HttpServerTest, WaitForARebuildEndsWithTheShutdown) {
    StartServer(0);
    gTVS.nReInitRunning.store(1);
    std::string answer;
    std::jthread client([&] { answer = Get(port, "/tarvelin.csv"); });
    while (ReadServerStats().dKBytesReceived <= 0.0)
        std::this_thread::yield();
    server->Shutdown();
    client.join();
    gTVS.nReInitRunning.store(0);
    const auto kinds = content.Exports();
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), 6), kinds.end());
}

} // namespace
