#pragma once
// What the meter readers ask of the port a meter hangs on. The real line drives the port layer;
// tests hand in a scripted line. The readers pause through the port layer's pause and read the
// program clock, so a test clock lets their rules run without waiting out their pauses.

#include <cstdint>
#include <memory>
#include <span>

class IMeterLine {
public:
    virtual ~IMeterLine() = default;
    // 7E1 at baud, DTR and RTS on, a read returns at once or after at most 20 ms (profile 12);
    // also holds a 100 ms break, flushes and purges. false when the port refused.
    virtual bool ConfigureModeC(int baud) = 0;
    // Writes all bytes; the count written (fewer when the port took only part of them in its
    // time) or a negative code.
    [[nodiscard]] virtual int Write(std::span<const std::uint8_t> bytes) = 0;
    // Writes all bytes: true only when every byte went out. A short write or one of no bytes
    // is a failed write: the meter did not get what it was sent.
    [[nodiscard]] bool WriteAll(std::span<const std::uint8_t> bytes) {
        return !bytes.empty() && Write(bytes) == static_cast<int>(bytes.size());
    }
    // One line up to CR LF within timeoutMs (CR LF counted); negative on error.
    virtual int ReadLine(std::span<char> text, int timeoutMs) = 0;
    // One read of up to buffer.size() bytes that waits at most 20 ms for the first: the count
    // (0 when nothing came) or a negative code.
    virtual int Read(std::span<std::uint8_t> buffer) = 0;
    // Waits until the output is sent, then sets only the speed; false when it could not.
    virtual bool SwitchBaud(int baud) = 0;
    // 8N1 at 9600 Bd (profile 10), DTR and RTS on; false when the port refused.
    virtual bool ConfigureSML() = 0;
    // True while the port is open.
    virtual bool IsOpen() = 0;
    // One pushed telegram up to '!' (not stored): its length, 0 on time-out with the characters
    // received so far left in text.
    virtual int WaitForEDLResponse(std::span<char> text, int timeoutMs) = 0;
    // One SML file from start to end escape: the index of its last byte, 0 when none came.
    virtual int WaitForSMLResponse(std::span<std::uint8_t> buffer, int timeoutMs) = 0;
    // Raises DTR and RTS.
    virtual void RaiseLines() = 0;
    // 7E1 at baud with DTR and RTS on for a meter that sends by itself, reads as ConfigureModeC;
    // a 100 ms break only withBreak, then flush and purge. false when the port refused.
    virtual bool ConfigurePushed(int baud, bool withBreak) = 0;
    // A 100 ms break, then the buffers flushed (between two reads of an SML meter).
    virtual void BreakAndFlush() = 0;
    // The port record's received-length field.
    virtual void SetReceived(int count) = 0;
};

// The line of a port of the port layer (the port must be open).
std::unique_ptr<IMeterLine> MakePortMeterLine(int port);
