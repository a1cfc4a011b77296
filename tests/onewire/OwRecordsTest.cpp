// The 1-Wire records of the global state, the 1-Wire lock and the stop request of the adapters.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "core/foundation/GlobalState.h"
#include "core/state/AdapterInfo.h"
#include "core/state/NodeInfo.h"
#include "core/state/OwLock.h"
#include "core/system/Utilities.h"

namespace {

class OwRecordsTest : public ::testing::Test {
protected:
    void SetUp() override { ResetGlobalState(); }
    void TearDown() override { ResetGlobalState(); }
};

TEST_F(OwRecordsTest, LockCountsItsUsersAndRefusesASurplusReleaseOnNewerSystems) {
    struct SCase {
        int osClass;
        int surplusResult;
    };
    for (const SCase c : {SCase{13, 0}, SCase{9, 0}, SCase{8, 1}}) {
        ResetGlobalState();
        gTVS.nOSClass = c.osClass;
        EXPECT_EQ(InitCritSectionOW(), 1);
        EXPECT_EQ(InitCritSectionOW(), 1);
        EXPECT_EQ(gTVS.nOwLockUsers, 2);
        EXPECT_EQ(DeleteCritSectionOW(), 1);
        EXPECT_EQ(DeleteCritSectionOW(), 1);
        EXPECT_EQ(DeleteCritSectionOW(), c.surplusResult) << c.osClass;
        EXPECT_EQ(gTVS.nOwLockUsers, 0) << c.osClass;
        // The lock still works after every user has gone.
        std::lock_guard lock(OwLock());
    }
}

TEST_F(OwRecordsTest, TerminateAllAsksEveryAdapterToStop) {
    gTVS.g_TLNAdapters[3].dwFlags = ADAPTER_ENUM_DONE;
    TerminateAll();
    for (const SAdapterInfo* table : {gTVS.g_TLNAdapters, gTVS.g_USBAdapters})
        for (int i = 0; i < 8; ++i)
            EXPECT_TRUE(table[i].dwFlags & ADAPTER_STOP_REQUEST) << i;
    EXPECT_EQ(gTVS.g_TLNAdapters[3].dwFlags, ADAPTER_ENUM_DONE | ADAPTER_STOP_REQUEST);
    EXPECT_NE(gTVS.bStop.load(), 0);
}

TEST_F(OwRecordsTest, AnOpenedAdapterGetsTwoZeroedNodeBuffersFreedAtExit) {
    SAdapterInfo& adapter = gTVS.g_USBAdapters[2];
    ASSERT_TRUE(AllocAdapterNodes(adapter));
    ASSERT_NE(adapter.pNodes, nullptr);
    ASSERT_NE(adapter.pNodes2, nullptr);
    EXPECT_NE(adapter.pNodes, adapter.pNodes2);
    static const unsigned char zero[sizeof(SNodeInfo)] = {};
    for (const SNodeInfo* buffer : {adapter.pNodes, adapter.pNodes2})
        for (int i = 0; i < SAdapterInfo::kNodes; ++i)
            EXPECT_EQ(std::memcmp(&buffer[i], zero, sizeof zero), 0) << i;
    // Opened again, the adapter keeps its buffers and what the nodes hold.
    adapter.pNodes[31].SetValue(0, 77);
    SNodeInfo* const first = adapter.pNodes;
    ASSERT_TRUE(AllocAdapterNodes(adapter));
    EXPECT_EQ(adapter.pNodes, first);
    EXPECT_EQ(adapter.pNodes[31].Value(0), 77);

    ASSERT_TRUE(AllocAdapterNodes(gTVS.g_TLNAdapters[7]));
    FreeAdapterNodes();
    for (const SAdapterInfo* table : {gTVS.g_TLNAdapters, gTVS.g_USBAdapters})
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(table[i].pNodes, nullptr) << i;
            EXPECT_EQ(table[i].pNodes2, nullptr) << i;
        }
}

TEST_F(OwRecordsTest, AnAdapterStillBusyAtExitKeepsItsBuffers) {
    // A read cycle that never ended may still write into its nodes: its buffers are leaked, not
    // freed under it. The others are freed.
    SAdapterInfo& stuck = gTVS.g_TLNAdapters[1];
    ASSERT_TRUE(AllocAdapterNodes(stuck));
    ASSERT_TRUE(AllocAdapterNodes(gTVS.g_USBAdapters[0]));
    SNodeInfo* const nodes = stuck.pNodes;
    stuck.nBusy.store(1);
    FreeAdapterNodes();
    EXPECT_EQ(stuck.pNodes, nodes);
    EXPECT_EQ(gTVS.g_USBAdapters[0].pNodes, nullptr);
    // Once it has come to rest, the per-adapter form frees it (the shut-down's hook).
    stuck.nBusy.store(0);
    FreeAdapterNodes(stuck);
    EXPECT_EQ(stuck.pNodes, nullptr);
    EXPECT_EQ(stuck.pNodes2, nullptr);
}

} // namespace
