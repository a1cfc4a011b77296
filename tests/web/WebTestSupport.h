/*
 * Holds both ends of an HTTP exchange for tests in one process: a fixture that runs the server
 * over fake content, and free functions that talk to it through plain sockets. A test calls
 * StartServer, hands the port to Get or Ask, and takes the answer apart with StatusOf, HeadOf and
 * BodyOf. The fixture's set-up must run first, because the served folders and the log are found
 * through the data path it stores in the global state.
 */
#pragma once
// Shared pieces of the web server tests: a data root with its folders, a server on an ephemeral
// loopback port with short start-up pauses, a fake grid content, and a small blocking client.

#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include <gtest/gtest.h>

#include "../sim/TestSupport.h"
#include "core/foundation/GlobalState.h"
#include "core/logfiles/Log.h"
#include "web/server/HttpServer.h"

namespace webtest {

// Grid content with fixed rows: name, value and unit, published flag.
class CFakeContent : public IWebContent {
public:
    struct SRow {
        std::string strName;
        std::string strValue;
        bool bPublished;
    };
    // Read without taking cs, so fill it before requests can arrive.
    std::vector<SRow> rows;
    std::mutex cs;
    std::vector<int> exports; // kinds asked for
    std::atomic<int> nSetCount{1};
    std::vector<std::string> sets; // guarded by cs

    int ExportList(int kind, int, std::string&) override {
        std::lock_guard lock(cs);
        exports.push_back(kind);
        return 1;
    }
    // Compares the text before the first star with the start of each name, so "Name1*" finds
    // "Name10", and a pattern without a star also matches longer names. The first fitting row
    // wins; without one, out stays as it was.
    int GetValueByName(const std::string& pattern, bool publishedOnly, std::string& out) override {
        for (const auto& r : rows)
            if (r.strName.rfind(pattern.substr(0, pattern.find('*')), 0) == 0 && (!publishedOnly || r.bPublished)) {
                out = r.strValue;
                return 1;
            }
        return 0;
    }
    int SetControllableItems(const std::string& pattern, int subItem, const std::string& value,
                             const std::function<bool()>&) override {
        std::lock_guard lock(cs);
        sets.push_back(pattern + "|" + std::to_string(subItem) + "|" + value);
        return nSetCount;
    }
    // Hands out a copy made under the lock, so a test can look through it while further requests
    // add entries.
    std::vector<std::string> Sets() {
        std::lock_guard lock(cs);
        return sets;
    }
    std::vector<int> Exports() {
        std::lock_guard lock(cs);
        return exports;
    }
};

// The data root with its served folders and a server started on a free port.
class CWebFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // Must come before the data path is stored, since that path is itself part of the global
        // state.
        ResetGlobalState();
        CLog::ResetProcessState();
        std::snprintf(gTVS.szData_Path_buffer, sizeof gTVS.szData_Path_buffer, "%s/", dir.Path().c_str());
        for (const char* f : {"Protocol", "Images", "Web", "Data"})
            std::filesystem::create_directories(dir.File(f));
        CGenericServer::SPauses pauses;
        pauses.nStepMs = 0;
        pauses.nBeforeBindMs = 0;
        CGenericServer::SetPauses(pauses);
    }
    void TearDown() override {
        // Runs after the test body. A test that gave the server a local content object therefore
        // resets the server itself, before that object goes out of scope.
        server.reset();
        CGenericServer::SetPauses({});
    }
    // A failed ASSERT leaves this helper but not the calling test, which then goes on with port 0
    // or a server that did not start.
    void StartServer(int timeoutMs = 3000) {
        server = std::make_unique<CHTTPServer>();
        server->SetListCtrl(&content);
        ASSERT_EQ(server->Start(0, timeoutMs), 1);
        port = server->ListeningPort();
        ASSERT_GT(port, 0);
    }
    // Joins the matching log files in directory order, which is unspecified, so search the result
    // for text rather than rely on the order of files.
    std::string Log() const {
        std::string all;
        for (const auto& e : std::filesystem::directory_iterator(dir.File("Protocol")))
            if (e.path().filename().string().find("Tarvelinlog") != std::string::npos)
                all += tlntest::ReadFile(e.path());
        return all;
    }

    tlntest::CTempDir dir{"tln-web"};
    CFakeContent content;
    std::unique_ptr<CHTTPServer> server;
    int port = 0;
};

inline int Connect(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

inline void SendAll(int fd, std::string_view data) {
    while (!data.empty()) {
        // One send may take just part of the data, hence the loop. MSG_NOSIGNAL turns a connection
        // closed by the server into an error return instead of a SIGPIPE that would end the test
        // program.
        const ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0)
            return;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Reads until the server closes (or 10 s pass without data).
inline std::string ReadToClose(int fd) {
    std::string out;
    char buf[65536];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0)
            break;
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

// Reads one answer whose header names its Content-Length.
inline std::string ReadOneAnswer(int fd) {
    std::string out;
    char buf[65536];
    for (;;) {
        const std::size_t head = out.find("\r\n\r\n");
        if (head != std::string::npos) {
            const std::size_t cl = out.find("Content-Length: ");
            if (cl != std::string::npos && cl < head) {
                // The number starts 16 characters on, after "Content-Length: ". With the blank
                // line at 50 and a length of 10, the answer is complete at 64 bytes.
                const std::size_t len = std::stoul(out.substr(cl + 16));
                if (out.size() >= head + 4 + len)
                    return out;
            }
        }
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0)
            return out;
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            return out;
        out.append(buf, static_cast<std::size_t>(n));
    }
}

// One request on a new connection; the whole answer.
inline std::string Ask(int port, const std::string& request) {
    const int fd = Connect(port);
    if (fd < 0)
        return {};
    SendAll(fd, request);
    // Depends on the server closing the connection; if it stays open, the call returns after the
    // 10 s wait.
    std::string answer = ReadToClose(fd);
    close(fd);
    return answer;
}

// Each extra header line must bring its own CRLF, because the one added here is the empty line
// that ends the header.
inline std::string Get(int port, const std::string& path, const std::string& headers = "") {
    return Ask(port, "GET " + path + " HTTP/1.0\r\n" + headers + "\r\n");
}

// The gzip file of the text, as gzip writes it.
inline std::string Gzip(std::string_view plain) {
    z_stream zs{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own.
    if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    // A buffer of this size lets the single Z_FINISH call below take the whole text.
    std::string packed(deflateBound(&zs, static_cast<uLong>(plain.size())), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
    zs.avail_in = static_cast<uInt>(plain.size());
    zs.next_out = reinterpret_cast<Bytef*>(packed.data());
    zs.avail_out = static_cast<uInt>(packed.size());
    const int rc = deflate(&zs, Z_FINISH);
    packed.resize(zs.total_out);
    deflateEnd(&zs);
    return rc == Z_STREAM_END ? packed : std::string();
}

// The header lines of an answer (up to and with the empty line).
inline std::string HeadOf(const std::string& answer) {
    return answer.substr(0, answer.find("\r\n\r\n") + 4);
}

inline std::string StatusOf(const std::string& answer) {
    return answer.substr(0, answer.find("\r\n"));
}

// An answer without the empty line gives an empty body, the same as an answer whose body is empty.
inline std::string BodyOf(const std::string& answer) {
    const std::size_t head = answer.find("\r\n\r\n");
    return head == std::string::npos ? std::string() : answer.substr(head + 4);
}

} // namespace webtest
