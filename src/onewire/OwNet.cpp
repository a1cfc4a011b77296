/*
 * Routes each 1-Wire bus operation to the USB link or the DS9097U link, depending on the kind of
 * port. The caller's port number is turned into the link's own index on the way, and the link's
 * result comes back unchanged. Byte reads and writes are both built on the byte exchange, and
 * nothing is kept here between calls.
 */
#include "onewire/OwNet.h"

#include "onewire/OwLinkDS2480.h"
#include "onewire/OwPort.h"
#include "onewire/OwSearch.h"
#include "onewire/OwUsbLink.h"

namespace {

// A port of any kind other than USB goes to the DS9097U link, with no error for an unknown kind.
bool Usb(int port) {
    return OwKind(port) == OW_KIND_USB;
}

} // namespace

int owLevel(int port, int level) {
    const int n = OwPortIndex(port);
    return Usb(port) ? owLevel_DS9490(n, level) : owLevel_DS9097U(n, level);
}

// Sending all ones leaves the line free in every bit slot, so the byte that comes back is what the
// device drove.
int owReadByte(int port) {
    return owTouchByte(port, 0xFF);
}

int owTouchBit(int port, int bit) {
    const int n = OwPortIndex(port);
    return Usb(port) ? owTouchBit_DS9490(n, bit) : owTouchBit_DS9097U(n, bit);
}

int owTouchByte(int port, int byte) {
    const int n = OwPortIndex(port);
    return Usb(port) ? owTouchByte_DS9490(n, byte) : owTouchByte_DS9097U(n, byte);
}

int owTouchReset(int port) {
    const int n = OwPortIndex(port);
    return Usb(port) ? owTouchReset_DS9490(n) : owTouchReset_DS9097U(n);
}

// Succeeds only if the echo equals the low eight bits of byte; a device pulling the line low
// during the write makes it 0.
int owWriteByte(int port, int byte) {
    return owTouchByte(port, byte) == (byte & 0xFF) ? 1 : 0;
}

int owWriteBytePower(int port, int byte) {
    const int n = OwPortIndex(port);
    return Usb(port) ? owWriteBytePower_DS9490(n, byte) : owWriteBytePower_DS9097U(n, byte);
}

int owAccess(int port) {
    const int n = OwPortIndex(port);
    return Usb(port) ? owAccess_DS9490(n) : owAccess_DS9097U(n);
}

int owFirst(int port, int doReset, int alarmOnly) {
    const int n = OwPortIndex(port);
    return Usb(port) ? owFirst_DS9490(n, doReset, alarmOnly) : owFirst_DS9097U(n, doReset, alarmOnly);
}

int owNext(int port, int doReset, int alarmOnly) {
    const int n = OwPortIndex(port);
    return Usb(port) ? owNext_DS9490(n, doReset, alarmOnly) : owNext_DS9097U(n, doReset, alarmOnly);
}

void owSerialNum(int port, unsigned char* rom, int read) {
    const int n = OwPortIndex(port);
    if (Usb(port))
        owSerialNum_DS9490(n, rom, read);
    else
        owSerialNum_DS9097U(n, rom, read);
}

int owVerify(int port, int alarmOnly) {
    const int n = OwPortIndex(port);
    return Usb(port) ? owVerify_DS9490(n, alarmOnly) : owVerify_DS9097U(n, alarmOnly);
}

void owRelease(int port) {
    const int n = OwPortIndex(port);
    if (Usb(port))
        owRelease_DS9490(n);
    else
        owRelease_DS9097U(n);
}

int owBlock(int port, int doReset, unsigned char* buffer, int length) {
    const int n = OwPortIndex(port);
    return Usb(port) ? owBlock_DS9490(n, doReset, buffer, length) : owBlock_DS9097U(n, doReset, buffer, length);
}
