// The protocol waits: each collects the answer of a device one character at a time until its
// protocol's terminator, a character limit, its time-out or the stop flag ends it. One character
// per read keeps the terminator exact; the line profile's read time-outs decide how long one
// empty read lasts, and every empty read costs a pause and one unit of the wait's budget.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "core/foundation/GlobalState.h"
#include "core/foundation/StopFlag.h"
#include "ports/IrdaPort.h"
#include "ports/SerialBackend.h"

namespace {

using Clock = std::chrono::steady_clock;

bool Printable(unsigned char c) {
    return c >= 0x20 && c < 0x7F;
}

int Counter(const std::int32_t& value) {
    return std::atomic_ref<const std::int32_t>(value).load(std::memory_order_relaxed);
}

// The limits every character wait checks: the budget of empty reads, the time-out, and the time
// the first character may take.
class CWaitLimits {
public:
    CWaitLimits(int timeoutMs, int budget, int firstCharMs)
        : m_start(Clock::now()), m_timeoutMs(timeoutMs), m_budget(budget), m_firstCharMs(firstCharMs) {}

    // True when the wait must end as a time-out; nothingYet: no character collected so far.
    bool Reached(bool nothingYet) const {
        const long long elapsed = ElapsedMs();
        return m_budget <= 0 || elapsed > m_timeoutMs || (nothingYet && m_firstCharMs >= 0 && elapsed > m_firstCharMs);
    }

    // An empty read: pause (cut short by the stop flag) and spend one unit of the budget.
    void EmptyRead(int pauseMs) {
        PortPause(pauseMs, true);
        --m_budget;
    }

    long long ElapsedMs() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - m_start).count();
    }

private:
    Clock::time_point m_start;
    int m_timeoutMs;
    int m_budget;
    int m_firstCharMs;
};

// The caller's text: always NUL-terminated, holding at most limit characters (and never more
// than its size allows).
class CTextOut {
public:
    CTextOut(std::span<char> text, int limit)
        : m_text(text), m_cap(text.empty() ? 0 : std::min<int>(limit, static_cast<int>(text.size()) - 1)) {
        if (!m_text.empty())
            m_text[0] = 0;
    }
    bool Full() const { return m_len >= m_cap; }
    // Appends when there is room; false when the character was dropped.
    bool Add(char c) {
        if (Full())
            return false;
        m_text[m_len++] = c;
        m_text[m_len] = 0;
        return true;
    }
    int Length() const { return m_len; }

private:
    std::span<char> m_text;
    int m_cap;
    int m_len = 0;
};

int WaitPause() {
    return g_PortTimings.nWaitEmptyReadMs;
}

bool Stopping() {
    return gTVS.bStop.load(std::memory_order_relaxed) != 0;
}

// Reads one character; an empty read costs a pause and one unit of the budget and gives false.
bool ReadChar(CIrdaPort& ports, int port, CWaitLimits& limits, char& c, int pauseMs = WaitPause()) {
    if (ports.ReadCOM(port, &c, 1, 1) > 0)
        return true;
    limits.EmptyRead(pauseMs);
    return false;
}

// The answer of the infrared and meter heads: up to 2016 characters until '!' (not stored).
// When the limits end the wait the result is the text so far if keepOnTimeout, else 0.
int WaitForBang(CIrdaPort& ports, int port, std::span<char> text, int timeoutMs, bool keepOnTimeout) {
    CTextOut out(text, 2016);
    if (IsTcpPortNumber(port))
        return 0;
    CWaitLimits limits(timeoutMs, timeoutMs / 100, 5200);
    while (!Stopping()) {
        if (limits.Reached(out.Length() == 0))
            return keepOnTimeout ? out.Length() : 0;
        char c;
        if (!ReadChar(ports, port, limits, c))
            continue;
        if (c == '!')
            return out.Length();
        out.Add(c); // beyond the limit characters are read and dropped
    }
    return out.Length();
}

// Collects the printable characters of a line-based answer until isEnd(c) says it is complete
// (1); a read error, the limits or the stop flag end the wait with 0. Every character read is
// followed by a short pause.
template <class IsEnd>
int CollectPrintable(CIrdaPort& ports, int port, CTextOut& out, CWaitLimits& limits, IsEnd isEnd) {
    while (!Stopping()) {
        char c;
        const int n = ports.ReadCOM(port, &c, 1, 1);
        if (n < 0)
            return 0;
        if (n == 0) {
            limits.EmptyRead(WaitPause());
        } else {
            PortPause(1);
            if (isEnd(c))
                return 1;
            if (Printable(static_cast<unsigned char>(c)))
                out.Add(c);
        }
        if (limits.Reached(out.Length() == 0))
            return 0;
    }
    return 0;
}

} // namespace

int CIrdaPort::WaitForCOMResponse(int port, std::span<char> text, int timeoutMs) {
    return WaitForBang(*this, port, text, timeoutMs, true);
}

int CIrdaPort::WaitForEDLResponse(int port, std::span<char> text, int timeoutMs) {
    return WaitForBang(*this, port, text, timeoutMs, false);
}

int CIrdaPort::WaitForGPSResponse(int port, std::span<char> text, int timeoutMs) {
    CTextOut out(text, 512);
    if (!IsComPortNumber(port) || !IsPortOpen(port))
        return 0;
    CWaitLimits limits(timeoutMs, timeoutMs / 100, timeoutMs / 10);
    return CollectPrintable(*this, port, out, limits, [&](char c) {
        if (c == '\r') {
            char lf;
            ReadCOM(port, &lf, 1, 1); // normally the LF of the line end
            return true;
        }
        return c == '\n';
    });
}

int CIrdaPort::WaitForMFCResponse(int port, std::span<char> text, int timeoutMs) {
    CTextOut out(text, 124);
    if (IsTcpPortNumber(port))
        return 0;
    CWaitLimits limits(timeoutMs, timeoutMs / 100, timeoutMs / 10);
    char before2 = 0, before1 = 0; // the two characters read before the current one
    while (!Stopping()) {
        if (limits.Reached(out.Length() == 0))
            return 0;
        char c;
        if (!ReadChar(*this, port, limits, c))
            continue;
        if (before2 == 'O' && before1 == 'K')
            return 1;
        out.Add(c);
        before2 = before1;
        before1 = c;
    }
    return 0;
}

int CIrdaPort::WaitForMFCReturn(int port, std::span<char> text, int timeoutMs) {
    CTextOut out(text, 512);
    CWaitLimits limits(timeoutMs, timeoutMs / 100, -1);
    while (!Stopping()) {
        if (limits.Reached(out.Length() == 0))
            return 0;
        char c;
        if (!ReadChar(*this, port, limits, c))
            continue;
        if (c == '\r')
            return 1;
        out.Add(c);
    }
    return 0;
}

int CIrdaPort::WaitForSerialDeviceResponse(int port, std::span<char> text, int timeoutMs, int endCode) {
    CTextOut out(text, 512);
    if (!IsComPortNumber(port) || !IsPortOpen(port))
        return 0;
    // End character by end code; -1: none, only the limits end the wait.
    int end = -1;
    switch (endCode) {
    case 1:
        end = '\r';
        break;
    case 2:
    case 3:
        end = '\n';
        break;
    case 4:
        end = ' ';
        break;
    case 5:
        end = 0x03;
        break;
    case 6:
        end = 0;
        break;
    default:
        break;
    }
    CWaitLimits limits(timeoutMs, timeoutMs / 100, timeoutMs / 10);
    return CollectPrintable(*this, port, out, limits, [end](char c) { return static_cast<unsigned char>(c) == end; });
}

int CIrdaPort::WaitForResponse(int port, std::span<char> text, int timeoutMs, int kind) {
    CTextOut out(text, 512);
    if (IsTcpPortNumber(port) && kind != PORT_GPS)
        return 0;
    if (Stopping())
        return 0;

    // Block kinds: one read of a fixed-size frame.
    int block = 0;
    if (kind == PORT_SDS011)
        block = 20;
    else if (kind == PORT_9BYTE)
        block = 9;
    else if (kind == PORT_QUERY_RAW)
        block = 130;
    block = std::min<int>(block, static_cast<int>(text.size()));

    // A kind another thread already serves ends the wait at once.
    const auto served = [&]() -> bool {
        switch (kind) {
        case PORT_GPS:
            return Counter(gTVS.nGpsDevices) > 0;
        case PORT_GSM:
            return Counter(gTVS.nGsmDevices) > 0;
        case PORT_MFC:
            return Counter(gTVS.nMfcCards) > 0;
        case PORT_MLD:
            return Counter(gTVS.nMldAdapters) > 0;
        case PORT_RS485:
            return Counter(gTVS.nRS485Adapters) > 0;
        case PORT_SDS011:
            return Counter(gTVS.nAirSensors) > 0;
        case PORT_EDL:
            return Counter(gTVS.nMeters) > 0;
        default:
            return false; // 18, the OBD kind (no OBD counter in this program) and all others
        }
    };

    const bool startAtOnce = kind == PORT_OBD || kind == PORT_MFC || kind == PORT_ANY_TEXT;
    bool collecting = startAtOnce;
    char before2 = 0, before1 = 0; // the last two characters seen
    int seen = 0;
    CWaitLimits limits(timeoutMs, timeoutMs / 100, 5200);
    while (!Stopping()) {
        if (kind > 0 && served())
            return 0;
        if (seen >= 2048 || limits.Reached(out.Length() == 0))
            return 0;
        if (block > 0) {
            // One read, whatever it brings: the line's read time-outs decide how long it waits,
            // and ReadCOM completes a short read once.
            const int n = std::max(0, ReadCOM(port, text.data(), block, block));
            if (n < static_cast<int>(text.size()))
                text[n] = 0;
            return n;
        }
        char c;
        if (!ReadChar(*this, port, limits, c))
            continue;
        ++seen;
        const auto uc = static_cast<unsigned char>(c);
        if (!collecting) {
            if (uc == 0x03 && ((kind == PORT_RS485 && before2 == '\r' && before1 == '\n') || kind == PORT_EDL))
                return out.Length();
            if (Printable(uc) && before2 == '\r' && before1 == '\n')
                collecting = true;
        } else if (c == '\n' && before1 == '\r' && Printable(static_cast<unsigned char>(before2))) {
            return out.Length();
        }
        if (collecting && Printable(uc))
            out.Add(c);
        before2 = before1;
        before1 = c;
    }
    return out.Length();
}

int CIrdaPort::WaitForSMLResponse(int port, std::span<std::uint8_t> buffer, int timeoutMs) {
    if (!buffer.empty())
        buffer[0] = 0;
    if (IsTcpPortNumber(port) || buffer.size() < 9)
        return 0;
    // Bytes of the frame at most: 2016, and what the caller's buffer holds with the NUL after it.
    const int cap = std::min<int>(2016, static_cast<int>(buffer.size()) - 1);
    CWaitLimits limits(timeoutMs, timeoutMs / 100, 5200);
    int stored = 0;
    bool inFrame = false;
    int escapes = 0;          // run of escape bytes inside the frame
    std::uint64_t window = 0; // the last eight bytes before the frame, to find its start

    bool anyByte = false;
    // One byte within the limits; false on a limit or the stop flag.
    const auto next = [&](std::uint8_t& b) -> bool {
        while (!Stopping() && !limits.Reached(!anyByte)) {
            if (ReadCOM(port, &b, 1, 1) > 0) {
                anyByte = true;
                return true;
            }
            limits.EmptyRead(WaitPause());
        }
        return false;
    };

    std::uint8_t b;
    while (next(b)) {
        if (!inFrame) {
            // The frame starts with four escape bytes and four 0x01 bytes, in one run; whatever
            // came before is dropped.
            window = (window << 8) | b;
            if (window == 0x1B1B1B1B01010101u) {
                static constexpr std::uint8_t kStart[8] = {0x1B, 0x1B, 0x1B, 0x1B, 0x01, 0x01, 0x01, 0x01};
                std::memcpy(buffer.data(), kStart, sizeof kStart);
                stored = 8;
                inFrame = true;
            }
            continue;
        }
        if (stored >= cap)
            return 0; // larger than any frame we take
        buffer[stored++] = b;
        escapes = b == 0x1B ? escapes + 1 : 0;
        if (escapes == 4) {
            std::uint8_t end[4];
            if (!next(end[0]) || end[0] != 0x1A)
                return 0;
            for (int i = 1; i < 4; ++i)
                if (!next(end[i]))
                    return 0;
            if (stored + 4 > cap)
                return 0;
            std::memcpy(buffer.data() + stored, end, 4);
            stored += 4;
            buffer[stored] = 0;
            return stored - 1;
        }
    }
    return Stopping() ? stored : 0;
}

int CIrdaPort::ReadLine(SPortContext context, std::span<char> text, int timeoutMs) {
    CTextOut out(text, 2048);
    const int port = context.nPort;
    if (IsTcpPortNumber(port))
        return 0;
    CWaitLimits limits(timeoutMs, timeoutMs / 10, 6200);
    char last = 0;
    while (!Stopping() && !out.Full()) {
        if (limits.Reached(out.Length() == 0))
            break;
        char c;
        if (!ReadChar(*this, port, limits, c, g_PortTimings.nReadLineEmptyMs))
            continue;
        if (c == '\n' && last == '\r') {
            out.Add('\n');
            ClearLineErrors(port);
            return out.Length();
        }
        if (!out.Add(c))
            break;
        last = c;
    }
    return out.Length();
}

int CIrdaPort::ReadIEC1107COM(SPortContext context, void* buffer, int count, int maximum) {
    const int port = context.nPort;
    if (IsComPortNumber(port) && (gTVS.g_PortFlags[port].load() & PF_CLOSED))
        return -1;
    if (count < 1 || count > 65535 || count > maximum || !buffer)
        return -3;
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    int got = ReadOnce(port, bytes, count);
    if (got <= 0) {
        if (!ClearLineErrors(port))
            return 0;
        got = std::max(0, ReadOnce(port, bytes, count));
    }
    if (got > 0 && got < count) {
        std::this_thread::yield();
        const int more = ReadOnce(port, bytes + got, count - got);
        if (more > 0)
            got += more;
    }
    return got;
}

int CIrdaPort::ReadIEC1107Response(SPortContext context, void* buffer, int count, int maximum, int* countRead) {
    if (countRead)
        *countRead = 0;
    if (count < 1 || count > maximum || !buffer)
        return 0;
    int got = ReadOnce(context.nPort, buffer, count);
    if (got < 0) {
        PurgeCOM(context.nPort);
        got = ReadOnce(context.nPort, buffer, count);
    }
    if (got < 0)
        return 0;
    if (countRead)
        *countRead = got;
    return 1;
}
