// The protocol waits: each reads the answer of a device one byte at a time and feeds it to the
// framer of its protocol (PortFramers.h), until the framer has a frame or an error, or the wait's
// own limits (its time-out, its budget of empty reads, the time the first character may take) or
// the stop flag end it. One byte per read keeps the end of a frame exact; the line profile's
// read time-outs decide how long one empty read lasts, and every empty read costs a pause and one
// unit of the wait's budget. Elapsed time comes from the program clock.
#include <algorithm>
#include <cstring>
#include <thread>

#include "core/foundation/Clock.h"
#include "core/foundation/GlobalState.h"
#include "core/state/PortInfo.h"
#include "ports/IrdaPort.h"
#include "ports/PortFramers.h"

namespace {

int Counter(const std::int32_t& value) {
    return std::atomic_ref<const std::int32_t>(value).load(std::memory_order_relaxed);
}

// The limits every wait checks: the budget of empty reads, the time-out, and the time the first
// character may take (-1: no such limit).
class CWaitLimits {
public:
    CWaitLimits(int timeoutMs, int budget, int firstCharMs)
        : m_start(ProgramClock().MonotonicMs()), m_timeoutMs(timeoutMs), m_budget(budget), m_firstCharMs(firstCharMs) {}

    // True when the wait must end as a time-out; nothingYet: no character collected so far.
    bool Reached(bool nothingYet) const {
        const long long elapsed = static_cast<long long>(ProgramClock().MonotonicMs() - m_start);
        return m_budget <= 0 || elapsed > m_timeoutMs || (nothingYet && m_firstCharMs >= 0 && elapsed > m_firstCharMs);
    }

    // An empty read: pause (cut short by the stop flag) and spend one unit of the budget.
    void EmptyRead(int pauseMs) {
        PortPause(pauseMs, true);
        --m_budget;
    }

private:
    std::uint64_t m_start;
    int m_timeoutMs;
    int m_budget;
    int m_firstCharMs;
};

// How a wait reads its port.
struct SReadRules {
    int nEmptyPauseMs;     // pause after an empty read
    bool bLimitsAfterRead; // limits are checked after each read instead of before it
    bool bReadErrorEnds;   // a failing read ends the wait (otherwise it counts as empty)
    int nByteRestMs;       // pause after each byte read (0: none)
    bool bFirstOfAnyByte;  // the first-character limit ends with any byte, not the first kept
};

SReadRules CharWait() {
    return {g_PortTimings.nWaitEmptyReadMs, false, false, 0, false};
}
// The line waits of the NMEA receivers and serial devices read before they check their limits,
// end on a failing read and rest 1 ms after every byte.
SReadRules LineWait() {
    return {g_PortTimings.nWaitEmptyReadMs, true, true, 1, false};
}

enum class EWaitEnd {
    Frame,      // the framer has a complete frame (its trailing bytes are consumed)
    Error,      // the framer refused the bytes
    Limit,      // time-out, budget, first-character limit
    Stopped,    // the program stops
    ReadFailed, // a read failed and the rules end the wait on it
    Served,     // another thread serves the kind now
};

// The thin loop of every wait: read one byte, feed it, until the framer or a limit ends it.
// served() is asked before every read (WaitForResponse ends when another thread took the kind).
template <class Served>
EWaitEnd FeedFromPort(CIrdaPort& ports, int port, IFramer& framer, CWaitLimits& limits, const SReadRules& rules,
                      Served served) {
    bool anyByte = false;
    const auto nothingYet = [&] { return rules.bFirstOfAnyByte ? !anyByte : framer.Kept().empty(); };
    while (!ProgramStopping()) {
        if (served())
            return EWaitEnd::Served;
        if (!rules.bLimitsAfterRead && limits.Reached(nothingYet()))
            return EWaitEnd::Limit;
        std::uint8_t byte;
        const int n = ports.ReadCOM(port, &byte, 1, 1);
        if (n < 0 && rules.bReadErrorEnds)
            return EWaitEnd::ReadFailed;
        if (n <= 0) {
            limits.EmptyRead(rules.nEmptyPauseMs);
        } else {
            anyByte = true;
            if (rules.nByteRestMs > 0)
                PortPause(rules.nByteRestMs);
            switch (framer.Feed(byte)) {
            case EFrameStatus::Complete:
                for (int i = 0; i < framer.TrailingBytes(); ++i) {
                    std::uint8_t dropped;
                    (void)ports.ReadCOM(port, &dropped, 1, 1); // one read each, whatever it brings: dropped
                }
                return EWaitEnd::Frame;
            case EFrameStatus::Error:
                return EWaitEnd::Error;
            case EFrameStatus::NeedMore:
                break;
            }
        }
        if (rules.bLimitsAfterRead && limits.Reached(nothingYet()))
            return EWaitEnd::Limit;
    }
    return EWaitEnd::Stopped;
}

EWaitEnd FeedFromPort(CIrdaPort& ports, int port, IFramer& framer, CWaitLimits& limits, const SReadRules& rules) {
    return FeedFromPort(ports, port, framer, limits, rules, [] { return false; });
}

// Characters the caller's text holds besides its NUL.
int Room(std::span<char> text) {
    return text.empty() ? 0 : static_cast<int>(text.size()) - 1;
}

// Makes the caller's text an empty text (every wait starts so, whatever it returns).
void ClearText(std::span<char> text) {
    if (!text.empty())
        text[0] = 0;
}

// Hands the kept characters to the caller: NUL-terminated, never beyond its size. Returns the
// count handed over.
int HandOver(std::span<char> text, std::string_view kept) {
    const int n = std::min(Room(text), static_cast<int>(kept.size()));
    if (text.empty())
        return 0;
    std::memcpy(text.data(), kept.data(), static_cast<std::size_t>(n));
    text[n] = 0;
    return n;
}

// The answer of the infrared and meter heads and of a mode-C readout: the characters before '!'
// (which is not kept). When the limits end the wait the result is the text so far if
// keepOnTimeout, else 0.
int WaitForBang(CIrdaPort& ports, int port, std::span<char> text, int timeoutMs, const STextFrameRule& rule,
                bool keepOnTimeout) {
    ClearText(text);
    if (IsTcpPortNumber(port))
        return 0;
    CTextFramer framer(rule, Room(text));
    CWaitLimits limits(timeoutMs, timeoutMs / 100, 5200);
    const EWaitEnd end = FeedFromPort(ports, port, framer, limits, CharWait());
    const int n = HandOver(text, framer.Kept());
    switch (end) {
    case EWaitEnd::Frame:
    case EWaitEnd::Stopped:
        return n;
    case EWaitEnd::Limit:
        return keepOnTimeout ? n : 0;
    default:
        return 0; // the answer did not fit: it is no answer
    }
}

// The line waits of the NMEA receivers and serial devices: 1 when the line ended, else 0.
int WaitForLine(CIrdaPort& ports, int port, std::span<char> text, int timeoutMs, const STextFrameRule& rule) {
    ClearText(text);
    if (!IsComPortNumber(port) || !ports.IsPortOpen(port))
        return 0;
    CTextFramer framer(rule, Room(text));
    CWaitLimits limits(timeoutMs, timeoutMs / 100, timeoutMs / 10);
    const EWaitEnd end = FeedFromPort(ports, port, framer, limits, LineWait());
    HandOver(text, framer.Kept());
    return end == EWaitEnd::Frame ? 1 : 0;
}

// The device counter that shows whether another thread serves a port kind already.
struct SServedKind {
    int nKind;
    std::int32_t SGlobalState::*counter;
};
constexpr SServedKind kServedKinds[] = {
    {PORT_GPS, &SGlobalState::nGpsDevices},      {PORT_GSM, &SGlobalState::nGsmDevices},
    {PORT_MFC, &SGlobalState::nMfcCards},        {PORT_MLD, &SGlobalState::nMldAdapters},
    {PORT_RS485, &SGlobalState::nRS485Adapters}, {PORT_SDS011, &SGlobalState::nAirSensors},
    {PORT_EDL, &SGlobalState::nMeters},
};

// True when another thread serves the kind (kinds without a counter, the OBD kind among them, are
// never served elsewhere: this program keeps no OBD counter).
bool ServedElsewhere(int kind) {
    for (const SServedKind& row : kServedKinds)
        if (row.nKind == kind)
            return Counter(gTVS.*row.counter) > 0;
    return false;
}

} // namespace

int CIrdaPort::WaitForCOMResponse(int port, std::span<char> text, int timeoutMs) {
    return WaitForBang(*this, port, text, timeoutMs, kHeadAnswerRule, true);
}

int CIrdaPort::WaitForEDLResponse(int port, std::span<char> text, int timeoutMs) {
    return WaitForBang(*this, port, text, timeoutMs, kModeCReadoutRule, false);
}

int CIrdaPort::WaitForGPSResponse(int port, std::span<char> text, int timeoutMs) {
    return WaitForLine(*this, port, text, timeoutMs, kNmeaLineRule);
}

int CIrdaPort::WaitForSerialDeviceResponse(int port, std::span<char> text, int timeoutMs, int endCode) {
    return WaitForLine(*this, port, text, timeoutMs, SerialDeviceRule(endCode));
}

int CIrdaPort::WaitForMFCResponse(int port, std::span<char> text, int timeoutMs, int* kept) {
    ClearText(text);
    if (kept)
        *kept = 0;
    if (IsTcpPortNumber(port))
        return 0;
    CTextFramer framer(kCounterCardOkRule, Room(text));
    CWaitLimits limits(timeoutMs, timeoutMs / 100, timeoutMs / 10);
    const EWaitEnd end = FeedFromPort(*this, port, framer, limits, CharWait());
    const int n = HandOver(text, framer.Kept());
    if (kept)
        *kept = n;
    return end == EWaitEnd::Frame ? 1 : 0;
}

int CIrdaPort::WaitForMFCReturn(int port, std::span<char> text, int timeoutMs) {
    ClearText(text);
    CTextFramer framer(kCounterCardLineRule, Room(text));
    CWaitLimits limits(timeoutMs, timeoutMs / 100, -1);
    const EWaitEnd end = FeedFromPort(*this, port, framer, limits, CharWait());
    HandOver(text, framer.Kept());
    return end == EWaitEnd::Frame ? 1 : 0;
}

int CIrdaPort::WaitForResponse(int port, std::span<char> text, int timeoutMs, int kind) {
    ClearText(text);
    if (IsTcpPortNumber(port) && kind != PORT_GPS)
        return 0;
    if (ProgramStopping())
        return 0;
    const auto served = [kind] { return kind > 0 && ServedElsewhere(kind); };
    CWaitLimits limits(timeoutMs, timeoutMs / 100, 5200);

    if (const SBlockRule* block = BlockRule(kind)) {
        // One read of a block, whatever it brings: the line's read time-outs decide how long it
        // waits, and ReadCOM completes a short read once.
        if (served() || limits.Reached(true))
            return 0;
        const int size = std::min(block->nSize, static_cast<int>(text.size()));
        const int n = std::max(0, ReadCOM(port, text.data(), size, size));
        if (n < static_cast<int>(text.size()))
            text[n] = 0;
        return n;
    }

    CResponseFramer framer(ResponseRule(kind), Room(text));
    const EWaitEnd end = FeedFromPort(*this, port, framer, limits, CharWait(), served);
    const int n = HandOver(text, framer.Kept());
    return end == EWaitEnd::Frame || end == EWaitEnd::Stopped ? n : 0;
}

int CIrdaPort::WaitForSMLResponse(int port, std::span<std::uint8_t> buffer, int timeoutMs) {
    if (!buffer.empty())
        buffer[0] = 0;
    if (IsTcpPortNumber(port) || buffer.size() < 9)
        return 0;
    CSmlFramer framer(static_cast<int>(buffer.size()) - 1);
    CWaitLimits limits(timeoutMs, timeoutMs / 100, 5200);
    SReadRules rules = CharWait();
    rules.bFirstOfAnyByte = true;
    const EWaitEnd end = FeedFromPort(*this, port, framer, limits, rules);
    const std::string_view kept = framer.Kept();
    std::memcpy(buffer.data(), kept.data(), kept.size());
    buffer[kept.size()] = 0;
    switch (end) {
    case EWaitEnd::Frame:
        return static_cast<int>(kept.size()) - 1; // the index of the last byte
    case EWaitEnd::Stopped:
        return static_cast<int>(kept.size());
    default:
        return 0;
    }
}

int CIrdaPort::ReadLine(SPortContext context, std::span<char> text, int timeoutMs) {
    ClearText(text);
    const int port = context.nPort;
    if (IsTcpPortNumber(port) || Room(text) == 0)
        return 0;
    CTextFramer framer(kIecLineRule, Room(text));
    CWaitLimits limits(timeoutMs, timeoutMs / 10, 6200);
    SReadRules rules = CharWait();
    rules.nEmptyPauseMs = g_PortTimings.nReadLineEmptyMs;
    const EWaitEnd end = FeedFromPort(*this, port, framer, limits, rules);
    const int n = HandOver(text, framer.Kept());
    if (end == EWaitEnd::Frame)
        ClearLineErrors(port);
    return n; // every end gives the count so far
}

int CIrdaPort::ReadIEC1107COM(SPortContext context, void* buffer, int count, int maximum) {
    const int port = context.nPort;
    if (IsComPortNumber(port) && (gTVS.g_PortFlags[port].load() & PF_CLOSED))
        return PORT_READ_CLOSED;
    if (count < 1 || count > 65535 || count > maximum || !buffer)
        return PORT_READ_BAD_COUNT;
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
