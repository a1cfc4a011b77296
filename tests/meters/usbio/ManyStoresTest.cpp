// A large house: every live store keeps a descriptor for as long as it records. A Modbus line
// opened after more than a thousand of them must still get a number below 1024, where the
// library's select() can wait on it (a higher one overflows its descriptor set: an abort with
// fortify, memory overwritten without), and the meter on it must be polled.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ModbusServers.h"
#include "PortTestEnv.h"
#include "StoreSegments.h"
#include "TestSupport.h"
#include "core/foundation/GlobalState.h"
#include "core/store/SharedMemory.h"
#include "core/store/Storage.h"
#include "meters/ModbusMaster.h"

namespace {

constexpr int kStores = 1100;
constexpr int kLinePort = 9;

// The descriptors of this process open on path.
std::vector<int> DescriptorsOn(const std::string& path) {
    std::vector<int> fds;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        std::error_code readError;
        if (std::filesystem::read_symlink(e.path(), readError) == path)
            fds.push_back(std::stoi(e.path().filename().string()));
    }
    return fds;
}

TEST(ManyStores, AModbusLineOpenedAfterThemIsPolled) {
    rlimit rl{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
    if (rl.rlim_max != RLIM_INFINITY && rl.rlim_max < 2 * kStores)
        GTEST_SKIP() << "the hard open-file limit " << rl.rlim_max << " holds no " << kStores << " stores";

    CPortTestEnv env;
    // The stores flush each day and year file they write to the disk: 2200 files at the start and
    // again at the close take half a minute on a disk. The shared-memory folder, which the stores
    // need anyway, holds them in memory.
    tlntest::CTempDir root("tln-many-stores", "/dev/shm");
    ASSERT_FALSE(root.Path().empty());
    std::snprintf(gTVS.szData_Path_buffer, sizeof gTVS.szData_Path_buffer, "%s/", root.Path().c_str());
    gTVS.nStorageDays = 7;
    SetSharedSegmentPrefix("m" + std::to_string(getpid()) + "-");
    const tlntest::SUnlinkSegments unlink(SharedSegmentPrefix());

    std::vector<std::unique_ptr<CStorage>> stores;
    for (int i = 0; i < kStores; ++i) {
        // Fifty thermometers an adapter, as on the buses of a house.
        char adapter[16], id[32];
        std::snprintf(adapter, sizeof adapter, "%012X09", i / 50);
        std::snprintf(id, sizeof id, "%012X26_0", i);
        stores.push_back(std::make_unique<CStorage>(nullptr, adapter, id, STORE_DAY_SLOTS, 0x26, 0, 0, 1));
        ASSERT_TRUE(stores.back()->IsOwner()) << id;
    }

    CModbusSlaves slaves;
    slaves.AddSlave(1);
    slaves.SetInputFloat(1, 52, 1234.5f);
    CModbusRtuServer server(slaves);
    ASSERT_FALSE(server.SlavePath().empty());
    MapComPortPath(kLinePort, server.SlavePath());
    std::unique_ptr<IModbusMaster> master;
    ASSERT_EQ(CreateModbusMaster(master, kLinePort, 9600), 0);

    const std::vector<int> line = DescriptorsOn(server.SlavePath());
    ASSERT_FALSE(line.empty()) << "the master has the line open";
    for (const int fd : line)
        ASSERT_LT(fd, 1024) << "the line's descriptor, opened after " << kStores << " stores";
    double power = 0;
    ASSERT_EQ(master->ReadInputFloat(1, 52, power), 0);
    EXPECT_EQ(power, 1234.5);
    DeleteModbusMaster(master);

    stores.clear();
    SetSharedSegmentPrefix("");
}

} // namespace
