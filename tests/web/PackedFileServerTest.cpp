// Files of the web folder with a packed twin ("<name>.gz", as the start-up writes them next to
// the web scripts), asked for over a socket by clients that take gzip and by clients that do not.

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include "WebTestSupport.h"
#include "core/app/App.h"
#include "web/server/HttpProtocol.h"

namespace {

using namespace webtest;

// Script text of many lines, longer than one read of the server.
std::string ScriptText(const std::string& name, std::size_t lines) {
    std::string text = "/* " + name + " */\n";
    for (std::size_t i = 0; i < lines; ++i)
        text += "function f" + std::to_string(i) + "(x) { return x * " + std::to_string(i) + "; }\n";
    return text;
}

// The web folder as the start-up leaves it: both scripts with their packed twins; then the plain
// copy of jquery is taken away, so that only its twin is left.
class PackedFileServerTest : public CWebFixture {
protected:
    void SetUp() override {
        CWebFixture::SetUp();
        tlntest::WriteFile(dir.File("prog/Web/jquery.sparkline.js"), sparkline);
        tlntest::WriteFile(dir.File("prog/Web/jquery-1.7.2.min.js"), jquery);
        ASSERT_EQ(CopyWebScripts(dir.File("prog"), dir.File("Web"), dir.File("no-system-scripts")), 4);
        std::filesystem::remove(dir.File("Web/jquery-1.7.2.min.js"));
        tlntest::WriteFile(dir.File("Protocol/a.txt"), "alpha");
    }

    const std::string sparkline = ScriptText("sparkline", 3000);
    const std::string jquery = ScriptText("jquery", 2000);
};

// Every client gets the bytes it can read, with their length; the gzip-coded body only goes to a
// client that takes gzip. Where the answer depends on that, it says so (Vary).
TEST_F(PackedFileServerTest, PackedBodyOnlyForClientsThatTakeGzip) {
    const std::string kml = std::string("PK\x03\x04", 4) + " an archive";
    tlntest::WriteFile(dir.File("Protocol/Track.kml.gz"), Gzip(kml));
    StartServer();
    const std::string sparklinePacked = tlntest::ReadFile(dir.File("Web/jquery.sparkline.js.gz"));
    const std::string jqueryPacked = tlntest::ReadFile(dir.File("Web/jquery-1.7.2.min.js.gz"));
    ASSERT_FALSE(sparklinePacked.empty());
    struct SCase {
        std::string path;
        std::string headers;
        bool coded;
        std::string body;
        bool vary;
        std::string type;
    } cases[] = {
        {"/jquery.sparkline.js", "", false, sparkline, true, "application/javascript"},
        {"/jquery.sparkline.js", "Accept-Encoding: gzip, deflate\r\n", true, sparklinePacked, true,
         "application/javascript"},
        {"/jquery.sparkline.js", "Accept-Encoding: gzip;q=0, identity\r\n", false, sparkline, true,
         "application/javascript"},
        {"/JQUERY.Sparkline.js", "Accept-Encoding: br\r\n", false, sparkline, true, "application/javascript"},
        // Only the twin is there: unpacked on the way for a client without gzip.
        {"/jquery-1.7.2.min.js", "", false, jquery, true, "application/javascript"},
        {"/jquery-1.7.2.min.js", "Accept-Encoding: x-gzip\r\n", true, jqueryPacked, true, "application/javascript"},
        // No twin: the same answer for every client.
        {"/a.txt", "Accept-Encoding: gzip\r\n", false, "alpha", false, "text/plain"},
        // The type is that of the plain body, also when it goes out packed.
        {"/track.kml", "Accept-Encoding: gzip\r\n", true, Gzip(kml), true, "application/vnd.google-earth.kmz"},
        {"/track.kml", "", false, kml, true, "application/vnd.google-earth.kmz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " " + c.headers);
        const std::string answer = Get(port, c.path, c.headers);
        const std::string head = HeadOf(answer);
        EXPECT_EQ(StatusOf(answer), "HTTP/1.0 200 OK");
        EXPECT_EQ(head.find("Content-Encoding:gzip\r\n") != std::string::npos, c.coded) << head;
        EXPECT_EQ(head.find("Content-Encoding") != std::string::npos, c.coded) << head;
        EXPECT_NE(head.find("\r\nContent-Length: " + std::to_string(c.body.size()) + "\r\n"), std::string::npos)
            << head;
        EXPECT_EQ(head.find("\r\nVary: Accept-Encoding\r\n") != std::string::npos, c.vary) << head;
        EXPECT_NE(head.find("\r\nContent-Type: " + c.type + "\r\n"), std::string::npos) << head;
        EXPECT_TRUE(BodyOf(answer) == c.body) << BodyOf(answer).size() << " bytes, not " << c.body.size();
    }
}

// Unpacking is bounded like any served file: a twin that unpacks to more than 4 MB is not
// served plain (a small file can stand for a huge one), one of 4 MB is; a damaged twin gives
// no plain bytes. A client that takes gzip gets the twin as it lies.
TEST_F(PackedFileServerTest, UnpackingIsBoundedAndDamagedTwinsAreNotServedPlain) {
    const std::string exact(kMaxFileBytes, 'x');
    tlntest::WriteFile(dir.File("Web/exact.js.gz"), Gzip(exact));
    tlntest::WriteFile(dir.File("Web/huge.js.gz"), Gzip(std::string(kMaxFileBytes + 1, 'x')));
    std::string damaged = Gzip(sparkline);
    damaged.resize(damaged.size() / 2);
    tlntest::WriteFile(dir.File("Web/cut.js.gz"), damaged);
    StartServer();
    const std::string served = Get(port, "/exact.js");
    EXPECT_EQ(StatusOf(served), "HTTP/1.0 200 OK");
    EXPECT_TRUE(BodyOf(served) == exact) << BodyOf(served).size();
    for (const char* path : {"/huge.js", "/cut.js"})
        EXPECT_EQ(StatusOf(Get(port, path)), "HTTP/1.0 404 Resource not found") << path;
    const std::string coded = Get(port, "/huge.js", "Accept-Encoding: gzip\r\n");
    EXPECT_EQ(StatusOf(coded), "HTTP/1.0 200 OK");
    EXPECT_TRUE(BodyOf(coded) == tlntest::ReadFile(dir.File("Web/huge.js.gz")));
}

// curl as the client: without --compressed it sends no Accept-Encoding and keeps the bytes as
// they come, so it must get the script itself; with --compressed it takes gzip and unpacks.
TEST_F(PackedFileServerTest, CurlGetsTheScriptWithAndWithoutGzip) {
    if (access("/usr/bin/curl", X_OK) != 0)
        GTEST_SKIP() << "curl is not installed";
    StartServer();
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    struct SCase {
        std::string path;
        bool compressed;
        std::string script;
    } cases[] = {
        {"/jquery.sparkline.js", false, sparkline},
        {"/jquery.sparkline.js", true, sparkline},
        {"/jquery-1.7.2.min.js", false, jquery},
        {"/jquery-1.7.2.min.js", true, jquery},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + (c.compressed ? " --compressed" : ""));
        const std::string head = dir.File("head" + std::to_string(n));
        const std::string body = dir.File("body" + std::to_string(n++));
        std::vector<std::string> args{"curl", "-sS", "--max-time", "10", "-D", head, "-o", body};
        if (c.compressed)
            args.push_back("--compressed");
        args.push_back(base + c.path);
        const tlntest::SProgramRun run = tlntest::RunToEnd("/usr/bin/curl", args, {"PATH=/usr/bin:/bin"});
        EXPECT_EQ(run.code, 0) << run.output;
        const std::string headers = tlntest::ReadFile(head);
        EXPECT_EQ(headers.find("Content-Encoding") != std::string::npos, c.compressed) << headers;
        EXPECT_TRUE(tlntest::ReadFile(body) == c.script) << tlntest::ReadFile(body).substr(0, 40);
    }
}

} // namespace
