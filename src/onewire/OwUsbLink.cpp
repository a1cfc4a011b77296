/*
 * Forwards each adapter call to the link object installed at that moment. Link() loads the shared
 * pointer anew per call, so a replacement takes effect from the next call on, while a call already
 * running stays on the old object. The pointer is not owned here: whoever installs a link must
 * keep it alive until it is replaced and running calls have returned.
 */
#include "onewire/OwUsbLink.h"

#include <atomic>
#include <cstring>

#include "core/foundation/GlobalState.h"
#include "onewire/OwError.h"

namespace {

bool ValidUsb(int usb) {
    return usb >= 0 && usb < MAX_PORTS;
}

// Stands in while no USB link is installed: nothing can reach a USB adapter.
class CNoUsbLink final : public IOwUsbLink {
public:
    int Level(int usb, int) override { return Fail(usb); }
    int TouchBit(int usb, int) override { return Fail(usb); }
    int TouchByte(int usb, int) override { return Fail(usb); }
    int TouchReset(int usb) override { return Fail(usb); }
    int WriteBytePower(int usb, int) override { return Fail(usb); }
    int Access(int usb) override { return Fail(usb); }
    int First(int usb, int, int) override { return Fail(usb); }
    int Next(int usb, int, int) override { return Fail(usb); }
    // The current ROM is kept in the port-state record, which needs no adapter.
    void SerialNum(int usb, unsigned char* rom, int read) override {
        // Checked before the record is indexed; a bad number or null buffer leaves both ROM copies
        // unchanged.
        if (!ValidUsb(usb) || !rom)
            return;
        SDS2490State& s = gTVS.g_DS2490State[usb];
        // Non-zero read copies the stored ROM out to the caller, 0 stores the caller's ROM; either
        // way rom must span the full size of abRom.
        if (read)
            std::memcpy(rom, s.abRom, sizeof s.abRom);
        else
            std::memcpy(s.abRom, rom, sizeof s.abRom);
    }
    void Release(int) override {}
    int Block(int usb, int, unsigned char*, int) override { return Fail(usb); }

private:
    // A 0 can also be a genuine bit or byte, so the raised error is what marks the failure.
    static int Fail(int usb) {
        owRaiseError_DS9490(usb, OWERROR_SYSTEM_RESOURCE_INIT_FAILED);
        return 0;
    }
};

CNoUsbLink g_noUsbLink;
std::atomic<IOwUsbLink*> g_usbLink{nullptr};

IOwUsbLink& Link() {
    // Acquire pairs with the release in SetOwUsbLink, so a thread that sees the new pointer also
    // sees the object's finished construction.
    IOwUsbLink* link = g_usbLink.load(std::memory_order_acquire);
    return link ? *link : g_noUsbLink;
}

} // namespace

IOwUsbLink* SetOwUsbLink(IOwUsbLink* link) {
    return g_usbLink.exchange(link, std::memory_order_acq_rel);
}

int owLevel_DS9490(int usb, int level) {
    return Link().Level(usb, level);
}
int owTouchBit_DS9490(int usb, int bit) {
    return Link().TouchBit(usb, bit);
}
int owTouchByte_DS9490(int usb, int byte) {
    return Link().TouchByte(usb, byte);
}
int owTouchReset_DS9490(int usb) {
    return Link().TouchReset(usb);
}
int owWriteBytePower_DS9490(int usb, int byte) {
    return Link().WriteBytePower(usb, byte);
}
int owAccess_DS9490(int usb) {
    return Link().Access(usb);
}
int owFirst_DS9490(int usb, int doReset, int alarmOnly) {
    return Link().First(usb, doReset, alarmOnly);
}
int owNext_DS9490(int usb, int doReset, int alarmOnly) {
    return Link().Next(usb, doReset, alarmOnly);
}
void owSerialNum_DS9490(int usb, unsigned char* rom, int read) {
    Link().SerialNum(usb, rom, read);
}
void owRelease_DS9490(int usb) {
    Link().Release(usb);
}
int owBlock_DS9490(int usb, int doReset, unsigned char* buffer, int length) {
    return Link().Block(usb, doReset, buffer, length);
}
