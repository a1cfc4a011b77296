// The update check's answer parser, and the whole check over libcurl against a loopback server.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "core/update/UpdateCheck.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/MessageBox.h"
#include "sim/ShownTexts.h"

namespace {

// Parts one and two of an answer form the high word and parts three and four the low word, 16 bits
// each: "3|2|0|17|..." gives 3 * 65536 + 2 = 196610 and 0 * 65536 + 17 = 17. The fifth field is
// the download address.
TEST(UpdateAnswer, ValidAndInvalidAnswers) {
    struct Case {
        const char* answer;
        bool valid;
        dword high, low;
    };
    // Rows marked invalid leave high and low at zero; these are not compared. A trailing CR LF and
    // an upper-case scheme are accepted, a blank within the number or address is not.
    const Case cases[] = {
        {"3|2|0|17|https://example.invalid/dl", true, 3 * 65536 + 2, 17},
        {"3|2|0|17|https://example.invalid/dl\r\n", true, 3 * 65536 + 2, 17},
        {"65535|65535|65535|65535|https://e.invalid/", true, 0xFFFFFFFF, 0xFFFFFFFF},
        {"0|0|0|0|HTTPS://e.invalid/x", true, 0, 0},
        {"3|2|0|65536|https://e.invalid/", false}, // part above 65535
        {"3|2|0|https://e.invalid/", false},       // four fields
        {"3|2|0|17|https://e.invalid/|x", false},  // six fields
        {"3|2|0|17|", false},                      // no address
        {"3|2|-1|17|https://e.invalid/", false},   // not a number
        {"3|2| 0|17|https://e.invalid/", false},
        {"3|2|0x1|17|https://e.invalid/", false},
        {"3|2|0|17|http://e.invalid/", false}, // not https
        {"3|2|0|17|file:///usr/bin/x", false},
        {"3|2|0|17|https://e.invalid/a b", false}, // blank inside the address
        {"3|2|0|17|https:///nohost", false},
        {"<html>Error 404</html>", false},
        {"3|2|0|17|https://e.invalid/Error 404", false},
        {"", false},
    };
    for (const auto& c : cases) {
        const auto a = ParseUpdateAnswer(c.answer);
        EXPECT_EQ(a.has_value(), c.valid) << c.answer;
        // A wrongly refused answer was already reported above; the test on a keeps the loop from
        // reading an empty optional and lets the remaining rows run.
        if (a && c.valid) {
            EXPECT_EQ(a->dwHigh, c.high) << c.answer;
            EXPECT_EQ(a->dwLow, c.low) << c.answer;
        }
    }
    // Size: 1023 bytes are accepted, one more is not.
    std::string answer = "3|2|0|17|https://e.invalid/";
    // Pads the address so that the whole answer is exactly kMaxUpdateAnswer bytes long. The prefix
    // has 27, so with a limit of 1023 this appends 996 letters, and the answer stays well-formed:
    // only its length can decide.
    answer += std::string(kMaxUpdateAnswer - answer.size(), 'a');
    EXPECT_TRUE(ParseUpdateAnswer(answer));
    EXPECT_FALSE(ParseUpdateAnswer(answer + "a"));
}

TEST(UpdateAnswer, VersionComparisonAndText) {
    const auto v = ParseVersionText("3.2.0.16");
    ASSERT_TRUE(v);
    EXPECT_TRUE(IsNewerVersion(3 * 65536 + 2, 17, v->first, v->second));
    EXPECT_FALSE(IsNewerVersion(3 * 65536 + 2, 16, v->first, v->second));
    EXPECT_FALSE(IsNewerVersion(3 * 65536 + 1, 99, v->first, v->second)); // high word first
    EXPECT_TRUE(IsNewerVersion(3 * 65536 + 3, 0, v->first, v->second));
    EXPECT_EQ(VersionText(v->first, v->second), "3.2.0.16");
    // In order: a part too few, a part too many, a part that is no number, empty text, an empty
    // part, and a part above 65535.
    for (const char* bad : {"3.2.0", "3.2.0.16.1", "3.2.0.x", "", "3..0.1", "70000.0.0.0"})
        EXPECT_FALSE(ParseVersionText(bad)) << bad;
}

// A one-request-at-a-time HTTP server on 127.0.0.1 that answers every request with the set
// response and remembers the request lines.
class CLoopbackServer {
public:
    // The port is left zero in the bind, so the system picks a free one and getsockname() reads it
    // back for Url(). The socket already listens when the thread starts, so a client may connect
    // before Serve() first polls.
    CLoopbackServer() {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(m_fd, 8);
        socklen_t len = sizeof a;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] { Serve(); });
    }
    // The thread is joined before the socket is closed, since Serve() still polls and accepts on
    // m_fd until it sees m_stop.
    ~CLoopbackServer() {
        m_stop = true;
        m_thread.join();
        close(m_fd);
    }
    std::string Url(const std::string& path = "/check") const {
        return "http://127.0.0.1:" + std::to_string(m_port) + path;
    }
    // Status, body and silent flag change under one lock, so a request never gets a mix of two
    // responses. The setting holds for later requests until the next call.
    void SetResponse(std::string status, std::string body, bool silent = false) {
        std::lock_guard lock(m_mutex);
        m_status = std::move(status);
        m_body = std::move(body);
        m_silent = silent;
    }
    std::vector<std::string> Requests() {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }

private:
    void Serve() {
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            // The 20 ms limit lets the loop look at m_stop again when no client connects; a wait
            // without limit would hang the destructor's join.
            if (poll(&p, 1, 20) <= 0)
                continue;
            const int c = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                continue;
            std::string req;
            char buf[1024];
            // The header may arrive in several pieces, so they are gathered up to the blank line
            // that ends it. A client that closes early ends the loop too, and what came so far is
            // recorded.
            while (req.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = recv(c, buf, sizeof buf, 0);
                if (n <= 0)
                    break;
                req.append(buf, static_cast<std::size_t>(n));
            }
            std::string status, body;
            bool silent;
            {
                // The response is copied out and the lock released before anything is sent or
                // waited for; otherwise a silent request would block SetResponse() and Requests().
                // The request line is stored before the answer goes out, so a client that has its
                // answer finds its request in the list.
                std::lock_guard lock(m_mutex);
                m_requests.push_back(req.substr(0, req.find("\r\n")));
                status = m_status;
                body = m_body;
                silent = m_silent;
            }
            if (silent) { // never answers: the client's time-out must end the request
                while (!m_stop) {
                    pollfd q{c, POLLIN, 0};
                    // Bytes that still arrive are dropped; a result of zero or less means the
                    // client has hung up, which frees the server for the next connection.
                    if (poll(&q, 1, 20) > 0 && recv(c, buf, sizeof buf, 0) <= 0)
                        break;
                }
            } else {
                const std::string resp = "HTTP/1.1 " + status + "\r\nContent-Type: text/plain\r\nContent-Length: " +
                                         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
                // A client may close before it has read everything. MSG_NOSIGNAL turns the
                // resulting SIGPIPE, which would end the whole test program, into an error return.
                send(c, resp.data(), resp.size(), MSG_NOSIGNAL);
            }
            close(c);
        }
    }
    int m_fd = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    // Guards the response fields and m_requests, which the test thread and the server thread
    // share.
    std::mutex m_mutex;
    std::string m_status = "200 OK", m_body;
    bool m_silent = false;
    std::vector<std::string> m_requests;
    std::thread m_thread;
};

class UpdateCheck : public ::testing::Test {
protected:
    // Global state is reset first so that flags set by an earlier test do not count here. Plain
    // http must be allowed for the loopback, as the server speaks no TLS. The check address
    // already carries a query, which makes the version parameter follow with "&".
    void SetUp() override {
        ResetGlobalState();
        SFetchOptions o;
        o.allowPlainHttpLoopback = true;
        o.connectTimeoutMs = 2000;
        o.totalTimeoutMs = 2000;
        SetUpdateFetchOptions(o);
        SOnlineAddresses a;
        a.strUpdateCheck = server.Url("/check?p=tln");
        a.strHelpCheck = server.Url("/help");
        SetOnlineAddresses(a);
        presenter.answer = IDNO;
        SetMessagePresenter(&presenter);
        SetUrlOpener([this](const std::string& url) {
            opened.push_back(url);
            return true;
        });
    }
    // The presenter and the opener refer to this fixture object, which is destroyed after each
    // test, so both must be unhooked here. Addresses and fetch options go back to their defaults
    // for the tests that follow.
    void TearDown() override {
        SetMessagePresenter(nullptr);
        SetUrlOpener(nullptr);
        SetOnlineAddresses({});
        SetUpdateFetchOptions({});
    }
    CLoopbackServer server;
    // Records the boxes the check shows (no UI bridge installed: they run on the checking
    // thread) and answers No unless a test says otherwise.
    tlntest::CShownTexts presenter;
    std::vector<std::string> opened;
    const dword cur16High = 3 * 65536 + 2, cur16Low = 16;
};

// The same answer is checked twice, first with the box answered No, then Yes. As opened is never
// cleared, the single address at the end shows that only the second run opened the page.
TEST_F(UpdateCheck, NewerVersionIsOfferedAndOpenedOnlyOnYes) {
    server.SetResponse("200 OK", "3|2|0|17|https://example.invalid/download\r\n");
    EXPECT_EQ(RunOnlineUpdateCheck(cur16High, cur16Low, UPDATE_KIND_MENU, 0), UPDATE_NEWER);
    EXPECT_EQ(gTVS.bUpdateAvailable, 1);
    EXPECT_TRUE(IsOptionSet(OPT_ONLINE_HELP));
    ASSERT_EQ(presenter.shown.size(), 1u);
    EXPECT_NE(presenter.shown[0].find("Version 3.2.0.16 des"), std::string::npos);
    EXPECT_NE(presenter.shown[0].find("Version 3.2.0.17 ist online"), std::string::npos);
    EXPECT_TRUE(opened.empty()); // answered No
    EXPECT_EQ(server.Requests().at(0), "GET /check?p=tln&version=3.2.0.16 HTTP/1.1");

    presenter.answer = IDYES;
    EXPECT_EQ(RunOnlineUpdateCheck(cur16High, cur16Low, UPDATE_KIND_TRAY, 0), UPDATE_NEWER);
    EXPECT_EQ(opened, std::vector<std::string>{"https://example.invalid/download"});
}

TEST_F(UpdateCheck, StartupCheckOnlySetsTheFlag) {
    server.SetResponse("200 OK", "3|2|0|17|https://example.invalid/download");
    EXPECT_EQ(GetRecordingStatusText(), "ist bereit\r\nund zeichnet Daten auf");
    CheckOnlineUpdate(cur16High, cur16Low, UPDATE_KIND_STARTUP);
    // The flag, the boxes and the status text may be read only after the started check has ended.
    WaitForUpdateChecks();
    EXPECT_EQ(gTVS.bUpdateAvailable, 1);
    EXPECT_TRUE(presenter.shown.empty());
    EXPECT_EQ(GetRecordingStatusText(),
              "Die Software ist nicht mehr aktuell,\r\neine neue Version steht zum Download bereit");
}

// The startup run comes first and must leave the box list empty, so the one box counted afterwards
// belongs to the menu run.
TEST_F(UpdateCheck, CurrentVersionIsConfirmedOnlyFromTheMenu) {
    server.SetResponse("200 OK", "3|2|0|16|https://example.invalid/download");
    EXPECT_EQ(RunOnlineUpdateCheck(cur16High, cur16Low, UPDATE_KIND_STARTUP, 0), UPDATE_CURRENT);
    EXPECT_TRUE(presenter.shown.empty());
    EXPECT_EQ(RunOnlineUpdateCheck(cur16High, cur16Low, UPDATE_KIND_MENU, 0), UPDATE_CURRENT);
    ASSERT_EQ(presenter.shown.size(), 1u);
    EXPECT_EQ(presenter.shown[0], "Sie benutzen die neueste Version 3.2.0.16 des Programms");
    EXPECT_EQ(gTVS.bUpdateAvailable, 0);
}

TEST_F(UpdateCheck, BadAnswersCountAsNoAnswer) {
    struct Case {
        const char* what;
        std::string status, body;
        bool silent = false;
    };
    // Each row fails for one reason of its own. The error page comes with status 200, so the
    // parser has to refuse it, while the 404 row carries a well-formed body and fails by its
    // status alone.
    const Case cases[] = {
        {"Error 404 page", "200 OK", "<html><body>Error 404 - not found</body></html>"},
        {"HTTP 404", "404 Not Found", "3|2|0|17|https://example.invalid/"},
        {"oversized", "200 OK", "3|2|0|17|https://example.invalid/" + std::string(2000, 'x')},
        {"malformed", "200 OK", "3|2|0|17"},
        {"number too big", "200 OK", "3|2|0|99999|https://example.invalid/"},
        {"plain http download", "200 OK", "3|2|0|17|http://example.invalid/"},
        {"no answer in time", "200 OK", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Boxes of the previous row are dropped, because each row expects exactly one from its
        // menu run and none from its tray run.
        presenter.shown.clear();
        server.SetResponse(c.status, c.body, c.silent);
        // The short limit stays set for the rest of the test, which is harmless as the silent row
        // is the last. Both of its runs wait it out, about 200 ms each.
        if (c.silent) { // the time-out ends it; keep it short
            SFetchOptions o;
            o.allowPlainHttpLoopback = true;
            o.totalTimeoutMs = 200;
            SetUpdateFetchOptions(o);
        }
        EXPECT_EQ(RunOnlineUpdateCheck(cur16High, cur16Low, UPDATE_KIND_MENU, 0), UPDATE_NO_ANSWER);
        ASSERT_EQ(presenter.shown.size(), 1u);
        EXPECT_EQ(presenter.shown[0], "Online Update-Check nicht möglich");
        // The other kinds stay silent.
        EXPECT_EQ(RunOnlineUpdateCheck(cur16High, cur16Low, UPDATE_KIND_TRAY, 0), UPDATE_NO_ANSWER);
        EXPECT_EQ(presenter.shown.size(), 1u);
    }
    EXPECT_EQ(gTVS.bUpdateAvailable, 0);
    EXPECT_FALSE(IsOptionSet(OPT_ONLINE_HELP));
    EXPECT_TRUE(opened.empty());
}

// The server holds a newer version ready, so a request that got through would show in the result,
// the flag or the request list. The first half is stopped by the http scheme, the second, with
// loopback http allowed again, by the empty addresses.
TEST_F(UpdateCheck, WithoutHttpsOrAddressNothingIsFetched) {
    server.SetResponse("200 OK", "3|2|0|17|https://example.invalid/");
    SetUpdateFetchOptions({}); // the program's own options: https only
    EXPECT_EQ(RunOnlineUpdateCheck(cur16High, cur16Low, UPDATE_KIND_STARTUP, 0), UPDATE_NO_ANSWER);
    EXPECT_FALSE(FetchText(server.Url(), {}));
    SetOnlineAddresses({});
    SFetchOptions o;
    o.allowPlainHttpLoopback = true;
    SetUpdateFetchOptions(o);
    EXPECT_EQ(RunOnlineUpdateCheck(cur16High, cur16Low, UPDATE_KIND_STARTUP, 0), UPDATE_NO_ANSWER);
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_EQ(gTVS.bUpdateAvailable, 0);
}

// This kind fetches nothing: the topic number is appended in decimal to the help address and the
// result goes to the opener. The second topic gets no page, and the exact list at the end proves
// that it opened none.
TEST_F(UpdateCheck, OnlineHelpOpensTheTopicPage) {
    SOnlineAddresses a;
    a.strOnlineHelp = "https://help.example.invalid/page";
    SetOnlineAddresses(a);
    EXPECT_EQ(RunOnlineUpdateCheck(0, 0, UPDATE_KIND_ONLINEHELP, 1234), UPDATE_OPENED);
    EXPECT_EQ(RunOnlineUpdateCheck(0, 0, UPDATE_KIND_ONLINEHELP, 0x9909), UPDATE_NO_ANSWER);
    EXPECT_EQ(opened, std::vector<std::string>{"https://help.example.invalid/page?topic=1234"});
    EXPECT_TRUE(server.Requests().empty());
}

} // namespace
