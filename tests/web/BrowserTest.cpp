#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include "../grid/TestRows.h"
#include "WebTestSupport.h"
#include "core/app/App.h"
#include "core/foundation/Clock.h"
#include "core/logfiles/RefusalLog.h"
#include "core/store/SharedMemory.h"
#include "core/store/Storage.h"
#include "grid/TabulorixTree.h"
#include "web/server/GridWebContent.h"
#include "sim/StoreSegments.h"

extern char** environ;

namespace {

// The browser binary, or empty when none is installed.
std::string FindBrowser() {
    for (const char* path : {"/usr/bin/chromium", "/usr/lib/chromium/chromium"})
        if (access(path, X_OK) == 0)
            return path;
    return {};
}

// Runs the browser with the argument vector given, its standard output into outPath and its
// messages into errPath, in a process group of its own. Waits up to limitMs; a browser still running then is killed
// with its whole group. Returns the exit status, or -1 when it did not end in time or did not start.
int RunBrowser(const std::string& binary, const std::vector<std::string>& args, const std::string& outPath,
               const std::string& errPath, int limitMs) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(binary.c_str()));
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, binary.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0)
        return -1;

    // Wait on a process descriptor: its poll ends when the browser ends or the limit passes.
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    bool ended = false;
    if (pidfd >= 0) {
        pollfd p{pidfd, POLLIN, 0};
        ended = poll(&p, 1, limitMs) == 1;
        close(pidfd);
    }
    // The browser's helpers live in its group; none may outlast the test.
    kill(-pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    return ended ? status : -1;
}

// How long the browser may take. It renders 1,980 rows of sparklines; on a busy two-core machine
// beside the rest of the suite that took more than four minutes.
constexpr int kBrowserLimitMs = 540000;

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

// The list page over a tree of 2,000 rows whose device rows have stores filled up to noon,
// loaded by a real browser: the page's scripts draw a sparkline into every span meant for one,
// and a request carrying a 300-byte cookie is answered.
class BrowserTest : public webtest::CWebFixture {
protected:
    void SetUp() override {
        CWebFixture::SetUp();
        setenv("TZ", "UTC", 1);
        tzset();
        SetSharedSegmentPrefix("tlnweb" + std::to_string(getpid()) + "-");
    }
    void TearDown() override {
        server.reset();
        tree.DeleteAll();
        for (const auto& id : storeIds) {
            RemoveSharedSegment(id);
            RemoveSharedSegment("Y" + id);
        }
        tlntest::RemoveOwnSharedSegments();
        SetSharedSegmentPrefix("");
        unsetenv("TZ");
        tzset();
        CWebFixture::TearDown();
    }

    void FillTree() {
        const char* headings[] = {"Kategorie", "ID",   "Schlüssel", "Name",         "Gruppe",
                                  "Ort",       "Wert", "Einheit",   "Skalenanfang", "Bargraph"};
        for (int c = 0; c < 10; ++c)
            tree.InsertColumn(c, headings[c], 0, 80);
        for (int r = 0; r < 20; ++r) {
            CTreeItem* root = tree.InsertRootItem(Row("S0-" + std::to_string(r + 1)));
            for (int i = 0; i < 99; ++i) {
                char id[32];
                std::snprintf(id, sizeof id, "1D%08X%02XDE00", r, i);
                auto row = Row(std::to_string(i + 1), {id, "", "Zähler <" + std::to_string(i) + "> & 'Küche'", "Keller",
                                                       "Haus", "1234,5", "kWh", "0", "45", "100", "0", "100", "100"});
                // Making a live store costs much under the sanitizers: every tenth row gets one (zero
                // point 0, end value and range 100: the quarter means as they are);
                // the others have spans without values, which the page must draw as well.
                if (i % 10 == 0) {
                    const std::string storeId = std::string(id, 14) + "_0";
                    storeIds.push_back(storeId);
                    row->m_pStorage.reset(
                        new CStorage(nullptr, nullptr, storeId.c_str(), STORE_DAY_SLOTS, 0xDE, 0, 0, 1));
                    for (int s = 11 * 3600; s < 12 * 3600; s += 300)
                        row->m_pStorage->PutValue(s, (s / 300 + i) % 50);
                }
                tree.InsertItem(root, std::move(row));
            }
        }
    }

    CTabulorixTree tree;
    std::vector<std::string> storeIds;
    CManualClock clock{tlntest::UtcTime(2026, 12, 14, 12, 0, 0)};
    CProgramClockScope scope{clock};
};

TEST_F(BrowserTest, ListPageDrawsEverySparklineAndTakesALongCookie) {
    const std::string browser = FindBrowser();
    if (browser.empty())
        GTEST_SKIP() << "chromium is not installed; the browser test is skipped";
    ASSERT_EQ(CopyWebScripts("", dir.File("Web")), 4) << "the web scripts are missing";
    FillTree();
    gTVS.bMainGridShown = true;
    gTVS.dwActionFlags = 2;
    gTVS.szDecimalSep[0] = ',';
    gTVS.nWebSparkDays = 2;
    gTVS.nReloadSeconds = 600; // no reload while the browser looks
    gTVS.nWebLineHeight = 20;
    gTVS.nWebLineWidth = 1;
    gTVS.dwLineFormat = 0x11;
    gTVS.g_ViewState[0].dwVisibleColumns = 0x3FC;
    // The first page sets a cookie of 300 bytes for this host and goes on to the list page; a
    // browser that could not set it lands on a missing page instead.
    tlntest::WriteFile(dir.File("Web/cookie.htm"),
                       "<html><body><script>document.cookie = 'tln_probe=' + 'x'.repeat(290) + '; path=/';"
                       "location.replace(document.cookie.length >= 300 ? '/' : '/nocookie.htm');"
                       "</script></body></html>");
    CGridWebContent grid(tree);
    // The server's threads read the content: the server goes before it, however the test ends.
    struct SServerFirst {
        std::unique_ptr<CHTTPServer>& server;
        ~SServerFirst() { server.reset(); }
    } serverFirst{server};
    server = std::make_unique<CHTTPServer>();
    server->SetListCtrl(&grid);
    ASSERT_EQ(server->Start(0, 3000), 1);
    port = server->ListeningPort();

    // The screenshot is kept beside the test's other output in the build folder.
    const std::string artifacts = std::string(TLN_BINARY_DIR) + "/test-artifacts/web";
    std::filesystem::create_directories(artifacts);
    const std::string shot = artifacts + "/listpage.png";
    std::filesystem::remove(shot);
    const std::string dom = dir.File("dom.html");
    const int status =
        RunBrowser(browser,
                   {"--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                    "--user-data-dir=" + dir.File("profile"), "--window-size=1280,1024", "--virtual-time-budget=5000",
                    "--dump-dom", "--screenshot=" + shot, "http://127.0.0.1:" + std::to_string(port) + "/cookie.htm"},
                   dom, artifacts + "/browser.log", kBrowserLimitMs);
    ASSERT_EQ(status, 0) << "the browser did not end in time or failed";

    const std::string page = tlntest::ReadFile(dom);
    ASSERT_NE(page.find("S0-20"), std::string::npos) << "not the list page:\n" << page.substr(0, 2000);
    // Two spans (yesterday and today) on each of the 1,980 device rows, each with its canvas.
    const std::size_t spans = Count(page, "<span class=");
    EXPECT_EQ(spans, 2u * 1980u);
    EXPECT_EQ(Count(page, "</span></td>"), spans);
    EXPECT_EQ(Count(page, "\"><canvas "), spans);
    EXPECT_TRUE(std::filesystem::exists(shot));
    EXPECT_GT(std::filesystem::file_size(shot), 1000u);
}

// Grid content that exports the real list page of a tree but only notes the switching requests
// that reach it.
class CNotedSwitching : public IWebContent {
public:
    explicit CNotedSwitching(CTabulorixTree& tree) : m_grid(tree) {}
    int ExportList(int kind, int accessCode, std::string& output) override {
        return m_grid.ExportList(kind, accessCode, output);
    }
    int GetValueByName(const std::string& pattern, bool publishedOnly, std::string& out) override {
        return m_grid.GetValueByName(pattern, publishedOnly, out);
    }
    int SetControllableItems(const std::string& pattern, int subItem, const std::string& value,
                             const std::function<bool()>&) override {
        std::lock_guard lock(m_cs);
        m_sets.push_back(pattern + "|" + std::to_string(subItem) + "|" + value);
        return 1;
    }
    std::vector<std::string> Sets() {
        std::lock_guard lock(m_cs);
        return m_sets;
    }

private:
    CGridWebContent m_grid;
    std::mutex m_cs;
    std::vector<std::string> m_sets;
};

// With no access code configured, a page of another site that a user on the LAN opens cannot
// switch an output: the browser sends its image, no-cors and frame requests to the program's
// plain-HTTP address without any header that names the other site, and it may not read the list
// page to learn the key of its links. The list page's own link does switch.
//
// The program's address is a host name (mapped to the loopback address inside the browser)
// rather than 127.0.0.1: browsers treat loopback addresses as secure and tell them the site of a
// request, but not a plain-HTTP address on the LAN, which is what the name stands for here.
TEST_F(BrowserTest, PageOfAnotherSiteCannotSwitchButTheListPageLinkDoes) {
    const std::string browser = FindBrowser();
    if (browser.empty())
        GTEST_SKIP() << "chromium is not installed; the browser test is skipped";
    const char* headings[] = {"Kategorie", "ID", "Schlüssel", "Name", "Gruppe", "Ort", "Wert", "Einheit"};
    for (int c = 0; c < 8; ++c)
        tree.InsertColumn(c, headings[c], 0, 80);
    CTreeItem* root = tree.InsertRootItem(Row("Tarvelin A COM1"));
    tree.InsertItem(root, Row("1", {"3A0000001234563A", "", "Relais 1", "Keller", "Haus", "Off", ""}));
    gTVS.bMainGridShown = true;
    gTVS.dwActionFlags = 2;
    gTVS.szDecimalSep[0] = ',';
    gTVS.nReloadSeconds = 600;
    gTVS.nWebLineHeight = 20;
    gTVS.nWebLineWidth = 1;
    gTVS.g_ViewState[0].dwVisibleColumns = 0x3FC;
    ResetRefusals();

    CNotedSwitching grid(tree);
    struct SServerFirst {
        std::unique_ptr<CHTTPServer>& server;
        ~SServerFirst() { server.reset(); }
    } serverFirst{server};
    server = std::make_unique<CHTTPServer>();
    server->SetListCtrl(&grid);
    ASSERT_EQ(server->Start(0, 3000), 1);
    port = server->ListeningPort();
    const std::string program = "http://tarvelin.test:" + std::to_string(port);
    const std::string other = "http://other.test:" + std::to_string(port);

    // The other site's page: every request a page may send without asking the target, and an
    // attempt to read the key from the list page. What it saw goes into its "out" element.
    std::string attack = R"(<html><body><div id='out'></div><script>
const program = '@PROGRAM@';
const set = program + '/tarvelin.set?N=Relais_1&V=ON';
const seen = [];
new Image().src = set;
new Image().src = set + '&C=0';
fetch(set, {mode: 'no-cors'}).then(() => seen.push('no-cors sent'), () => seen.push('no-cors failed'));
const f = document.createElement('iframe');
f.src = set;
document.body.appendChild(f);
fetch(program + '/Listview.htm').then(r => r.text()).then(t => {
  const m = t.match(/K=([0-9a-f]{32})/);
  if (m) new Image().src = program + '/tarvelin.set?N=Relais_1&K=' + m[1] + '&V=ON';
  seen.push(m ? 'key read' : 'no key');
}, () => seen.push('list page not readable'));
setTimeout(() => { document.getElementById('out').textContent = seen.sort().join(';'); }, 3000);
</script></body></html>)";
    attack.replace(attack.find("@PROGRAM@"), 9, program);
    tlntest::WriteFile(dir.File("Web/attack.htm"), attack);
    // The program's own page: the list page in a frame, whose first switching link is followed.
    tlntest::WriteFile(dir.File("Web/own.htm"),
                       R"(<html><body><iframe id='f' src='/'></iframe><div id='out'></div><script>
const f = document.getElementById('f');
let clicked = false;
f.onload = () => {
  const d = f.contentDocument;
  if (clicked) {
    document.getElementById('out').textContent = 'answer: ' + d.body.textContent;
    return;
  }
  const a = d.querySelector("a[href*='tarvelin.set']");
  if (!a) {
    document.getElementById('out').textContent = 'no link';
    return;
  }
  clicked = true;
  a.click();
};
</script></body></html>)");

    const std::string artifacts = std::string(TLN_BINARY_DIR) + "/test-artifacts/web";
    std::filesystem::create_directories(artifacts);
    const auto open = [&](const std::string& url, const std::string& name) {
        const std::string dom = dir.File(name + ".html");
        const int status = RunBrowser(browser,
                                      {"--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                                       "--no-proxy-server", "--disable-features=HttpsUpgrades",
                                       "--host-resolver-rules=MAP tarvelin.test 127.0.0.1, MAP other.test 127.0.0.1",
                                       "--user-data-dir=" + dir.File("profile-" + name), "--virtual-time-budget=8000",
                                       "--dump-dom", url},
                                      dom, artifacts + "/" + name + ".log", kBrowserLimitMs);
        EXPECT_EQ(status, 0) << "the browser did not end in time or failed: " << name;
        // What the page wrote into its "out" element.
        const std::string page = tlntest::ReadFile(dom);
        const std::string marker = "id=\"out\">";
        const std::size_t at = page.find(marker);
        if (at == std::string::npos)
            return "(no out element) " + page;
        const std::size_t from = at + marker.size();
        return page.substr(from, page.find("</div>", from) - from);
    };

    const std::string seen = open(other + "/attack.htm", "attack");
    EXPECT_EQ(seen, "list page not readable;no-cors sent") << seen;
    EXPECT_EQ(grid.Sets(), std::vector<std::string>{}) << "a page of another site switched";
    FlushRefusals(true);
    EXPECT_NE(Log().find("not from the list page set]"), std::string::npos) << Log();

    EXPECT_EQ(open(program + "/own.htm", "own"), "answer: 1 Item changed");
    EXPECT_EQ(grid.Sets(), std::vector<std::string>{"Relais_1|2|ON"});
}

} // namespace
