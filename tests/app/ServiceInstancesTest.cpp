// Several starts of one data root: a second start finds the first, one first instance per data
// root, and viewers that read the first instance's live stores and own none of them; the memory
// a clean stop leaves and what it does with memory of the previous naming.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <poll.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "PtyDevice.h"
#include "ServiceSupport.h"
#include "sim/PreviousStoreMemory.h"
#include "sim/TestSupport.h"

namespace fs = std::filesystem;
using namespace tlntest;

namespace {

// Reads the child's stderr until one of the texts appears; its index, or -1 when time ran out
// or the child ended without it.
int WaitForAnyText(SChild& c, const std::vector<std::string>& texts, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        for (std::size_t i = 0; i < texts.size(); ++i)
            if (c.seen.find(texts[i]) != std::string::npos)
                return static_cast<int>(i);
        if (std::chrono::steady_clock::now() >= end)
            return -1;
        pollfd p{c.out, POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            char buf[256];
            const ssize_t n = read(c.out, buf, sizeof buf);
            if (n <= 0)
                return -1;
            c.seen.append(buf, static_cast<std::size_t>(n));
        }
    }
}

// The live-store segments of the home's programs in /dev/shm (their names begin with the uid and
// the home's prefix).
std::set<std::string> SegmentsOf(const CTempHome& home) {
    const std::string head = "tln-" + std::to_string(getuid()) + "-" + home.ShmPrefix();
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/dev/shm", ec))
        if (e.path().filename().string().rfind(head, 0) == 0)
            names.insert(e.path().filename().string());
    return names;
}

// The segments of the home that a process owns. An owner keeps its segment's descriptor open (it
// carries the ownership lock); a reader closes it once the memory is mapped.
std::set<std::string> SegmentsOwnedBy(pid_t pid, const CTempHome& home) {
    const std::string head = "/dev/shm/tln-" + std::to_string(getuid()) + "-" + home.ShmPrefix();
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        const std::string target = fs::read_symlink(e.path(), ec).string();
        if (!ec && target.rfind(head, 0) == 0)
            names.insert(target.substr(std::strlen("/dev/shm/")));
    }
    return names;
}

// The names in a set, for a failure's message.
std::string Listed(const std::set<std::string>& names) {
    std::string all;
    for (const std::string& n : names)
        all += "\n  " + n;
    return all;
}

// The day files below the data root's Data folder (day folders "YYYYMMDD", at the top or in an
// adapter's folder) with the time they were last written.
std::map<std::string, timespec> DayFiles(const std::string& dataRoot) {
    std::map<std::string, timespec> files;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(dataRoot + "Data", ec)) {
        const std::string path = e.path().string();
        const std::string day = e.path().parent_path().filename().string();
        struct stat st {};
        if (day.size() == 8 &&
            std::all_of(day.begin(), day.end(), [](unsigned char ch) { return std::isdigit(ch) != 0; }) &&
            stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            files[path] = st.st_mtim;
    }
    return files;
}

bool NotBefore(const timespec& a, const timespec& b) {
    return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec >= b.tv_nsec);
}

TEST(ServiceMode, SecondStartFindsTheFirst) {
    CTempHome home;
    SChild first = StartService(home);
    ASSERT_GT(first.pid, 0);
    const tlntest::CEndChildOnExit endFirst(first.pid);
    ASSERT_TRUE(WaitForText(first, "service running", kStartLimit));

    // "SINGLE_INSTANCE" missing counts as on: the second start asks the first and ends.
    SChild second = StartService(home);
    ASSERT_GT(second.pid, 0);
    const tlntest::CEndChildOnExit endSecond(second.pid);
    EXPECT_TRUE(WaitForText(second, "another instance runs and was brought forward", kStartLimit)) << second.seen;
    EXPECT_EQ(WaitForExit(second.pid, kStopLimit), 0);
    close(second.out);

    // With "SINGLE_INSTANCE" 0 the second runs on as a viewer.
    home.Preset("SINGLE_INSTANCE", "0");
    SChild viewer = StartService(home);
    ASSERT_GT(viewer.pid, 0);
    const tlntest::CEndChildOnExit endViewer(viewer.pid);
    EXPECT_TRUE(WaitForText(viewer, "this one is a viewer", kStartLimit)) << viewer.seen;
    EXPECT_TRUE(WaitForText(viewer, "service running", kStartLimit));
    kill(viewer.pid, SIGTERM);
    EXPECT_EQ(WaitForExit(viewer.pid, kStopLimit), 0);
    close(viewer.out);

    StopFirstInstance(first, home);
}

// One data root has one first instance, whatever the runtime folders of its starts (a desktop
// login and an ssh session, a user service beside a desktop): a start of the data root with a
// runtime folder of its own finds the first one and, in single-instance mode, ends. A start of
// another data root with the same runtime folder runs as a first instance of its own.
TEST(ServiceMode, OneFirstInstancePerDataRoot) {
    CTempHome home;
    SChild first = StartService(home);
    ASSERT_GT(first.pid, 0);
    const tlntest::CEndChildOnExit endFirst(first.pid);
    ASSERT_TRUE(WaitForText(first, "service running", kStartLimit)) << first.seen;

    const struct {
        const char* name;
        bool sameRoot;
        bool sameRuntime;
        bool second; // runs as a second instance
    } cases[] = {
        {"the same data root, another runtime folder", true, false, true},
        {"another data root, the same runtime folder", false, true, false},
    };
    const std::vector<std::string> outcomes{"tarvelinnet: another instance runs", "tarvelinnet: service running"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CTempHome other;
        SChild next = StartChild(TLN_APP_PATH, {"tarvelinnet", "--service"},
                                 ChildEnvironment(c.sameRoot ? home : other, "",
                                                  c.sameRuntime ? home.Runtime() : other.Runtime(), home.ShmPrefix()));
        ASSERT_GT(next.pid, 0);
        const tlntest::CEndChildOnExit endNext(next.pid);
        EXPECT_EQ(WaitForAnyText(next, outcomes, kStartLimit), c.second ? 0 : 1) << next.seen;
        if (!c.second) {
            ASSERT_EQ(kill(next.pid, SIGTERM), 0);
        }
        EXPECT_EQ(WaitForExit(next.pid, kStopLimit), 0) << next.seen;
        close(next.out);
        if (!c.second) {
            EXPECT_TRUE(fs::exists(other.DataRoot() + "Data")) << "the other data root is its own";
        }
    }

    kill(first.pid, SIGTERM);
    EXPECT_EQ(WaitForExit(first.pid, std::chrono::seconds(90)), 0);
    close(first.out);
}

// A second start of the data root with "SINGLE_INSTANCE" 0 is a viewer: it reads the first one's
// live stores and owns none, whatever the timing. Started while the first one still searches its
// ports (before the first has built its tree and made its stores), its own tree is built first;
// the first one still owns every store of the data root once its tree is built, through the
// viewer's run and after it, and writes every day file at its stop. The viewer has settings of
// its own that name the first one's data root and leave every port out, so that it does not
// search the first one's port; it shares the first one's runtime folder.
TEST(ServiceMode, AViewerStartedDuringTheSearchOwnsNoStore) {
    CTempHome home, viewerHome;
    // The first one's search: a silent pseudo-terminal that every probe tries in turn (the search
    // takes up to its limit of 110 s).
    CPtyDevice silent;
    ASSERT_TRUE(silent.IsOpen());
    home.PresetIn("Application\\ComMap", "COM20", silent.SlavePath());
    home.Preset("UnusedCOM20", "0");
    viewerHome.Preset("DATA_PATH", home.DataRoot());
    viewerHome.Preset("SINGLE_INSTANCE", "0");

    SChild first = StartService(home);
    ASSERT_GT(first.pid, 0);
    const tlntest::CEndChildOnExit endFirst(first.pid);
    // The service serves its search page from before the search on. From there the first one is
    // held (stopped) until the viewer's tree is built: the viewer starts during the first one's
    // search however long its own start takes on a busy machine, and the first one holds its
    // instance lock meanwhile, as a running program does.
    ASSERT_TRUE(WaitForText(first, "tarvelinnet: web server", kStartLimit)) << first.seen;
    ASSERT_EQ(kill(first.pid, SIGSTOP), 0);
    // What it wrote before the stop: its search had not ended.
    ASSERT_FALSE(WaitForText(first, "tarvelinnet: service running", std::chrono::seconds(1)))
        << "the first one's search had ended before it was held";

    SChild viewer = StartChild(TLN_APP_PATH, {"tarvelinnet", "--service"},
                               ChildEnvironment(viewerHome, "", home.Runtime(), home.ShmPrefix()));
    ASSERT_GT(viewer.pid, 0);
    const tlntest::CEndChildOnExit endViewer(viewer.pid);
    ASSERT_TRUE(WaitForText(viewer, "this one is a viewer", kStartLimit)) << viewer.seen;
    ASSERT_TRUE(WaitForText(viewer, "service running", kStartLimit)) << viewer.seen;
    ASSERT_FALSE(SegmentsOf(home).empty()) << "the viewer's tree has no stores";
    EXPECT_EQ(SegmentsOwnedBy(viewer.pid, home), std::set<std::string>{})
        << "the viewer owns" << Listed(SegmentsOwnedBy(viewer.pid, home));
    ASSERT_EQ(kill(first.pid, SIGCONT), 0);

    // The first one's tree: it owns every store of the data root, the viewer still none.
    ASSERT_TRUE(WaitForText(first, "tarvelinnet: service running", std::chrono::seconds(240))) << first.seen;
    EXPECT_EQ(SegmentsOwnedBy(first.pid, home), SegmentsOf(home))
        << "owned by the first:" << Listed(SegmentsOwnedBy(first.pid, home))
        << "\nof the data root:" << Listed(SegmentsOf(home));
    EXPECT_EQ(SegmentsOwnedBy(viewer.pid, home), std::set<std::string>{});

    // The viewer ends; the first one goes on recording every store.
    ASSERT_EQ(kill(viewer.pid, SIGTERM), 0);
    EXPECT_EQ(WaitForExit(viewer.pid, kStopLimit), 0) << viewer.seen;
    close(viewer.out);
    timespec viewerEnded{};
    clock_gettime(CLOCK_REALTIME, &viewerEnded);
    EXPECT_EQ(SegmentsOwnedBy(first.pid, home), SegmentsOf(home))
        << "owned by the first:" << Listed(SegmentsOwnedBy(first.pid, home));

    ASSERT_EQ(kill(first.pid, SIGTERM), 0);
    EXPECT_EQ(WaitForExit(first.pid, std::chrono::seconds(90)), 0);
    close(first.out);
    const auto files = DayFiles(home.DataRoot());
    EXPECT_FALSE(files.empty());
    for (const auto& [path, written] : files)
        EXPECT_TRUE(NotBefore(written, viewerEnded)) << path << " was not written by the first one at its stop";
    EXPECT_EQ(SegmentsOf(home), std::set<std::string>{}) << "left after the clean stop:" << Listed(SegmentsOf(home));
}

// A viewer's mapping of one store's memory, from /proc/<pid>/maps.
struct SViewerMapping {
    unsigned long long start = 0, end = 0, inode = 0;
    bool bRemoved = false; // the memory's name was removed ("(deleted)")
};

// The viewer's mappings of the home's store memory, by segment name.
std::map<std::string, SViewerMapping> MappingsOf(pid_t pid, const CTempHome& home) {
    const std::string head = "/dev/shm/tln-" + std::to_string(getuid()) + "-" + home.ShmPrefix();
    std::map<std::string, SViewerMapping> mappings;
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(maps, line);) {
        SViewerMapping m;
        char path[512] = {};
        if (std::sscanf(line.c_str(), "%llx-%llx %*s %*s %*s %llu %511[^\n]", &m.start, &m.end, &m.inode, path) != 4)
            continue;
        std::string file = path;
        file.erase(0, file.find_first_not_of(' '));
        if (file.rfind(head, 0) != 0)
            continue;
        const std::string removed = " (deleted)";
        m.bRemoved =
            file.size() > removed.size() && file.compare(file.size() - removed.size(), removed.size(), removed) == 0;
        if (m.bRemoved)
            file.erase(file.size() - removed.size());
        mappings.emplace(file.substr(std::strlen("/dev/shm/")), m);
    }
    return mappings;
}

// What the viewer reads of a store, its header and slots (what its charts and statistics read),
// through /proc/<pid>/mem; beside it the same bytes of the memory the name stands for now.
bool ViewerReadsTheNamedMemory(pid_t pid, const std::string& name, const SViewerMapping& m, std::string& why) {
    constexpr std::size_t kImage = 160 + 8640 * 2; // header and the slots of a 2-byte day store
    const struct stat named = [&] {
        struct stat st {};
        if (stat(("/dev/shm/" + name).c_str(), &st) != 0)
            st.st_ino = 0;
        return st;
    }();
    if (m.bRemoved || m.inode != named.st_ino) {
        why = name + ": the viewer maps removed memory";
        return false;
    }
    std::vector<char> seen(kImage), now(kImage);
    const int mem = open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    const int shm = open(("/dev/shm/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    const bool read = mem >= 0 && shm >= 0 && m.end - m.start >= kImage &&
                      pread(mem, seen.data(), kImage, static_cast<off_t>(m.start)) == static_cast<ssize_t>(kImage) &&
                      pread(shm, now.data(), kImage, 0) == static_cast<ssize_t>(kImage);
    if (mem >= 0)
        close(mem);
    if (shm >= 0)
        close(shm);
    if (!read) {
        why = name + ": not read: " + std::strerror(errno);
        return false;
    }
    if (seen != now) { // the owner may have written between the two reads
        why = name + ": the viewer reads other values";
        return false;
    }
    return true;
}

// A viewer runs while the first instance stops cleanly and starts again: the stop removes the
// first one's memory, which the viewer still maps; once the next run has made its stores, the
// viewer reads that run's memory (its charts and statistics show the new run's values), not the
// removed memory's frozen values. The viewer's reading is taken from its own address space.
TEST(ServiceMode, AViewerFollowsTheFirstInstanceAcrossItsRestart) {
    CTempHome home, viewerHome;
    viewerHome.Preset("DATA_PATH", home.DataRoot());
    viewerHome.Preset("SINGLE_INSTANCE", "0");
    SChild first = StartService(home);
    ASSERT_GT(first.pid, 0);
    tlntest::CEndChildOnExit endFirst(first.pid);
    ASSERT_TRUE(WaitForText(first, "tarvelinnet: service running", kStartLimit)) << first.seen;
    SChild viewer = StartChild(TLN_APP_PATH, {"tarvelinnet", "--service"},
                               ChildEnvironment(viewerHome, "", home.Runtime(), home.ShmPrefix()));
    ASSERT_GT(viewer.pid, 0);
    const tlntest::CEndChildOnExit endViewer(viewer.pid);
    ASSERT_TRUE(WaitForText(viewer, "this one is a viewer", kStartLimit)) << viewer.seen;
    ASSERT_TRUE(WaitForText(viewer, "service running", kStartLimit)) << viewer.seen;
    ASSERT_FALSE(MappingsOf(viewer.pid, home).empty()) << "the viewer reads no store";

    // The clean stop removes the first one's memory; the viewer keeps what it mapped.
    ASSERT_EQ(kill(first.pid, SIGTERM), 0);
    ASSERT_EQ(WaitForExit(first.pid, kStopLimit), 0);
    close(first.out);
    EXPECT_EQ(SegmentsOf(home), std::set<std::string>{}) << "left after the clean stop:" << Listed(SegmentsOf(home));

    SChild next = StartService(home);
    ASSERT_GT(next.pid, 0);
    const tlntest::CEndChildOnExit endNext(next.pid);
    ASSERT_TRUE(WaitForText(next, "tarvelinnet: service running", kStartLimit)) << next.seen;
    ASSERT_FALSE(SegmentsOwnedBy(next.pid, home).empty()) << "the next run made no stores";

    // Every store of the next run that the viewer shows: the viewer reads its memory, within a
    // few of its refresh passes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    std::string why;
    for (;;) {
        const auto mappings = MappingsOf(viewer.pid, home);
        const std::set<std::string> owned = SegmentsOwnedBy(next.pid, home);
        int shown = 0;
        why.clear();
        for (const auto& [name, mapping] : mappings) {
            if (owned.count(name) == 0)
                continue;
            ++shown;
            std::string one;
            if (!ViewerReadsTheNamedMemory(viewer.pid, name, mapping, one))
                why += "\n  " + one;
        }
        if (shown == 0)
            why = "the viewer shows none of the next run's stores";
        if (why.empty() || std::chrono::steady_clock::now() > deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    EXPECT_EQ(why, "") << "the viewer does not read the next run's memory";

    ASSERT_EQ(kill(viewer.pid, SIGTERM), 0);
    EXPECT_EQ(WaitForExit(viewer.pid, kStopLimit), 0) << viewer.seen;
    close(viewer.out);
    ASSERT_EQ(kill(next.pid, SIGTERM), 0);
    EXPECT_EQ(WaitForExit(next.pid, kStopLimit), 0);
    close(next.out);
    EXPECT_EQ(SegmentsOf(home), std::set<std::string>{}) << "left after the clean stop:" << Listed(SegmentsOf(home));
}

// A clean stop leaves no memory of its data root in /dev/shm: every store closed with its day file
// written whole. Memory that a program before the data root's tag left (killed just before an
// update) is dealt with at the start: a store whose day file of that date this data root holds,
// written from that memory, is taken over (the day file gets the slots recorded after its last
// write, though the device is not found); memory of no day file here may be another data root's,
// not written yet: it survives the start and the stop, and the event log says so.
TEST(ServiceMode, ACleanStopLeavesNoMemoryAndThePreviousNamingIsTakenOverOrLeft) {
    CTempHome home;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char date[16];
    std::strftime(date, sizeof date, "%Y%m%d", &local);
    const std::string taken = "00000000ABCD26_0";
    const std::string anotherRoots = "00000000ABCD26_1";
    tlntest::SPreviousMemory memory;
    memory.date = static_cast<std::uint32_t>(std::stoul(date));
    memory.slots = {{5, 55}, {6, 66}};
    for (const std::string& name : {taken, anotherRoots})
        ASSERT_TRUE(tlntest::MakePreviousMemory(home.ShmPrefix(), name, memory));
    // The day file as written before the last slot: the header and slot 5.
    const std::string dayFile = home.DataRoot() + "Data/" + date + "/" + taken + ".TLN";
    {
        std::vector<char> image(160 + 8640 * 2, 0);
        const std::uint32_t range = 1000;
        const std::uint16_t slot5 = 55;
        std::memcpy(image.data() + 104, &range, 4);
        std::memcpy(image.data() + 160 + 2 * 5, &slot5, 2);
        fs::create_directories(fs::path(dayFile).parent_path());
        std::ofstream(dayFile, std::ios::binary).write(image.data(), static_cast<std::streamsize>(image.size()));
    }
    const auto previousThere = [&](const std::string& name) {
        return fs::exists("/dev/shm" + tlntest::PreviousSegmentName(home.ShmPrefix(), name));
    };

    SChild c = StartService(home);
    ASSERT_GT(c.pid, 0);
    const tlntest::CEndChildOnExit endC(c.pid);
    ASSERT_TRUE(WaitForText(c, "tarvelinnet: service running", kStartLimit)) << c.seen;
    EXPECT_FALSE(previousThere(taken)) << "memory of the previous naming left after the start";
    EXPECT_TRUE(previousThere(anotherRoots)) << "another data root's memory was removed before it was written";
    EXPECT_FALSE(SegmentsOf(home).empty()) << "the program made no stores";
    ASSERT_EQ(kill(c.pid, SIGTERM), 0);
    EXPECT_EQ(WaitForExit(c.pid, kStopLimit), 0);
    close(c.out);

    EXPECT_EQ(SegmentsOf(home),
              std::set<std::string>{"tln-" + std::to_string(getuid()) + "-" + home.ShmPrefix() + anotherRoots})
        << "left after the clean stop:" << Listed(SegmentsOf(home));
    const std::string log = ReadProtocol(home.DataRoot());
    EXPECT_EQ(CountOf(log, anotherRoots +
                               ": memory of the previous naming left for its own data root (no day file of " + date +
                               " here)"),
              1)
        << log;
    std::ifstream in(dayFile, std::ios::binary);
    const std::string day((std::istreambuf_iterator<char>(in)), {});
    ASSERT_EQ(day.size(), 160u + 8640 * 2);
    std::uint16_t slot5 = 0, slot6 = 0;
    std::memcpy(&slot5, day.data() + 160 + 2 * 5, 2);
    std::memcpy(&slot6, day.data() + 160 + 2 * 6, 2);
    EXPECT_EQ(slot5, 55);
    EXPECT_EQ(slot6, 66) << "the slot recorded after the day file's last write was not taken over";
}

} // namespace
