#pragma once
// The 1-Wire network operations that everything above the link layers calls. Each takes a 1-Wire
// port number, picks the link layer by the adapter kind rule (OwPort.h) and passes it the port
// number's low byte: the COM number of a serial adapter or the USB number of a USB adapter.

// The bus level (0 normal, 2 strong pull-up, 4 programming pulse) now in force.
int owLevel(int port, int level);
// Reads a byte (writes 0xFF).
int owReadByte(int port);
int owTouchBit(int port, int bit);
int owTouchByte(int port, int byte);
// 1 when a device answered the reset with presence, else 0.
int owTouchReset(int port);
// 1 when the byte read back equals the byte written.
int owWriteByte(int port, int byte);
// Writes a byte and leaves the strong pull-up on: 1 when it read back right.
int owWriteBytePower(int port, int byte);
// Selects the current ROM: 1 or 0.
int owAccess(int port);
// Search: 1 when a device was found (now the current ROM), 0 when the search is over or failed.
int owFirst(int port, int doReset, int alarmOnly);
int owNext(int port, int doReset, int alarmOnly);
// read != 0 copies the current ROM (8 bytes) to rom; read = 0 sets it.
void owSerialNum(int port, unsigned char* rom, int read);
// 1 when the current device (in alarm, with alarmOnly) is on the bus.
int owVerify(int port, int alarmOnly);
void owRelease(int port);
// Exchanges a block (after a reset when asked); the buffer gets the bytes read: 1 or 0.
int owBlock(int port, int doReset, unsigned char* buffer, int length);
