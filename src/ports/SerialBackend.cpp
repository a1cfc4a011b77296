// The termios backend. This file talks to the kernel through the termios2 interface
// (<asm/termbits.h>), which sets any baud rate (BOTHER) and mark and space parity (CMSPAR);
// the C library's <termios.h> cannot be included beside it.
#include "ports/SerialBackend.h"
#include "ports/DeviceLock.h"
#include "ports/PortDeadline.h"
#include "ports/TermiosLine.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

void ApplyLineToTermios2(const SLineSettings& line, struct termios2& tio) {
    // Raw binary line: no echo, no line editing, no translation of CR and LF, no signals.
    tio.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK | IGNPAR);
    tio.c_oflag &= ~OPOST;
    tio.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    tio.c_cflag &= ~(CBAUD | CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | HUPCL);
    tio.c_cflag |= CREAD | CLOCAL | BOTHER;
    tio.c_cflag &= ~(CBAUD << IBSHIFT);
    tio.c_cflag |= BOTHER << IBSHIFT;
    tio.c_ispeed = tio.c_ospeed = static_cast<speed_t>(line.nBaud);
    switch (line.nDataBits) {
    case 5:
        tio.c_cflag |= CS5;
        break;
    case 6:
        tio.c_cflag |= CS6;
        break;
    case 7:
        tio.c_cflag |= CS7;
        break;
    default:
        tio.c_cflag |= CS8;
        break;
    }
    switch (line.nParity) {
    case PARITY_ODD:
        tio.c_cflag |= PARENB | PARODD;
        break;
    case PARITY_EVEN:
        tio.c_cflag |= PARENB;
        break;
    case PARITY_MARK:
        tio.c_cflag |= PARENB | PARODD | CMSPAR;
        break;
    case PARITY_SPACE:
        tio.c_cflag |= PARENB | CMSPAR;
        break;
    default:
        break;
    }
    if (line.nStopBits == 2)
        tio.c_cflag |= CSTOPB;
    if (line.bCtsFlow)
        tio.c_cflag |= CRTSCTS;
    if (line.bXonXoff)
        tio.c_iflag |= IXON | IXOFF;
    // Parity errors are counted by the driver; bytes pass unchanged (no INPCK), as the
    // drivers expect.
    // With VMIN 1 a non-blocking read without data fails with EAGAIN, and 0 means the line
    // hung up; the port layer times its reads itself.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
}

namespace {

int Errno() {
    return errno ? -errno : -EIO;
}

constexpr int kRingPollMs = 2; // modem status polling step of the ring wait

int Ioctl(int fd, unsigned long request, void* arg) {
    int rc;
    do
        rc = ::ioctl(fd, request, arg);
    while (rc < 0 && errno == EINTR);
    return rc < 0 ? Errno() : 0;
}

int ModemBit(int fd, int bit, bool on) {
    int bits = bit;
    return Ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bits);
}

class CTermiosBackend final : public ISerialBackend {
public:
    int Open(const std::string& path, bool exclusive) override {
        // For exclusive use the device's lock comes first: a device in use elsewhere is left
        // untouched (setting the exclusive mode on it and clearing it at the close would clear
        // its user's).
        constexpr int kFlags = O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
        int fd = exclusive ? OpenLockedDevice(path, kFlags) : ::open(path.c_str(), kFlags);
        if (fd < 0)
            return exclusive ? fd : Errno();
        // The port tables use 0 for "no handle" and -1 for "closing"; keep descriptors clear of
        // the standard ones. A copy shares the lock.
        if (fd <= 2) {
            const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
            const int err = Errno();
            ::close(fd);
            if (moved < 0)
                return err;
            fd = moved;
        }
        if (exclusive && Ioctl(fd, TIOCEXCL, nullptr) < 0) {
            const int err = Errno();
            ::close(fd);
            return err;
        }
        return fd;
    }

    int Close(int fd) override {
        Ioctl(fd, TIOCNXCL, nullptr);
        return ::close(fd) < 0 ? Errno() : 0;
    }

    int SetLine(int fd, const SLineSettings& line) override {
        struct termios2 tio {};
        if (int rc = Ioctl(fd, TCGETS2, &tio); rc < 0)
            return rc;
        ApplyLineToTermios2(line, tio);
        if (int rc = Ioctl(fd, TCSETS2, &tio); rc < 0)
            return rc;
        // A pseudo-terminal has no modem lines; that is not a failure of the line settings.
        const int dtr = SetDtr(fd, line.bDtr);
        if (dtr < 0 && dtr != -ENOTTY && dtr != -EINVAL)
            return dtr;
        if (!line.bCtsFlow) {
            const int rts = SetRts(fd, line.bRts);
            if (rts < 0 && rts != -ENOTTY && rts != -EINVAL)
                return rts;
        }
        return 0;
    }

    int SetDtr(int fd, bool on) override { return ModemBit(fd, TIOCM_DTR, on); }
    int SetRts(int fd, bool on) override { return ModemBit(fd, TIOCM_RTS, on); }

    int GetModemStatus(int fd, dword& status) override {
        int bits = 0;
        if (int rc = Ioctl(fd, TIOCMGET, &bits); rc < 0)
            return rc;
        status = 0;
        if (bits & TIOCM_CTS)
            status |= MS_CTS_ON;
        if (bits & TIOCM_DSR)
            status |= MS_DSR_ON;
        if (bits & TIOCM_RI)
            status |= MS_RING_ON;
        if (bits & TIOCM_CD)
            status |= MS_RLSD_ON;
        return 0;
    }

    int SetBreak(int fd, bool on) override { return Ioctl(fd, on ? TIOCSBRK : TIOCCBRK, nullptr); }

    int Purge(int fd) override {
        return Ioctl(fd, TCFLSH, reinterpret_cast<void*>(static_cast<std::intptr_t>(TCIOFLUSH)));
    }

    int Drain(int fd, int timeoutMs) override {
        // Polls the output queue instead of blocking in the kernel, so a line held by flow
        // control cannot hang the caller.
        CPortDeadline deadline(timeoutMs);
        for (;;) {
            int queued = 0;
            if (int rc = Ioctl(fd, TIOCOUTQ, &queued); rc < 0)
                return rc;
            if (queued <= 0)
                return 0;
            if (deadline.Passed())
                return -ETIMEDOUT;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            deadline.Slept(2);
        }
    }

    int QueuedBytes(int fd) override {
        int queued = 0;
        if (int rc = Ioctl(fd, FIONREAD, &queued); rc < 0)
            return rc;
        return queued;
    }

    int GetCounters(int fd, SLineCounters& counters) override {
        struct serial_icounter_struct ic {};
        if (int rc = Ioctl(fd, TIOCGICOUNT, &ic); rc < 0)
            return rc;
        counters.nFrame = static_cast<std::uint32_t>(ic.frame);
        counters.nOverrun = static_cast<std::uint32_t>(ic.overrun);
        counters.nParity = static_cast<std::uint32_t>(ic.parity);
        counters.nBreak = static_cast<std::uint32_t>(ic.brk);
        counters.nBufOverrun = static_cast<std::uint32_t>(ic.buf_overrun);
        return 0;
    }

    // The driver's ring count (TIOCGICOUNT) catches a pulse shorter than the polling step; where
    // the driver keeps none, the RI state read every few milliseconds has to do.
    int WaitForRing(int fd, int timeoutMs, SRingMark& mark) override {
        const auto rings = [fd]() -> std::int64_t {
            struct serial_icounter_struct ic {};
            return Ioctl(fd, TIOCGICOUNT, &ic) < 0 ? -1 : ic.rng;
        };
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            dword status = 0;
            if (const int rc = GetModemStatus(fd, status); rc < 0)
                return rc;
            const bool on = (status & MS_RING_ON) != 0;
            const std::int64_t count = rings();
            if (!mark.valid) {
                mark = {true, on, count};
            } else if (on != mark.ringOn || (count >= 0 && mark.rings >= 0 && count != mark.rings)) {
                mark = {true, on, count};
                return 1;
            }
            if (std::chrono::steady_clock::now() >= end)
                return 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(kRingPollMs));
        }
    }
};

std::atomic<ISerialBackend*> g_backend{nullptr};

} // namespace

int ISerialBackend::Release(int fd) {
    const int rc = Ioctl(fd, TIOCNXCL, nullptr);
    return ::flock(fd, LOCK_UN) < 0 ? Errno() : rc;
}

int ISerialBackend::WaitForRing(int fd, int timeoutMs, SRingMark& mark) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        dword status = 0;
        if (const int rc = GetModemStatus(fd, status); rc < 0)
            return rc;
        const bool on = (status & MS_RING_ON) != 0;
        if (!mark.valid) {
            mark = {true, on, -1};
        } else if (on != mark.ringOn) {
            mark.ringOn = on;
            return 1;
        }
        if (std::chrono::steady_clock::now() >= end)
            return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(kRingPollMs));
    }
}

ISerialBackend& TermiosBackend() {
    static CTermiosBackend backend;
    return backend;
}

ISerialBackend& SerialBackend() {
    ISerialBackend* backend = g_backend.load(std::memory_order_acquire);
    return backend ? *backend : TermiosBackend();
}

ISerialBackend* SetSerialBackend(ISerialBackend* backend) {
    ISerialBackend* old = g_backend.exchange(backend, std::memory_order_acq_rel);
    return old ? old : &TermiosBackend();
}
