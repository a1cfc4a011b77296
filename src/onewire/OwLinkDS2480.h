#pragma once
// Serial 1-Wire link layer: drives a DS2480B line driver behind a COM port through the port
// layer. Every function works on the COM number's record in gTVS.g_DS2480State, pushes its
// failures on that port's error ring and resynchronises a lost chip with DS2480Detect (a break
// resets it, then it is configured again). The line always runs at 9600 baud.
//
// Each COM port is served by one adapter thread only, so these functions take no lock.

// Resets and configures the chip: 1 when it answered correctly, else 0.
int DS2480Detect(int com);
// Opens the port (when not open) with the given line profile and detects the chip: 1 or 0.
int owAcquire(int com, int profile);
// Drops DTR and RTS and closes the port.
void owRelease_DS9097U(int com);

// Sets the bus level (0 normal, 2 strong pull-up, 4 programming pulse); the level now in force.
// Level 4 needs programming voltage (gTVS.ProgramAvailable): without it nothing is sent and 0
// is returned.
int owLevel_DS9097U(int com, int level);
// One time slot writing bit (0 or 1); the bit read back.
int owTouchBit_DS9097U(int com, int bit);
// Writes a byte and reads one back: the byte read, 0 on failure.
int owTouchByte_DS9097U(int com, int byte);
// A reset pulse: 1 when a device answered with (alarming) presence, else 0.
int owTouchReset_DS9097U(int com);
// Writes a byte and leaves the strong pull-up on after its last bit: 1 when the byte read back
// equals the byte, else 0.
int owWriteBytePower_DS9097U(int com, int byte);
// Selects the port's current ROM (reset, Match ROM): 1 when the ROM was sent and read back.
int owAccess_DS9097U(int com);
// read != 0 copies the current ROM (8 bytes) to rom, read = 0 sets it from rom.
void owSerialNum_DS9097U(int com, unsigned char* rom, int read);
// Sends a block of at most 160 bytes (after a reset when asked) and replaces it with the bytes
// read back: 1 or 0.
int owBlock_DS9097U(int com, int reset, unsigned char* buffer, int length);

constexpr int OW_DS2480_MAX_BLOCK = 160;
