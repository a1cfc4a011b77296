#pragma once
// The port layer every device driver reaches its hardware through. A port number names the
// port: 1..255 are serial COM ports (a Linux tty found through the COM map), 256..271 TCP
// virtual ports (a TCP connection to the host of the setting "TcpPortHost"), 0 and 272 and
// above are no port and every operation refuses them.
//
// The state of every port lives in process-wide tables indexed by the port number
// (gTVS.ahComPort, gTVS.g_PortFlags, g_TcpPorts), not in the object: any CIrdaPort can read,
// write or close any port, and each thread makes its own CIrdaPort on its stack. The tables are
// atomic words; opening and closing a port are serialised per port, and a close wakes a reader
// that waits on the same port (it returns what it has) before the descriptor is released.
//
// Results are the integers the drivers test: 1 (or nonzero) success, 0 failure, byte counts, or
// the negative codes of the read and write operations (PortResults.h).

#include <atomic>
#include <cstdint>
#include <functional>
#include <netinet/in.h>
#include <span>
#include <string>

#include "core/foundation/GlobalState.h"
#include "ports/LineProfiles.h"
#include "ports/PortResults.h"

constexpr int COM_PORT_LAST = 255;
constexpr int TCP_PORT_FIRST = 256;
constexpr int TCP_PORT_LAST = 271;
constexpr int TCP_PORT_COUNT = TCP_PORT_LAST - TCP_PORT_FIRST + 1;
constexpr int TCP_VIRTUAL_PORT_NUMBER = 30900; // TCP port the virtual ports connect to

// g_PortFlags bits.
enum : dword {
    PF_CLOSED = 0x1,        // set by a failed open and every close or release; cleared by an open
    PF_LOSS_REPORTED = 0x2, // the device drivers' bit; the port layer never touches it
};

constexpr std::int32_t PORT_HANDLE_CLOSING = -1; // handle slot while a close runs

inline bool IsComPortNumber(int port) {
    return port >= 1 && port <= COM_PORT_LAST;
}
inline bool IsTcpPortNumber(int port) {
    return port >= TCP_PORT_FIRST && port <= TCP_PORT_LAST;
}

// One connection record per TCP virtual port (index port - 256).
struct STcpPortRecord {
    std::int32_t nTcpPort;             // TCP port number (30900)
    std::atomic<std::int32_t> hSocket; // the connected socket, -1 when closed
    char szHost[32];                   // host name copied from "TcpPortHost"
    char szStatus[32];                 // status text ("Unresolved Host")
};
extern STcpPortRecord g_TcpPorts[TCP_PORT_COUNT];

// The pauses of the port layer in milliseconds. The values are the ones the devices need; tests
// shorten them. Set them only while no port operation runs.
struct SPortTimings {
    int nCloseBeforeMs = 1000;                    // after marking a port as closing
    int nCloseBeforeStopMs = 100;                 // the same while the program stops
    int nCloseBusyMs = 1000;                      // a close that finds another close under way
    int nCloseAfterMs = 2000;                     // after every close (none while the program stops)
    int nLineSettleMs = 100;                      // between dropping DTR and RTS on close
    int nCancelSettleMs = 200;                    // after cancelling pending I/O on close
    int nCloseRetryMs = 500;                      // before a second close attempt
    int nConfigurePauseMs = 100;                  // the pauses of OpenCOM and ConfigureCOM
    int nDcbRetryMs = 2000;                       // before the third attempt to set the line
    int nReadRestMs = 10;                         // before ReadCOM reads the rest of a short read
    int nWaitEmptyReadMs = 100;                   // an empty read in a protocol wait
    int nReadLineEmptyMs = 10;                    // an empty read in ReadLine
    int nTcpReceiveMs = 11000;                    // receive time-out of a TCP virtual port
    int nTcpConnectMs = 11000;                    // connect time-out of a TCP virtual port
    int nDrainMs = 2000;                          // longest wait for the output queue to drain
    int nTcpRemotePort = TCP_VIRTUAL_PORT_NUMBER; // tests point the virtual ports at their own server
    // The longest one read of a serial port blocks for data before it returns what it has (-1:
    // as long as the line's read time-outs say), for reads of one byte (the protocol waits) and
    // of more bytes (block reads, which get one read only). Tests whose devices answer at once
    // set a few milliseconds for single bytes, so that a silent port spends its waits' budgets of
    // empty reads quickly, and leave a block read time for a device that sends by itself.
    int nByteReadCapMs = -1;
    int nBlockReadCapMs = -1;
    // The shortest a read of a serial port waits for its next byte before it gives up (0: as the
    // line's read time-outs say). Tests whose simulated device answers from a thread of their
    // own set it, since a loaded machine can hold that thread back longer than a device's
    // read time-outs allow; a silent device then costs this much per read.
    int nReadFloorMs = 0;
};
extern SPortTimings g_PortTimings;

// Every pause of the port layer and the protocol waits goes through PortPause: a wait of the
// program clock (EWaiter::Port), which a test clock may take. Interruptible pauses end early when
// the program stops; the others (a line's settle times) run whole.
void PortPause(int ms, bool interruptible = false);

// A test may install a hook that is called when a read of a port holds the port's descriptor and
// is about to wait for data (ReadCOM and the IEC 62056-21 reads, serial and TCP): a close from
// then on wakes that read. Install it only while no port operation runs; nullptr removes it.
using PortReadHook = std::function<void(int port)>;
void SetPortReadHook(PortReadHook hook);

// The host and status text of a TCP virtual port ("" for other numbers).
std::string GetTcpPortHost(int port);
std::string GetTcpPortStatus(int port);

// Counted users of TCP virtual ports (connected sockets). The grid's refresh pass reads
// gTVS.nPortsClosing; this counter is for the same kind of status display.
int GetTcpPortUsers();

// The name a COM port is known by in traces and in the hardware manager: "COM%d" for 1..9,
// "\\.\COM%d" from 10 on.
std::string GetComPortName(int port);

// Gives the open port up (as ReleaseCOM does) when nothing keeps it (ports/PortKeep.h) and its
// descriptor is the port layer's own, not one lent to a user of the device. The end of a search
// calls it.
void ReleaseUnkeptPort(int port);

// The port context the IEC 62056-21 readers pass by value: the open descriptor and the port.
struct SPortContext {
    std::int32_t hPort;
    std::int32_t nPort;
};

class CIrdaPort {
public:
    CIrdaPort();
    ~CIrdaPort(); // closes nothing; traces "CIP %d" when a port is still recorded
    CIrdaPort(const CIrdaPort&) = delete;
    CIrdaPort& operator=(const CIrdaPort&) = delete;

    // --- port operations ---
    [[nodiscard]] int OpenCOM(int port, int baud, int profile);
    // The errno of the port's last open that could not open its device (EBUSY: another program
    // holds it), 0 when its last open did.
    static int LastOpenError(int port);
    [[nodiscard]] int OpenTcpPort(int port);
    int CloseCOM(int port);
    // Gives the port up at once, without the pauses of CloseCOM: its descriptor is closed (kept
    // while the port is kept, see ports/PortKeep.h) and the port can be opened again.
    int ReleaseCOM(int port);
    // Reads up to count bytes into buffer, whose size is maximum: the bytes read, or a
    // PORT_READ_... code. Writes give the bytes written or a PORT_WRITE_... code.
    [[nodiscard]] int ReadCOM(int port, void* buffer, int count, int maximum);
    [[nodiscard]] int WriteCOM(int port, const void* bytes, int length);
    [[nodiscard]] int WriteCOMLine(int port, const char* text);
    int ConfigureCOM(int port, int baud, int profile);
    int SetCOMLine(int port, int baud, int parity, int dataBits, int stopBits);
    int SetCOMTimeouts(int port, int baud, int profile);
    // Sets the time-outs of an open port as given, for line tests that need time-outs no line
    // profile has. 1 done, 0 not open.
    int SetCOMTimeoutValues(int port, const SCommTimeouts& timeouts);
    int FlushCOM(int port);
    int PurgeCOM(int port);
    int BreakCOM(int port, int milliseconds);
    int IsPortOpen(int port);
    int IsPortUnused(int port);
    int IsRxCharEventSet(int port);
    static void msDelay(int milliseconds);

    // --- modem lines and line status (the probes use them) ---
    int SetDTR(int port, bool on); // 1 done, 0 failed or not open; TCP: 1
    int SetRTS(int port, bool on);
    // MS_CTS_ON, MS_DSR_ON, MS_RING_ON, MS_RLSD_ON; 1 read, 0 failed. TCP: 1 with no lines.
    int GetModemStatus(int port, dword* status);
    // Reads and clears the line errors since the last call (CE_... bits) and the count of queued
    // bytes; 1 done, 0 failed.
    int ClearLineErrors(int port, dword* errors = nullptr, int* queued = nullptr);

    // --- protocol waits (ProtocolWaits.cpp). The text spans are the caller's buffers; every
    // wait keeps its text NUL-terminated and stores at most size - 1 characters. ---
    int WaitForCOMResponse(int port, std::span<char> text, int timeoutMs);
    int WaitForEDLResponse(int port, std::span<char> text, int timeoutMs);
    int WaitForGPSResponse(int port, std::span<char> text, int timeoutMs);
    // kept (when given) receives the count of bytes stored: the text may hold 0 bytes of a binary
    // frame, so its length as a text is not that count.
    int WaitForMFCResponse(int port, std::span<char> text, int timeoutMs, int* kept = nullptr);
    int WaitForMFCReturn(int port, std::span<char> text, int timeoutMs);
    int WaitForResponse(int port, std::span<char> text, int timeoutMs, int kind);
    int WaitForSMLResponse(int port, std::span<std::uint8_t> buffer, int timeoutMs);
    int WaitForSerialDeviceResponse(int port, std::span<char> text, int timeoutMs, int endCode);
    [[nodiscard]] int ReadLine(SPortContext context, std::span<char> text, int timeoutMs);
    [[nodiscard]] int ReadIEC1107COM(SPortContext context, void* buffer, int count, int maximum);
    [[nodiscard]] int ReadIEC1107Response(SPortContext context, void* buffer, int count, int maximum, int* countRead);

    // The context of an open port for the IEC 62056-21 readers.
    static SPortContext GetPortContext(int port);

    int GetPortNumber() const { return m_nPort; }

private:
    [[nodiscard]] int OpenComDevice(int port, bool exclusive);
    int CloseTcpPort(int port);
    [[nodiscard]] int ReadTcp(int port, void* buffer, int count);
    [[nodiscard]] int WriteTcp(int port, const void* bytes, int length);
    int SetLineWithRetries(int port, int fd, const SLineSettings& line);
    // One read with the port's time-outs: bytes read, -1 failed or not open.
    [[nodiscard]] int ReadOnce(int port, void* buffer, int count);

    std::int32_t m_nPort = 0;   // the port this object last opened, 0 when none
    sockaddr_in m_tcpAddress{}; // address of its TCP connection
};
