#pragma once
// Framing apart from I/O. A framer is fed the bytes of a device's answer one at a time and says
// after each whether the frame needs more bytes, is complete, or cannot become a frame. It knows
// nothing of ports, clocks or time-outs: the wait that owns the port reads the bytes, feeds them,
// and ends on the framer's verdict or on its own limits. So every wire format can be tested with
// captured bytes alone (tests/fixtures/<protocol>/), and the waits stay thin loops.

#include <cstdint>
#include <memory>
#include <string_view>

enum class EFrameStatus {
    NeedMore, // not complete yet: feed the next byte
    Complete, // the frame is complete; Kept() holds it
    Error,    // the bytes cannot become a frame of this protocol; Why() says what went wrong
};

enum class EFrameError {
    None,
    TooLong,  // more bytes than the frame (or the caller's buffer) holds
    BadEnd,   // an end sequence that the protocol does not allow
    BadStart, // a frame that does not begin as the protocol's frames begin
    BadCheck, // a CRC or byte sum that does not match, or an echo that differs from what was sent
};

class IFramer {
public:
    virtual ~IFramer() = default;

    // Takes the next byte. Once the framer said Complete or Error it stays there and takes no
    // more bytes; the next frame needs a new framer.
    virtual EFrameStatus Feed(std::uint8_t byte) = 0;

    // The bytes kept so far: the frame once it is complete, the part collected when the wait
    // ended early. A framer keeps only what its protocol hands on (an NMEA line without its line
    // end, an SML file with its escape sequences).
    virtual std::string_view Kept() const = 0;

    // Why the framer said Error (None otherwise).
    virtual EFrameError Why() const = 0;

    // Bytes that follow a complete frame, belong to it and are not kept: the reader consumes
    // them (one read each) and drops them.
    virtual int TrailingBytes() const { return 0; }
};

// Makes a fresh framer of one protocol.
using FramerFactory = std::unique_ptr<IFramer> (*)();

// One protocol a framer can be made for: the name of its captures' folder and its factory.
struct SFramerEntry {
    std::string_view protocol;
    FramerFactory make;
};
