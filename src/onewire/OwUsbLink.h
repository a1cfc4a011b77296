#pragma once
// The USB 1-Wire link layer (DS2490 adapters) as the network layer sees it. The USB link installs
// its implementation with SetOwUsbLink; until one is installed every operation fails: it raises
// error 24 (system resource not initialised) on the USB ring of its USB number and returns 0.
//
// The functions below take the USB number (the port number's low byte) and forward to the
// installed link. Like the serial link, a port is used by its own adapter thread only.

class IOwUsbLink {
public:
    virtual ~IOwUsbLink() = default;
    virtual int Level(int usb, int level) = 0;
    virtual int TouchBit(int usb, int bit) = 0;
    virtual int TouchByte(int usb, int byte) = 0;
    virtual int TouchReset(int usb) = 0;
    virtual int WriteBytePower(int usb, int byte) = 0;
    virtual int Access(int usb) = 0;
    virtual int First(int usb, int doReset, int alarmOnly) = 0;
    virtual int Next(int usb, int doReset, int alarmOnly) = 0;
    virtual void SerialNum(int usb, unsigned char* rom, int read) = 0;
    virtual void Release(int usb) = 0;
    virtual int Block(int usb, int doReset, unsigned char* buffer, int length) = 0;
};

// Installs the USB link (null: back to the failing stand-in); returns the one installed before.
IOwUsbLink* SetOwUsbLink(IOwUsbLink* link);

int owLevel_DS9490(int usb, int level);
int owTouchBit_DS9490(int usb, int bit);
int owTouchByte_DS9490(int usb, int byte);
int owTouchReset_DS9490(int usb);
int owWriteBytePower_DS9490(int usb, int byte);
int owAccess_DS9490(int usb);
int owFirst_DS9490(int usb, int doReset, int alarmOnly);
int owNext_DS9490(int usb, int doReset, int alarmOnly);
void owSerialNum_DS9490(int usb, unsigned char* rom, int read);
void owRelease_DS9490(int usb);
int owBlock_DS9490(int usb, int doReset, unsigned char* buffer, int length);
