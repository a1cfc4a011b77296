// The 1-Wire records of the global state, the 1-Wire lock and the stop request of the adapters.
#include <gtest/gtest.h>

#include <cstddef>

#include "core/foundation/GlobalState.h"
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

} // namespace
