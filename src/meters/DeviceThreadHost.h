#pragma once
// What the counter and serial-device threads ask of the port layer and the program. The real
// host drives the port layer and gTVS; tests hand in a fake that scripts the device. The threads
// read the time and wait through the program clock (PortPause), which tests replace.

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "core/help/DeviceHealth.h"

class IDeviceThreadHost {
public:
    virtual ~IDeviceThreadHost() = default;
    virtual bool Open(int port, int baud, int profile) = 0;
    virtual void Close(int port) = 0;
    virtual bool HasHandle(int port) = 0;      // a descriptor is recorded for the port
    virtual bool IsMarkedClosed(int port) = 0; // the port layer's closed bit
    virtual void ForgetHandle(int port) = 0;
    virtual bool IsPortUsed(int port) = 0;
    virtual void Report(int code, int state, int port) = 0; // device event: 2 lost, 0 back
    // Line operations on the open port.
    virtual int Write(int port, std::span<const std::uint8_t> bytes) = 0;
    // Reads up to buffer.size() bytes with the port's time-outs: the count, negative on error.
    virtual int Read(int port, std::span<std::uint8_t> buffer) = 0;
    virtual void BreakAndFlush(int port) = 0; // 100 ms break, then the buffers flushed
    virtual bool SetLine(int port, int baud, int parity, int dataBits, int stopBits) = 0;
    virtual int OpenBaud(int port) = 0; // the speed the open port runs at, 0 when unknown
    // One line up to the end character of endKind within timeoutMs: its length, 0 on time-out,
    // negative on error.
    virtual int WaitForLine(int port, std::span<char> text, int endKind, int timeoutMs) = 0;
    // Waits up to timeoutMs for an answer of the port kind: its length, 0 when none came.
    virtual int WaitForAnswer(int port, std::span<char> text, int kind, int timeoutMs) = 0;
    // The text commands of the counter card: the port's buffers emptied, the text sent with CR;
    // positive when sent.
    virtual int WriteLine(int port, const std::string& text) = 0;
    // An answer up to and including "OK" (okAnswer) or up to CR within timeoutMs into answer:
    // positive when it came, 0 or negative otherwise (answer holds what arrived).
    virtual int WaitForCardAnswer(int port, std::string& answer, bool okAnswer, int timeoutMs) = 0;
    virtual void Release(int port) = 0;
};

// A host over the port layer and gTVS, one per thread.
std::unique_ptr<IDeviceThreadHost> MakePortLayerDeviceHost();

// The health of the device on a port (DeviceHealth.h): its loss mark is the port's, its events go
// through the host with the device's event code; its age is the record word the rows read.
CDeviceHealth PortDeviceHealth(IDeviceThreadHost& host, int code, int port, std::int32_t* age);
