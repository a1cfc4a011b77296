#pragma once
// The framers behind the protocol waits of the port layer (ProtocolWaits.cpp). Pure: bytes in,
// verdict out (Framing.h). Variants of one family are rows of a table:
//
//   text answers     a run of characters up to an end character: the '!'-terminated answers of
//                    the meter heads and of a mode-C readout, NMEA lines, the counter card's
//                    "OK" and CR answers, the lines of serial devices by their end code, the
//                    CR LF lines of IEC 62056-21;
//   response lines   the line kinds of WaitForResponse: text after the first line end, up to a
//                    printable character followed by CR LF, with an ETX rule for some kinds;
//   blocks           the fixed-size block kinds of WaitForResponse;
//   SML              one SML file from its start escape sequence to its end escape sequence.
//
// Each row names its protocol; the names are the folders of the captures (tests/fixtures).

#include <climits>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "ports/Framing.h"

// --- text answers ---

// Does this byte end the frame? before1 and before2 are the two bytes read before it (0 at the
// start).
using FrameEndTest = bool (*)(std::uint8_t byte, std::uint8_t before1, std::uint8_t before2);

// What a text frame does with a byte that no longer fits.
enum class EWhenFull {
    Drop,     // read and drop it; the end character still ends the frame
    Fail,     // the frame fails: an answer cut short must not pass for a complete one
    EndAsCut, // the frame ends (as TooLong) as soon as it is full, with what it holds
};

struct STextFrameRule {
    std::string_view protocol;
    int nLimit;          // characters kept at most
    FrameEndTest isEnd;  // the end of the frame
    bool bPrintableOnly; // only printable characters (0x20..0x7E) are kept
    bool bKeepEnd;       // the character that ends the frame is kept
    bool bDropAfterCr;   // a frame ended by CR takes the byte after it (normally the LF) along
    EWhenFull whenFull;
};

// The rows, by the wait that uses them.
extern const STextFrameRule kHeadAnswerRule;      // WaitForCOMResponse: up to '!', cut at 2016
extern const STextFrameRule kModeCReadoutRule;    // WaitForEDLResponse: up to '!', all of it or nothing
extern const STextFrameRule kNmeaLineRule;        // WaitForGPSResponse: printable up to CR or LF
extern const STextFrameRule kCounterCardOkRule;   // WaitForMFCResponse: up to "OK" and one more byte
extern const STextFrameRule kCounterCardLineRule; // WaitForMFCReturn: up to CR
extern const STextFrameRule kIecLineRule;         // ReadLine: up to and with CR LF
// WaitForSerialDeviceResponse: the row of an end code (1 CR, 2 and 3 LF, 4 blank, 5 ETX, 6 NUL,
// any other code: no end character).
const STextFrameRule& SerialDeviceRule(int endCode);

class CTextFramer final : public IFramer {
public:
    // room: characters the caller can take; the frame keeps at most the smaller of it and the
    // rule's limit.
    explicit CTextFramer(const STextFrameRule& rule, int room = INT_MAX);

    EFrameStatus Feed(std::uint8_t byte) override;
    std::string_view Kept() const override { return m_kept; }
    EFrameError Why() const override { return m_why; }
    int TrailingBytes() const override { return m_trailing; }

private:
    EFrameStatus End(EFrameStatus status, EFrameError why = EFrameError::None);

    const STextFrameRule& m_rule;
    std::size_t m_room;
    std::string m_kept;
    std::uint8_t m_before1 = 0;
    std::uint8_t m_before2 = 0;
    int m_trailing = 0;
    EFrameStatus m_status = EFrameStatus::NeedMore;
    EFrameError m_why = EFrameError::None;
};

// --- response lines (WaitForResponse, line kinds) ---

// What an ETX does before the collection of the answer has started.
enum class EEtxEnd {
    Ignored,
    AfterLineEnd, // an ETX right after CR LF ends the answer (empty)
    Anywhere,     // any ETX ends the answer (empty)
};

struct SResponseRule {
    int nKind; // the port kind the wait is asked for
    std::string_view protocol;
    bool bStartAtOnce; // collect from the first byte, not from the first line end on
    EEtxEnd etx;
};

constexpr int RESPONSE_KEPT_LIMIT = 512;  // printable characters kept
constexpr int RESPONSE_SEEN_LIMIT = 2048; // bytes read without an end: the answer fails

// The row of a kind; kinds without a row of their own get the default row.
const SResponseRule& ResponseRule(int kind);

class CResponseFramer final : public IFramer {
public:
    explicit CResponseFramer(const SResponseRule& rule, int room = INT_MAX);

    EFrameStatus Feed(std::uint8_t byte) override;
    std::string_view Kept() const override { return m_kept; }
    EFrameError Why() const override { return m_why; }

private:
    const SResponseRule& m_rule;
    std::size_t m_room;
    std::string m_kept;
    bool m_collecting;
    int m_seen = 0;
    std::uint8_t m_before1 = 0;
    std::uint8_t m_before2 = 0;
    EFrameStatus m_status = EFrameStatus::NeedMore;
    EFrameError m_why = EFrameError::None;
};

// --- blocks (WaitForResponse, block kinds) ---

struct SBlockRule {
    int nKind;
    std::string_view protocol;
    int nSize; // bytes of one block
};

// The row of a block kind; nullptr for every other kind.
const SBlockRule* BlockRule(int kind);

class CBlockFramer final : public IFramer {
public:
    explicit CBlockFramer(const SBlockRule& rule) : m_size(static_cast<std::size_t>(rule.nSize)) {}

    EFrameStatus Feed(std::uint8_t byte) override;
    std::string_view Kept() const override { return m_kept; }
    EFrameError Why() const override { return EFrameError::None; }

private:
    std::size_t m_size;
    std::string m_kept;
};

// --- SML (WaitForSMLResponse) ---

constexpr int SML_FRAME_LIMIT = 2016; // bytes of one SML file at most

// Finds the start sequence 1B 1B 1B 1B 01 01 01 01 (bytes before it are dropped) and keeps the
// file up to the end sequence 1B 1B 1B 1B 1A with its fill count and two CRC bytes. Inside the
// file, four escape bytes are followed either by the end sequence or by four more escape bytes
// (escape bytes that are data); both groups are kept as they came, since the CRC covers them.
class CSmlFramer final : public IFramer {
public:
    // room: bytes the caller can take; the file may hold at most the smaller of it and 2016.
    explicit CSmlFramer(int room = INT_MAX);

    EFrameStatus Feed(std::uint8_t byte) override;
    std::string_view Kept() const override { return m_kept; }
    EFrameError Why() const override { return m_why; }

private:
    enum class EState { Searching, InFile, AfterEscape, Tail };
    EFrameStatus Keep(std::uint8_t byte);
    EFrameStatus Fail(EFrameError why);

    std::size_t m_room;
    std::string m_kept;
    EState m_state = EState::Searching;
    std::uint64_t m_window = 0; // the last eight bytes while searching for the start
    int m_escapes = 0;          // run of escape bytes inside the file
    int m_after = 0;            // bytes taken after an escape sequence
    EFrameStatus m_status = EFrameStatus::NeedMore;
    EFrameError m_why = EFrameError::None;
};

// Every framer of the port layer by protocol name (the rows above).
std::span<const SFramerEntry> PortFramers();
