// The libusb transport and the link on a real DS2490 adapter, USB number 1. Skipped when none is
// attached.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "onewire/OwError.h"
#include "onewire/OwLinkDS2490.h"
#include "onewire/OwUsbLink.h"
#include "onewire/UsbTransport.h"
#include "sim/PortTestEnv.h"

namespace {

// Looks for the adapter's vendor and product ids in sysfs, then exercises it at two levels. One
// test opens a transport straight from the backend and talks to the chip; the other installs the
// DS2490 link and goes through acquire, search and release, checking the handle kept in the global
// record for adapter 1.
bool AdapterAttached() {
    DIR* dir = opendir("/sys/bus/usb/devices");
    if (!dir)
        return false;
    bool found = false;
    while (dirent* e = readdir(dir)) {
        const std::string base = std::string("/sys/bus/usb/devices/") + e->d_name;
        std::string vendor, product;
        std::ifstream(base + "/idVendor") >> vendor;
        std::ifstream(base + "/idProduct") >> product;
        // Entries without id files, such as "." and interfaces, leave both strings empty and
        // cannot match; an earlier match is kept.
        found = found || (vendor == "04fa" && product == "2490");
    }
    closedir(dir);
    return found;
}

TEST(Ds2490Hardware, TransportReachesTheAdapter) {
    if (!AdapterAttached())
        GTEST_SKIP() << "no USB 1-Wire adapter attached";
    std::string error;
    std::unique_ptr<IDs2490Transport> t = LibusbDs2490Backend().Open(1, error);
    ASSERT_TRUE(t) << error;
    EXPECT_TRUE(t->VendorRequest(DS2490_REQ_CONTROL, 0x0000, 0, DS2490_USB_TIMEOUT_MS));
    std::uint8_t status[DS2490_STATUS_SIZE] = {};
    EXPECT_GE(t->ReadStatus(status, sizeof status, DS2490_USB_TIMEOUT_MS), 16);
}

TEST(Ds2490Hardware, LinkAcquiresSearchesAndReleases) {
    if (!AdapterAttached())
        GTEST_SKIP() << "no USB 1-Wire adapter attached";
    CPortTestEnv env(true); // real pauses: the adapter needs its latency
    gTVS.g_DS2490State[1].nLatency = 80;
    IOwUsbLink* previous = SetOwUsbLink(&Ds2490Link());
    const int present = owAcquire_DS9490(OW_USB_PORT_BASE + 1, 0);
    // Checked before the branch: the handle must be open even when the acquire returned 0.
    EXPECT_NE(gTVS.g_DS2490State[1].ahUSB, nullptr);
    if (present) {
        ASSERT_EQ(owFirst_DS9490(1, 1, 0), 1);
        std::uint8_t rom[8];
        owSerialNum_DS9490(1, rom, 1);
        // The eighth ROM byte is the CRC of the first seven, so a CRC over all eight gives 0.
        EXPECT_EQ(Crc8(rom), 0);
    }
    owRelease_DS9490(1);
    EXPECT_EQ(gTVS.g_DS2490State[1].ahUSB, nullptr);
    SetOwUsbLink(previous);
}

} // namespace
