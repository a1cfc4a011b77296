#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "AdapterRig.h"
#include "core/log/DebugOut.h"
#include "onewire/OwEnumeration.h"
#include "onewire/OwLinkDS2490.h"
#include "onewire/OwReadCycle.h"
#include "onewire/OwUsbLink.h"
#include "sim/FakeDS2490.h"
#include "sim/SimOwSwitches.h"

namespace owtest {
namespace {

constexpr int USB = 1; // the first number AcquireDS9490 hands out

// A fake DS2490 on USB number 1 with its bus, the USB link installed, and the traces kept.
struct SUsbRig {
    CPortTestEnv env;
    CSimOwBus bus;
    CFakeDS2490 fake{bus};
    CFakeDS2490Backend backend;
    IOwUsbLink* previous = SetOwUsbLink(&Ds2490Link());
    std::mutex traceLock;
    std::vector<std::string> traces;
    CThreadWaits waits;

    SUsbRig() {
        backend.Plug(USB, fake);
        SetDebugSink([this](const std::string& text) {
            std::lock_guard lock(traceLock);
            traces.push_back(text);
        });
    }
    ~SUsbRig() {
        StopAllAdapters();
        SetDebugSink(nullptr);
        owRelease_DS9490(USB);
        SetOwUsbLink(previous);
    }
    std::vector<int> TunedLatencies() {
        std::lock_guard lock(traceLock);
        std::vector<int> latencies;
        for (const std::string& t : traces) {
            int index = 0, nodes = 0, latency = 0;
            if (std::sscanf(t.c_str(), "-CountNodesOnUSBAdapter %d: %d Nodes %d ms Latency", &index, &nodes,
                            &latency) == 3)
                latencies.push_back(latency);
        }
        return latencies;
    }
    bool Traced(const std::string& prefix) {
        std::lock_guard lock(traceLock);
        for (const std::string& t : traces)
            if (t.rfind(prefix, 0) == 0)
                return true;
        return false;
    }
};

TEST(UsbAdapterThread, AcquiresEnumeratesTunesTheLatencyAndReads) {
    SUsbRig rig;
    rig.bus.Add<CSimIdChip>(0x81, 0x2222);
    CSimDS18B20* sensor = rig.bus.Add<CSimDS18B20>(0x100);
    sensor->SetTemperature(21.5);
    CSimDS2413* dual = rig.bus.Add<CSimDS2413>(0x900);
    ASSERT_EQ(AcquireDS9490(), 1);
    ASSERT_TRUE(rig.waits.WaitCycles(1));
    const SAdapterInfo& a = gTVS.g_USBAdapters[0];
    for (int n = 0; n < OwGet(a.nNodes); ++n)
        if (OwGet(a.pNodes[n].abId[0]) == 0x3A) {
            a.pNodes[n].SetValue(1, 1); // A on, B off: the same byte as on a serial adapter
            a.pNodes[n].SetValue(3, 0);
        }
    ASSERT_TRUE(rig.waits.FinishCycles(4));
    StopAllAdapters();

    EXPECT_EQ(gTVS.nNextUSBNumber, USB);
    EXPECT_EQ(gTVS.nUSBAdaptersStarted.load(), 1);
    EXPECT_EQ(a.nPort, OW_USB_PORT_BASE + USB);
    EXPECT_STREQ(a.szId, "00000000222281");
    EXPECT_EQ(a.nNodes, 3);
    EXPECT_EQ(dual->LastWrite(), 0xFE);
    const std::vector<int> expected = {60, 45, 34, 26, 20, 15, 12, 9, 7, 6, 5, 4, 3, 2, 1, 0};
    EXPECT_EQ(rig.TunedLatencies(), expected) << "a bus that keeps answering is tuned down to 0";
    EXPECT_EQ(gTVS.g_DS2490State[USB].nLatency, 0);
    bool read = false;
    for (int n = 0; n < 3; ++n)
        if (a.pNodes[n].abId[0] == 0x28) {
            read = true;
            EXPECT_EQ(a.pNodes[n].Value(0), 1224);
            EXPECT_EQ(a.pNodes[n].nErrors, 0);
        }
    EXPECT_TRUE(read);
    EXPECT_TRUE(rig.waits.Events().empty());
}

// A counter that does not count shows what it holds (value 32) after its first read on USB too.
TEST(UsbAdapterThread, ACounterShowsItsCountWithoutCounting) {
    SUsbRig rig;
    rig.bus.Add<CSimIdChip>(0x81, 0x2222);
    CSimDS2423* counter = rig.bus.Add<CSimDS2423>(0x800);
    counter->SetCounter(14, 1234);
    counter->SetCounter(15, 77);
    ASSERT_EQ(AcquireDS9490(), 1);
    ASSERT_TRUE(rig.waits.FinishCycles(3));
    StopAllAdapters();
    const SAdapterInfo& a = gTVS.g_USBAdapters[0];
    bool read = false;
    for (int n = 0; n < OwGet(a.nNodes); ++n)
        if (a.pNodes[n].abId[0] == 0x1D) {
            read = true;
            EXPECT_EQ(a.pNodes[n].nErrors, 0);
            EXPECT_EQ(a.pNodes[n].Shown(0), 1234);
        }
    EXPECT_TRUE(read);
}

TEST(UsbAdapterThread, ANinthAdapterIsReleasedAgain) {
    SUsbRig rig;
    rig.bus.Add<CSimDS18B20>(0x100);
    gTVS.nUSBAdapters = 8;
    EXPECT_EQ(AcquireDS9490(), 0);
    EXPECT_EQ(gTVS.nUSBAdapters, 8);
    EXPECT_EQ(gTVS.nUSBAdaptersStarted.load(), 0);
    EXPECT_EQ(gTVS.g_DS2490State[USB].ahUSB, nullptr) << "the adapter was given back";
    EXPECT_TRUE(rig.Traced("-AcquireDS9490 1: no slot"));
    EXPECT_EQ(gTVS.SearchThreads.load(), 0);
}

// A second instance (a viewer) opens no adapter: it records nothing from one, and a claim in the
// first program's gaps (a new search, a restart) would take the adapter from the first program.
TEST(UsbAdapterThread, AViewerOpensNoAdapter) {
    SUsbRig rig;
    rig.bus.Add<CSimDS18B20>(0x100);
    gTVS.bOtherInstance = 1;
    EXPECT_EQ(AcquireDS9490(), 0);
    EXPECT_EQ(rig.backend.Opens(), 0) << "the viewer opened the adapter";
    EXPECT_TRUE(rig.fake.Calls().empty());
    EXPECT_EQ(gTVS.nUSBAdapters, 0);
    EXPECT_EQ(gTVS.nUSBAdaptersStarted.load(), 0);
    EXPECT_EQ(gTVS.SearchThreads.load(), 0);
}

TEST(UsbReadCycle, ASlowCycleStillCountsItsNodes) {
    // Where a serial cycle of two nodes in 9000 ms fails, a USB cycle gives its node count.
    SUsbRig rig;
    rig.bus.Add<CSimIdChip>(0x81, 0x2222);
    rig.bus.Add<CSimDS18B20>(0x100)->SetTemperature(21.5);
    SAdapterInfo& a = gTVS.g_USBAdapters[0];
    const int port = OW_USB_PORT_BASE + USB;
    ASSERT_EQ(owAcquire_DS9490(port, 0), 1);
    a.nPort = static_cast<std::int16_t>(port);
    a.nIndex = 0;
    AllocAdapterNodes(a);
    gTVS.nUSBAdapters = 1;
    ASSERT_EQ(InitNodesOnUSBAdapter(a), 2);
    a.nIdPauseMs = 100;
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(ReadUSBAdapterNodes(a), 2);
    a.nIdPauseMs = 9000;
    EXPECT_EQ(ReadUSBAdapterNodes(a), 2);
    EXPECT_GE(a.nCycleMs, 9000);
}

} // namespace
} // namespace owtest
