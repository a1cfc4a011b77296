#pragma once
// S0 pulse inputs on the ring indicator of a COM port: the adapter thread with its two counting
// passes (positive wiring: DTR feeds, a pulse is RI going off; negative: RTS feeds, a pulse is RI
// going on), and the line-loop tests the thread and the port probes use.

#include <cstdint>
#include <functional>
#include <memory>

#include "core/foundation/Types.h"
#include "meters/DeviceThreadHost.h"

constexpr int S0_ADAPTERS = 32;

// The modem lines of an open port as the counting passes and loop tests use them. The passes
// read the time and pause through the program clock (PortPause).
class IS0Line {
public:
    virtual ~IS0Line() = default;
    virtual bool HandleValid() = 0;
    virtual bool SetDtr(bool on) = 0;
    virtual bool SetRts(bool on) = 0;
    // MS_... bits; 0 or -errno (EIO, ENODEV, ENXIO: the converter is gone).
    virtual int ModemStatus(dword& status) = 0;
    // Waits up to timeoutMs for a ring event: 1 event, 0 time-out or stopping, -errno.
    virtual int WaitForRing(int timeoutMs) = 0;
    virtual void Beep(int hz, int ms) = 0;
};

// The line of a port of the port layer.
std::unique_ptr<IS0Line> MakePortS0Line(int port);

// True for the errors of a status read that mean the converter is gone.
bool IsS0DeviceGone(int error);

// One counting pass of adapter n on its open port: 0 at its end (also at once with an invalid
// handle).
int ReadS0_PosAdapterer(int n);
int ReadS0_NegAdapterer(int n);
int ReadS0PassOn(IS0Line& line, int n, bool positive);

// Loop tests on an open port (they change its lines): see the result codes in the source.
int TestRtsCtsLoop(int port);
int TestDtrDcdLoop(int port);
int TestDtrDsrLoop(int port);
int TestRtsCtsLoopOn(IS0Line& line);
int TestDtrDcdLoopOn(IS0Line& line);
int TestDtrDsrLoopOn(IS0Line& line);
// 1 when the 18 bytes of "test_LoopbackRead" (with its closing zero) sent at 9600 baud come back
// exactly (a plug that loops TX to RX), else 0. Leaves the port at 9600 baud 8N1.
int TestLoopbackRead(int port);

// Starts the thread of adapter index: 0 when it was started already or no adapter is counted.
int StartS0Thread(int index);
// The adapter thread; returns the port number. lineOf gives the line of the opened port (tests).
int S0_ThreadProc(int index, IDeviceThreadHost& host);
int S0_ThreadProc(int index, IDeviceThreadHost& host, const std::function<std::unique_ptr<IS0Line>(int port)>& lineOf);
// Joins the adapter threads (after bStop was set).
void JoinS0Threads();
