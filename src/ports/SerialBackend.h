#pragma once
// The serial backend: what the port layer asks of the operating system for a serial line
// beyond plain reads and writes (line settings, modem lines, break, queues, error counters).
// The real backend drives termios on Linux tty devices; tests install a fake that keeps modem
// lines, breaks and line errors in memory and carries the data over a pseudo-terminal.
//
// Reads and writes always go through the descriptor Open returned (non-blocking, polled by the
// port layer), so a fake only needs a descriptor that carries bytes.

#include <cstdint>
#include <string>

#include "ports/LineProfiles.h"

// Line error bits reported by ClearLineErrors.
enum : dword {
    CE_RXOVER = 0x1,
    CE_OVERRUN = 0x2,
    CE_RXPARITY = 0x4,
    CE_FRAME = 0x8,
    CE_BREAK = 0x10,
};

// Modem status bits.
enum : dword {
    MS_CTS_ON = 0x10,
    MS_DSR_ON = 0x20,
    MS_RING_ON = 0x40,
    MS_RLSD_ON = 0x80,
};

// Running totals of line errors since the device was opened.
struct SLineCounters {
    std::uint32_t nFrame = 0;
    std::uint32_t nOverrun = 0;
    std::uint32_t nParity = 0;
    std::uint32_t nBreak = 0;
    std::uint32_t nBufOverrun = 0;
};

// Where a ring wait stands: the RI state and the driver's ring count last seen. A fresh mark
// (valid false) is taken at the start of the first wait.
struct SRingMark {
    bool valid = false;
    bool ringOn = false;
    std::int64_t rings = -1; // the driver's count of RI changes; -1 when it keeps none
};

class ISerialBackend {
public:
    virtual ~ISerialBackend() = default;
    // Opens the device read/write, non-blocking, not as controlling terminal; with exclusive,
    // the device's lock is taken on the descriptor (see DeviceLock.h) and no other process may
    // open it too. A descriptor above 2, or -errno: -EBUSY when the device is in use elsewhere
    // (locked, or held exclusively).
    [[nodiscard]] virtual int Open(const std::string& path, bool exclusive) = 0;
    virtual int Close(int fd) = 0; // 0 or -errno
    // Gives up the claim an exclusive open made on the device (its lock, the exclusive mode) and
    // leaves the descriptor open. 0 or -errno.
    virtual int Release(int fd);
    // Applies frame format, flow control, DTR and RTS. 0 or -errno.
    virtual int SetLine(int fd, const SLineSettings& line) = 0;
    virtual int SetDtr(int fd, bool on) = 0; // 0 or -errno
    virtual int SetRts(int fd, bool on) = 0;
    virtual int GetModemStatus(int fd, dword& status) = 0; // MS_... bits; 0 or -errno
    virtual int SetBreak(int fd, bool on) = 0;
    virtual int Purge(int fd) = 0;                // drops both queues
    virtual int Drain(int fd, int timeoutMs) = 0; // waits until the output queue is sent
    virtual int QueuedBytes(int fd) = 0;          // bytes waiting to be read, or -errno
    // The error totals; -ENOTTY (or another -errno) when the driver keeps none.
    virtual int GetCounters(int fd, SLineCounters& counters) = 0;
    // Waits up to timeoutMs for a change of the ring indicator after mark: 1 when it changed
    // (mark updated), 0 on time-out, -errno when the status cannot be read (EIO, ENODEV or ENXIO:
    // the device is gone). This one reads the modem status every few milliseconds.
    virtual int WaitForRing(int fd, int timeoutMs, SRingMark& mark);
};

// The termios backend.
ISerialBackend& TermiosBackend();

// The backend in use (the termios backend unless a test installed another).
ISerialBackend& SerialBackend();
// Installs a backend (nullptr: the termios backend again); returns the previous one. Only while
// no port is open.
ISerialBackend* SetSerialBackend(ISerialBackend* backend);
