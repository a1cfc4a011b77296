// Web server under load: requests per second and the 99th percentile of the answer time for the
// generated list page ("/", with 2 and 7 sparkline days) beside a static file of the same
// server, 64 connections at a time over a 2,000-row tree; and whether a refresh pass that takes
// the tree lock once a second keeps its rhythm meanwhile (counter "pass_late_ms": the longest
// delay of a pass beyond its second).
//
//   build/release/bench/bench_web --benchmark_counters_tabular=true
//
// The BM_Wrk... cases drive the same server with the load generator wrk (wrk --latency, 64
// connections, 5 s) and report its requests per second and 99th percentile; they are skipped
// when wrk is not installed.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <netinet/in.h>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/foundation/GlobalState.h"
#include "grid/TabulorixTree.h"
#include "web/server/GridWebContent.h"
#include "web/server/HttpServer.h"

// Puts a web server with a 2,000-row tree under load from 64 connections and watches whether a
// periodic writer still gets the tree lock on time. Setup() builds tree, content, server and
// writer thread once, and all benchmarks share them. Run() sends requests from the benchmark's own
// threads and pools their times, while RunWithWrk() starts wrk as a child process and reads its
// printed report. Both reset lateMs at the start and report it at the end as the longest delay of
// a pass.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// The order of the members matters: they are destroyed from last to first, so the thread goes
// before the server, and the server before the content and the tree it works on.
struct SSetup {
    std::string root;
    CTabulorixTree tree;
    std::unique_ptr<CGridWebContent> content;
    CHTTPServer server;
    int port = 0;
    std::atomic<bool> stop{false};
    std::atomic<long long> lateMs{0};
    std::jthread pass;

    SSetup() {
        ResetGlobalState();
        char tmpl[] = "/tmp/tln-bench-web-XXXXXX";
        root = mkdtemp(tmpl);
        std::snprintf(gTVS.szData_Path_buffer, sizeof gTVS.szData_Path_buffer, "%s/", root.c_str());
        for (const char* f : {"Protocol", "Images", "Web", "Data"})
            std::filesystem::create_directories(root + "/" + f);
        for (int c = 0; c < 27; ++c)
            tree.InsertColumn(c, "C" + std::to_string(c), 0, 50);
        // 20 groups of one root and 99 children make the 2,000 rows.
        for (int r = 0; r < 20; ++r) {
            auto info = std::make_unique<CItemInfo>();
            info->m_strText = "S0-" + std::to_string(r + 1);
            CTreeItem* group = tree.InsertRootItem(std::move(info));
            for (int i = 0; i < 99; ++i) {
                auto row = std::make_unique<CItemInfo>();
                row->m_strText = std::to_string(i + 1);
                char id[32];
                // Group and child number make each id unique: group 1, child 10 gives
                // 1D000000010ADE00.
                std::snprintf(id, sizeof id, "1D%08X%02XDE00", r, i);
                const char* texts[] = {id, "", "Zähler", "Keller", "Haus", "1234,5", "kWh", "0", "45", "100"};
                for (int s = 0; s < 10; ++s)
                    row->SetSubItem(s, texts[s]);
                tree.InsertItem(group, std::move(row));
            }
        }
        gTVS.bMainGridShown = true;
        gTVS.dwActionFlags = 2;
        gTVS.szDecimalSep[0] = ',';
        gTVS.nWebLineHeight = 20;
        gTVS.nWebLineWidth = 1;
        gTVS.dwLineFormat = 0x11;
        gTVS.g_ViewState[0].dwVisibleColumns = 0x164;
        content = std::make_unique<CGridWebContent>(tree);
        server.SetListCtrl(content.get());
        server.Start(0, 3000);
        // The server is started with port 0, which leaves the choice to the system, so the real
        // port has to be asked for afterwards.
        port = server.ListeningPort();
        // A page of the list page's size as the static file.
        std::ofstream(root + "/Web/static.htm") << std::string(300000, 'x');
        pass = std::jthread([this] {
            // Each due time is the previous one plus a second, not the present time plus a second,
            // so a late pass does not shift the later ones. If a pass due at 5.000 s gets the lock
            // at 5.120 s, it counts as 120 ms late and the next is still due at 6.000 s.
            auto next = Clock::now() + std::chrono::seconds(1);
            while (!stop) {
                std::this_thread::sleep_until(next);
                CTreeWriteLock lock(tree.Lock());
                // Taken after the lock is held, so the delay includes the wait for readers of the
                // tree.
                const auto late = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - next).count();
                lateMs = std::max<long long>(lateMs, late);
                next += std::chrono::seconds(1);
            }
        });
    }
    ~SSetup() {
        stop = true;
        // Assigning an empty jthread joins the old one. The loop looks at stop only after its
        // sleep, so this can take about a second.
        pass = {};
        server.Shutdown();
        std::filesystem::remove_all(root);
    }
};

SSetup& Setup() {
    // The first caller builds it while the other threads wait here, before their timed loops
    // begin.
    static SSetup setup;
    return setup;
}

// One request on a new connection; false when no whole answer came.
bool Request(int port, const std::string& path) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    // HTTP/1.0 without keep-alive: the reading loop below has no length to go by and ends when the
    // server closes the connection.
    const std::string req = "GET " + path + " HTTP/1.0\r\n\r\n";
    // MSG_NOSIGNAL turns a connection closed by the server into an error result; otherwise SIGPIPE
    // could end the whole benchmark.
    ok = ok && send(fd, req.data(), req.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(req.size());
    char buf[65536];
    std::size_t got = 0;
    while (ok) {
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    close(fd);
    return ok && got > 0;
}

// Guards g_times, into which the client threads merge their times.
std::mutex g_csTimes;
std::vector<double> g_times;

void Run(benchmark::State& state, const std::string& path, int sparkDays) {
    SSetup& s = Setup();
    gTVS.nWebSparkDays = sparkDays;
    if (state.thread_index() == 0) {
        std::lock_guard lock(g_csTimes);
        g_times.clear();
        s.lateMs = 0;
    }
    // Each thread collects its own times, so the timed loop never waits for the mutex.
    std::vector<double> mine;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        if (!Request(s.port, path))
            state.SkipWithError("no answer");
        mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    std::lock_guard lock(g_csTimes);
    g_times.insert(g_times.end(), mine.begin(), mine.end());
    // The library adds up the counters of all threads, so each one reports only its own requests.
    state.counters["req_per_s"] = benchmark::Counter(static_cast<double>(mine.size()), benchmark::Counter::kIsRate);
    // Only thread 0 sets these two, since a value set by all 64 threads would be added up 64
    // times.
    if (state.thread_index() == 0 && !g_times.empty()) {
        std::sort(g_times.begin(), g_times.end());
        // With 1,000 sorted times this is index 990. The index stays below the size even for a
        // single time.
        state.counters["p99_ms"] = g_times[g_times.size() * 99 / 100];
        state.counters["pass_late_ms"] = static_cast<double>(s.lateMs.load());
    }
}

void BM_ListPageS2(benchmark::State& state) {
    Run(state, "/", 2);
}
void BM_ListPageS7(benchmark::State& state) {
    Run(state, "/", 7);
}
void BM_StaticFile(benchmark::State& state) {
    Run(state, "/static.htm", 2);
}

// Runs wrk against the path given with an argument vector; its report lands in `report`.
// False when wrk could not be started or failed.
bool RunWrk(int port, const std::string& path, std::string& report) {
    char tmpl[] = "/tmp/tln-bench-wrk-XXXXXX";
    const int fd = mkstemp(tmpl);
    if (fd < 0)
        return false;
    // Only the name is needed: the child opens the file itself as its standard output.
    close(fd);
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
    std::vector<std::string> args = {"wrk", "--latency", "-t", "2", "-c", "64", "-d", "5s", url};
    std::vector<char*> argv;
    // argv points into the strings of args, so args must stay unchanged until the child is
    // started.
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, tmpl, O_WRONLY | O_TRUNC, 0);
    pid_t pid = -1;
    // Looks wrk up in PATH and passes the arguments without a shell, so the URL needs no quoting.
    const int rc = posix_spawnp(&pid, "wrk", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = -1;
    if (rc == 0)
        waitpid(pid, &status, 0);
    // Read only after waitpid, when wrk has written its whole report.
    std::ifstream in(tmpl);
    std::stringstream ss;
    ss << in.rdbuf();
    report = ss.str();
    unlink(tmpl);
    return rc == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A duration of wrk's report ("812.00us", "12.34ms", "1.02s") in milliseconds; -1 when unknown.
double WrkMilliseconds(const std::string& text) {
    std::size_t used = 0;
    double v = 0;
    try {
        // stod stops at the first character that is not part of the number and leaves its position
        // in used: "12.34ms" gives 12.34 and 5, so the unit is "ms". Text without a number throws
        // and ends in -1.
        v = std::stod(text, &used);
    } catch (...) {
        return -1;
    }
    const std::string unit = text.substr(used);
    if (unit == "us")
        return v / 1000;
    if (unit == "ms")
        return v;
    if (unit == "s")
        return v * 1000;
    if (unit == "m")
        return v * 60000;
    return -1;
}

void RunWithWrk(benchmark::State& state, const std::string& path, int sparkDays) {
    SSetup& s = Setup();
    gTVS.nWebSparkDays = sparkDays;
    s.lateMs = 0;
    for (auto _ : state) {
        std::string report;
        if (!RunWrk(s.port, path, report)) {
            state.SkipWithError("wrk is not installed or failed");
            return;
        }
        std::istringstream lines(report);
        for (std::string line; std::getline(lines, line);) {
            // Reading by words skips the indentation of wrk's lines, and whole words are compared,
            // so "99%" matches only the line of that percentile.
            std::istringstream words(line);
            std::string first, second;
            words >> first >> second;
            if (first == "Requests/sec:")
                state.counters["req_per_s"] = std::atof(second.c_str());
            else if (first == "99%")
                state.counters["p99_ms"] = WrkMilliseconds(second);
        }
    }
    state.counters["pass_late_ms"] = static_cast<double>(s.lateMs.load());
    // 1 when no pass was 100 ms late or more: 99 ms still counts as kept.
    state.counters["pass_kept_1s"] = s.lateMs.load() < 100 ? 1 : 0;
}

void BM_WrkListPageS2(benchmark::State& state) {
    RunWithWrk(state, "/", 2);
}
void BM_WrkListPageS7(benchmark::State& state) {
    RunWithWrk(state, "/", 7);
}
void BM_WrkStaticFile(benchmark::State& state) {
    RunWithWrk(state, "/static.htm", 2);
}

// Real time is used because the client threads mostly wait for the network, which costs hardly any
// CPU time. Three seconds leave room for several passes of the writer thread.
BENCHMARK(BM_ListPageS2)->Threads(64)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_ListPageS7)->Threads(64)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_StaticFile)->Threads(64)->UseRealTime()->MinTime(3.0);
// One iteration is enough, as wrk itself runs for five seconds and does the averaging.
BENCHMARK(BM_WrkListPageS2)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_WrkListPageS7)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_WrkStaticFile)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

} // namespace
