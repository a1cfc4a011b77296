// The kernel's list of locks as the device lock reads it, to find a device locked elsewhere
// before opening it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "PtyDevice.h"
#include "ports/DeviceLock.h"

namespace {

TEST(DeviceLock, TheListOfLocksNamesTheDevicesFlockLock) {
    // The file asked for: device 0:1b (hexadecimal in the list), inode 3.
    const struct {
        const char* name;
        const char* list;
        bool held;
    } cases[] = {
        {"an exclusive lock", "1: FLOCK  ADVISORY  WRITE 23493 00:1b:3 0 EOF\n", true},
        {"a shared lock", "1: FLOCK  ADVISORY  READ 23493 00:1b:3 0 EOF\n", true},
        {"among other locks",
         "1: POSIX  ADVISORY  WRITE 812 fd:00:1310 0 EOF\n2: OFDLCK ADVISORY  READ -1 00:05:9 0 EOF\n"
         "3: FLOCK  ADVISORY  WRITE 23493 00:1b:3 0 EOF\n",
         true},
        {"the last line without its line end", "1: FLOCK  ADVISORY  WRITE 1 00:1b:3 0 EOF", true},
        {"only waiting for it", "1: -> FLOCK  ADVISORY  WRITE 23494 00:1b:3 0 EOF\n", false},
        {"a record lock on it", "1: POSIX  ADVISORY  WRITE 812 00:1b:3 0 EOF\n", false},
        {"another inode", "1: FLOCK  ADVISORY  WRITE 23493 00:1b:30 0 EOF\n", false},
        {"device 00:27, which is hexadecimal (not 0x1b)", "1: FLOCK  ADVISORY  WRITE 23493 00:27:3 0 EOF\n", false},
        {"a line cut short", "1: FLOCK  ADVISORY  WRITE 23493\n", false},
        {"no locks", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LocksListHoldsFlock(c.list, 0, 0x1b, 3), c.held) << c.name;
    EXPECT_TRUE(LocksListHoldsFlock("1: FLOCK  ADVISORY  WRITE 7 103:0a:42 0 EOF\n", 0x103, 10, 42))
        << "device numbers of more than two digits";
}

// The list as this kernel writes it names a lock taken on a terminal here.
TEST(DeviceLock, TheKernelsListShowsALockOnATerminal) {
    CPtyDevice device;
    ASSERT_TRUE(device.IsOpen());
    struct stat st {};
    ASSERT_EQ(::stat(device.SlavePath().c_str(), &st), 0);
    const auto listed = [&] {
        std::ifstream in("/proc/locks");
        const std::string list((std::istreambuf_iterator<char>(in)), {});
        return LocksListHoldsFlock(list, major(st.st_dev), minor(st.st_dev), st.st_ino);
    };
    EXPECT_FALSE(listed());
    const int fd = ::open(device.SlavePath().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    EXPECT_TRUE(listed());
    ::close(fd);
    EXPECT_FALSE(listed());
}

} // namespace
