#include "core/platform/AtomicFile.h"

#include <barrier>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>

#include <gtest/gtest.h>

#include "sim/TestSupport.h"

namespace fs = std::filesystem;

namespace {

using tlntest::ReadFile;
using tlntest::WriteFile;

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The whole file in one read (large files).
std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::error_code ec;
    std::string data(static_cast<std::size_t>(fs::file_size(path, ec)), '\0');
    in.read(data.data(), static_cast<std::streamsize>(data.size()));
    return in ? data : std::string();
}

std::set<std::string> Names(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.insert(e.path().filename().string());
    return names;
}

// Keeps the process's umask at a known value for the test and restores it.
class CUmask {
public:
    explicit CUmask(mode_t mask) : m_old(umask(mask)) {}
    ~CUmask() { umask(m_old); }

private:
    mode_t m_old;
};

// Whatever lies beside the target beforehand (a left-over or planted temporary under the old
// fixed name, a link to another file, an earlier target of a wider mode) neither changes the
// result's mode nor is written through.
TEST(ReplaceFileAtomically, ResultHasTheAskedModeWhateverLiesBeside) {
    const CUmask mask(022);
    enum class EPlant { Nothing, OpenTemporary, LinkToVictim, WideTarget };
    for (const EPlant plant : {EPlant::Nothing, EPlant::OpenTemporary, EPlant::LinkToVictim, EPlant::WideTarget}) {
        for (const mode_t mode : {mode_t(0600), mode_t(0644)}) {
            for (const bool sync : {false, true}) {
                tlntest::CTempDir dir("tln-atomic");
                const std::string target = dir / "settings.reg";
                const std::string victim = dir / "victim";
                WriteFile(victim, "victim");
                switch (plant) {
                case EPlant::Nothing:
                    break;
                case EPlant::OpenTemporary:
                    WriteFile(target + ".tmp", "planted");
                    chmod((target + ".tmp").c_str(), 0666);
                    break;
                case EPlant::LinkToVictim:
                    fs::create_symlink(victim, target + ".tmp");
                    break;
                case EPlant::WideTarget:
                    WriteFile(target, "old");
                    chmod(target.c_str(), 0666);
                    break;
                }
                const std::string what = "plant " + std::to_string(static_cast<int>(plant)) + " mode 0" +
                                         std::to_string(mode >> 6) + std::to_string((mode >> 3) & 7) +
                                         std::to_string(mode & 7) + (sync ? " sync" : "");
                const std::string data = "secret=1\n";
                ASSERT_TRUE(ReplaceFileAtomically(target, data.data(), data.size(), mode, sync)) << what;
                EXPECT_EQ(ReadFile(target), data) << what;
                EXPECT_EQ(ModeOf(target), mode) << what;
                EXPECT_EQ(ReadFile(victim), "victim") << what;
                std::set<std::string> expected{"settings.reg", "victim"};
                if (plant == EPlant::OpenTemporary || plant == EPlant::LinkToVictim)
                    expected.insert("settings.reg.tmp");
                EXPECT_EQ(Names(dir.Path()), expected) << what << ": no temporary of ours stays";
            }
        }
    }
}

// Two writers of the same file at once: both succeed and the file is always one of the two
// contents whole, never a mix or a cut one.
TEST(ReplaceFileAtomically, TwoWritersAtOnceEachWriteWholeFiles) {
    tlntest::CTempDir dir("tln-atomic");
    const std::string target = dir / "day.dat";
    const std::string a(512 * 1024, 'a'), b(384 * 1024, 'b');
    constexpr int kRounds = 40;
    // Both writers start each round together; when both have finished, the file is looked at.
    int phase = 0;
    int mixed = 0;
    std::barrier round(2, [&]() noexcept {
        if (phase++ % 2 == 1) {
            const std::string result = ReadWhole(target);
            mixed += result == a || result == b ? 0 : 1;
        }
    });
    bool okA = true, okB = true;
    auto writer = [&](const std::string& data, bool& ok) {
        for (int i = 0; i < kRounds; ++i) {
            round.arrive_and_wait();
            ok = ReplaceFileAtomically(target, data.data(), data.size(), 0644, false) && ok;
            round.arrive_and_wait();
        }
    };
    std::thread ta(writer, std::cref(a), std::ref(okA));
    std::thread tb(writer, std::cref(b), std::ref(okB));
    ta.join();
    tb.join();
    EXPECT_TRUE(okA);
    EXPECT_TRUE(okB);
    EXPECT_EQ(mixed, 0) << "rounds that left a file that is neither writer's";
    EXPECT_EQ(Names(dir.Path()), std::set<std::string>{"day.dat"});
}

TEST(ReplaceFileAtomically, FailuresLeaveNothingBehindAndSayWhy) {
    tlntest::CTempDir dir("tln-atomic");
    struct {
        std::string path;
        int error;
    } cases[] = {
        {dir / "missing/file", ENOENT},
        {dir / "folder", EISDIR}, // a folder stands where the file belongs
        {"", ENOENT},
    };
    fs::create_directories(dir / "folder");
    for (const auto& c : cases) {
        errno = 0;
        EXPECT_FALSE(ReplaceFileAtomically(c.path, "x", 1, 0644, true)) << c.path;
        EXPECT_EQ(errno, c.error) << c.path;
    }
    EXPECT_EQ(Names(dir.Path()), std::set<std::string>{"folder"});
    EXPECT_TRUE(fs::is_empty(dir / "folder"));
}

// A write that fails part-way (the file size limit is below the new contents) leaves the old
// file as it was and no temporary, for a target of an ordinary name and for one whose name is too
// long to take the temporary suffix; a write that fits replaces the file either way.
TEST(ReplaceFileAtomically, FailedWriteKeepsTheOldFileForShortAndLongNames) {
    constexpr rlim_t kLimit = 4096;
    struct {
        const char* what;
        std::size_t nameLength;
        std::size_t size;
        bool ok;
    } cases[] = {
        {"short name, fits", 8, 100, true},
        {"short name, over the size limit", 8, 3 * kLimit, false},
        {"name too long for the suffix, fits", 250, 100, true},
        {"name too long for the suffix, over the size limit", 250, 3 * kLimit, false},
    };
    // Over the limit, write() fails with EFBIG instead of the process getting SIGXFSZ.
    struct sigaction ignore = {};
    struct sigaction old = {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &old), 0);
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
    const rlimit saved = limit;
    for (const auto& c : cases) {
        tlntest::CTempDir dir("tln-atomic");
        const std::string name(c.nameLength, 'n');
        const std::string target = dir / name;
        WriteFile(target, "old contents");
        const std::string data(c.size, 'x');
        limit.rlim_cur = kLimit;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
        errno = 0;
        const bool ok = ReplaceFileAtomically(target, data.data(), data.size(), 0644, true);
        const int error = errno;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
        EXPECT_EQ(ok, c.ok) << c.what;
        if (!c.ok) {
            EXPECT_EQ(error, EFBIG) << c.what;
        }
        EXPECT_EQ(ReadWhole(target), c.ok ? data : "old contents") << c.what;
        EXPECT_EQ(Names(dir.Path()), std::set<std::string>{name}) << c.what << ": no temporary stays";
    }
    sigaction(SIGXFSZ, &old, nullptr);
}

} // namespace
