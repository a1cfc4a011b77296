// The release of the 1-Wire adapters at the end: a thread that does not stop keeps its buffers
// and is reported, and the release still ends.

#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "core/foundation/GlobalState.h"
#include "core/state/NodeInfo.h"
#include "ui/FrameShutdown.h"

namespace {

class AdapterRelease : public ::testing::Test {
protected:
    AdapterRelease() { ResetGlobalState(); }
    ~AdapterRelease() override { ResetGlobalState(); }
    SNodeInfo m_buffers[4][SAdapterInfo::kNodes]{};
};

TEST_F(AdapterRelease, ABusyAdapterKeepsItsBuffersAndTheOthersAreFreed) {
    gTVS.g_TLNAdapters[0].pNodes = m_buffers[0];
    gTVS.g_TLNAdapters[0].pNodes2 = m_buffers[1];
    gTVS.g_USBAdapters[3].pNodes = m_buffers[2];
    gTVS.g_TLNAdapters[5].pNodes = m_buffers[3];

    // Adapter 5's thread never ends while the release runs; adapter 0's ends on the stop bit.
    std::latch released(1);
    gTVS.g_TLNAdapters[5].nBusy = 1;
    gTVS.g_TLNAdapters[0].nBusy = 1;
    std::thread stuck([&] {
        released.wait();
        gTVS.g_TLNAdapters[5].nBusy = 0;
    });
    int steps = 0;
    SAdapterRelease ops;
    ops.nBudgetSteps = 21;
    ops.waitStep = [&] {
        ++steps;
        // Adapter 0 sees its stop request at the first wait.
        if (gTVS.g_TLNAdapters[0].dwFlags & ADAPTER_STOP_REQUEST)
            gTVS.g_TLNAdapters[0].nBusy = 0;
    };
    std::vector<SAdapterInfo*> freed;
    ops.freeBuffers = [&](SAdapterInfo& a) {
        freed.push_back(&a);
        a.pNodes = a.pNodes2 = nullptr;
    };
    std::vector<std::string> log;
    ops.log = [&](const std::string& text) { log.push_back(text); };

    EXPECT_EQ(ReleaseAllAdapters(ops), 1);
    released.count_down();
    stuck.join();

    EXPECT_EQ(steps, 21); // one shared budget
    for (int i = 0; i < 8; ++i) {
        EXPECT_TRUE(gTVS.g_TLNAdapters[i].dwFlags & ADAPTER_STOP_REQUEST) << i;
        EXPECT_TRUE(gTVS.g_USBAdapters[i].dwFlags & ADAPTER_STOP_REQUEST) << i;
    }
    EXPECT_EQ(freed, (std::vector<SAdapterInfo*>{&gTVS.g_TLNAdapters[0], &gTVS.g_USBAdapters[3]}));
    EXPECT_EQ(gTVS.g_TLNAdapters[5].pNodes, m_buffers[3]); // kept: its thread may still write
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("Serial adapter 5"), std::string::npos);
}

TEST_F(AdapterRelease, IdleAdaptersAreFreedWithoutWaiting) {
    gTVS.g_USBAdapters[0].pNodes = m_buffers[0];
    int steps = 0, freed = 0;
    SAdapterRelease ops;
    ops.waitStep = [&] { ++steps; };
    ops.freeBuffers = [&](SAdapterInfo& a) {
        ++freed;
        a.pNodes = nullptr;
    };
    EXPECT_EQ(ReleaseAllAdapters(ops), 0);
    EXPECT_EQ(steps, 0);
    EXPECT_EQ(freed, 1);
}

} // namespace
