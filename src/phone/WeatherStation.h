#pragma once
// The USB weather station's memory access over HID reports: block reads (validating and raw),
// the write of the fixed block with its confirmation, the reset sequence, the set-up that makes
// the station log every minute and tells its record layout, finding the station at start-up,
// and the station's signature trace file.

#include <cstdint>
#include <mutex>
#include <span>
#include <string>

#include "phone/WeatherHid.h"

// The pauses of the station code in milliseconds: waits of the program clock (EWaiter::Weather)
// that end early when the program stops; a test clock may take them.
void WeatherPause(int ms);

// What a validating read received: the bytes, and whether they passed the leading-pair test.
struct SBlockRead {
    int nReceived = 0;
    bool bPairValid = false;
};

class TWh1080Device {
public:
    // Reads a 32-byte block checked by its leading pair: 32 or 0.
    int ReadValidatedBlock(IHidDevice& device, int address, std::span<std::uint8_t, 32> buffer);
    // The same read, telling apart "nothing received" from "received, wrong leading pair".
    SBlockRead ReadBlockChecked(IHidDevice& device, int address, std::span<std::uint8_t, 32> buffer);
    // Reads a block without any check: the bytes read, 0 when the command cannot be written.
    int ReadRawBlock(IHidDevice& device, int address, std::span<std::uint8_t> buffer);
    // Collects input reports until `wanted` bytes came or a read brought nothing.
    int ReadReports(IHidDevice& device, std::span<std::uint8_t> buffer, int wanted);
    // Writes the 32 bytes of the fixed block: the data bytes sent, 0 when the command fails.
    int WriteFixedBlock(IHidDevice& device, std::span<const std::uint8_t> data);
    // The confirm command: the answer's length when it is 8 or more, else 0.
    int ConfirmWrite(IHidDevice& device);
    // Sets the station up (logging every minute, station kind, record step) into
    // gTVS.g_WeatherStation: 1 when its fixed block could be read, 0 after 10 failed attempts.
    int ReadBlock(IHidDevice& device);

    // Guards the published values of the station record.
    std::mutex& StationLock() { return m_lock; }

private:
    // Writes one command (8 bytes after report id 0): true when 8 or more bytes went out.
    bool WriteCommand(IHidDevice& device, const std::uint8_t (&command)[8]);
    std::mutex m_lock;
};

// The reset sequence: the byte count of its second report, 0 without a device.
int ResetStation(IHidDevice* device);

// Looks for the station at start-up: the vendor id of the station to use (0x1941 or 0x10C4), or
// 0 when none was found, this program is a second instance, another instance serves it or the
// user does not want it used. In service mode nobody is asked: the question counts as
// unanswered.
int FindWeatherStation(bool serviceMode = false);

// Appends a line to the weather trace file of the current hour (while the program has run less
// than an hour; the file gets a ruler line first).
void WriteTraceLine(const std::string& text);
