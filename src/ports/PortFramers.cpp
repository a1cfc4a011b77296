/*
 * Cuts the bytes that devices send on a port into frames, one byte at a time: the caller feeds a
 * framer until its status leaves NeedMore, as Complete or Error. Constant rules hold what differs
 * between protocols (end test, size limit, what happens when full), and four framer classes apply
 * them to text answers, response lines, fixed-size blocks and SML files. A finished frame stays
 * finished, so bytes fed after it change nothing. PortFramers pairs protocol names with functions
 * that build the matching framer.
 */
#include "ports/PortFramers.h"

#include <algorithm>
#include <iterator>

#include "core/state/PortInfo.h"

namespace {

constexpr std::uint8_t CR = '\r';
constexpr std::uint8_t LF = '\n';
constexpr std::uint8_t ETX = 0x03;
constexpr std::uint8_t ESC = 0x1B;     // SML escape byte
constexpr std::uint8_t SML_END = 0x1A; // follows the escape sequence that ends an SML file

// Plain ASCII only: CR, LF, DEL and every byte from 0x80 up count as not printable.
bool Printable(std::uint8_t c) {
    return c >= 0x20 && c < 0x7F;
}

// The smaller of the protocol's limit and the caller's room. A negative room becomes 0 before the
// cast; cast as it is, it would turn into a huge size and lift the limit.
std::size_t Room(int limit, int room) {
    return static_cast<std::size_t>(std::max(0, std::min(limit, room)));
}

// --- end tests of the text answers ---

bool EndAtBang(std::uint8_t c, std::uint8_t, std::uint8_t) {
    return c == '!';
}
bool EndAtCr(std::uint8_t c, std::uint8_t, std::uint8_t) {
    return c == CR;
}
bool EndAtLf(std::uint8_t c, std::uint8_t, std::uint8_t) {
    return c == LF;
}
bool EndAtCrOrLf(std::uint8_t c, std::uint8_t, std::uint8_t) {
    return c == CR || c == LF;
}
// A lone LF does not end the line; the CR must be the byte right before it.
bool EndAtLfAfterCr(std::uint8_t c, std::uint8_t before1, std::uint8_t) {
    return c == LF && before1 == CR;
}
// The counter card's answer is complete with the byte after "OK" (which is not kept).
bool EndAfterOk(std::uint8_t, std::uint8_t before1, std::uint8_t before2) {
    return before2 == 'O' && before1 == 'K';
}
bool EndAtBlank(std::uint8_t c, std::uint8_t, std::uint8_t) {
    return c == ' ';
}
bool EndAtEtx(std::uint8_t c, std::uint8_t, std::uint8_t) {
    return c == ETX;
}
bool EndAtNul(std::uint8_t c, std::uint8_t, std::uint8_t) {
    return c == 0;
}
// A framer with this test and EWhenFull::Drop stays at NeedMore however many bytes come, so the
// caller has to decide when the answer is over.
bool NoEnd(std::uint8_t, std::uint8_t, std::uint8_t) {
    return false;
}

// The lines of serial devices by their end code; codes 2 and 3 both end at LF.
struct SSerialDeviceEnd {
    int nEndCode;
    STextFrameRule rule;
};
constexpr SSerialDeviceEnd kSerialDeviceEnds[] = {
    {1, {"serial-device-cr", 512, EndAtCr, true, false, false, EWhenFull::Drop}},
    {2, {"serial-device-lf", 512, EndAtLf, true, false, false, EWhenFull::Drop}},
    {3, {"serial-device-lf", 512, EndAtLf, true, false, false, EWhenFull::Drop}},
    {4, {"serial-device-blank", 512, EndAtBlank, true, false, false, EWhenFull::Drop}},
    {5, {"serial-device-etx", 512, EndAtEtx, true, false, false, EWhenFull::Drop}},
    {6, {"serial-device-nul", 512, EndAtNul, true, false, false, EWhenFull::Drop}},
};
constexpr STextFrameRule kSerialDeviceNoEnd = {"serial-device-none", 512, NoEnd, true, false, false, EWhenFull::Drop};

// The line kinds of WaitForResponse; the last row serves every kind without a row of its own.
constexpr SResponseRule kResponseRules[] = {
    {PORT_RS485, "response-rs485", false, EEtxEnd::AfterLineEnd},
    {PORT_EDL, "response-meter", false, EEtxEnd::Anywhere},
    {PORT_OBD, "response-obd", true, EEtxEnd::Ignored},
    {PORT_MFC, "response-counter-card", true, EEtxEnd::Ignored},
    {PORT_ANY_TEXT, "response-any-text", true, EEtxEnd::Ignored},
    {PORT_NOTHING, "response-line", false, EEtxEnd::Ignored},
};

constexpr SBlockRule kBlockRules[] = {
    {PORT_SDS011, "block-sds011", 20},
    {PORT_9BYTE, "block-9byte", 9},
    {PORT_QUERY_RAW, "block-raw130", 130},
};

} // namespace

// This rule and the next differ only in what a full buffer does. A head answer that is too long
// still completes at '!' with the surplus dropped, while a readout fails on the first byte that
// finds no room: after 2016 kept bytes a '!' completes it, any other byte gives TooLong.
const STextFrameRule kHeadAnswerRule = {"head-answer", 2016, EndAtBang, false, false, false, EWhenFull::Drop};
const STextFrameRule kModeCReadoutRule = {"iec62056-readout", 2016, EndAtBang, false, false, false, EWhenFull::Fail};
const STextFrameRule kNmeaLineRule = {"nmea", 512, EndAtCrOrLf, true, false, true, EWhenFull::Drop};
const STextFrameRule kCounterCardOkRule = {"counter-card-ok", 124, EndAfterOk, false, false, false, EWhenFull::Drop};
const STextFrameRule kCounterCardLineRule = {"counter-card-line", 512, EndAtCr, false, false, false, EWhenFull::Drop};
const STextFrameRule kIecLineRule = {"iec62056-line", 2048, EndAtLfAfterCr, false, true, false, EWhenFull::EndAsCut};

// An end code without a row gets the rule that never ends a line.
const STextFrameRule& SerialDeviceRule(int endCode) {
    for (const SSerialDeviceEnd& row : kSerialDeviceEnds)
        if (row.nEndCode == endCode)
            return row.rule;
    return kSerialDeviceNoEnd;
}

// --- text answers ---

CTextFramer::CTextFramer(const STextFrameRule& rule, int room) : m_rule(rule), m_room(Room(rule.nLimit, room)) {}

EFrameStatus CTextFramer::End(EFrameStatus status, EFrameError why) {
    m_status = status;
    m_why = why;
    return status;
}

// The order of the tests matters: an end byte that is not kept completes the frame before the room
// is looked at, so an answer that exactly fills the buffer is still complete.
EFrameStatus CTextFramer::Feed(std::uint8_t c) {
    if (m_status != EFrameStatus::NeedMore)
        return m_status;
    const bool end = m_rule.isEnd(c, m_before1, m_before2);
    // The history takes every byte, also those that are filtered out or dropped below, because the
    // end tests need the bytes as received. For "OK" and CR, the CR is tested with before1 'K' and
    // before2 'O'.
    m_before2 = m_before1;
    m_before1 = c;
    if (end && !m_rule.bKeepEnd) {
        // With CR LF the frame is complete at the CR while the LF is still to come; the 1 records
        // that byte.
        m_trailing = m_rule.bDropAfterCr && c == CR ? 1 : 0;
        return End(EFrameStatus::Complete);
    }
    if (!m_rule.bPrintableOnly || Printable(c)) {
        if (m_kept.size() < m_room)
            m_kept += static_cast<char>(c);
        else if (m_rule.whenFull == EWhenFull::Fail)
            return End(EFrameStatus::Error, EFrameError::TooLong);
    }
    if (end)
        return End(EFrameStatus::Complete);
    // Unlike Fail, this ends the frame with the byte that fills the last place, not with the one
    // after it. The end test came first, so a line whose end is that very byte is complete.
    if (m_rule.whenFull == EWhenFull::EndAsCut && m_kept.size() >= m_room)
        return End(EFrameStatus::Error, EFrameError::TooLong);
    return EFrameStatus::NeedMore;
}

// --- response lines ---

const SResponseRule& ResponseRule(int kind) {
    // The search stops before the last row, so a kind that is not found yields that row. It must
    // stay last, and the result can always be dereferenced.
    const auto last = std::prev(std::end(kResponseRules));
    const auto row =
        std::find_if(std::begin(kResponseRules), last, [kind](const SResponseRule& r) { return r.nKind == kind; });
    return *row;
}

CResponseFramer::CResponseFramer(const SResponseRule& rule, int room)
    : m_rule(rule), m_room(Room(RESPONSE_KEPT_LIMIT, room)), m_collecting(rule.bStartAtOnce) {}

// Without bStartAtOnce, CR LF "AB" CR LF goes like this: 'A' follows a line end and starts the
// collecting, 'B' is added, CR is skipped as not printable, and the last LF completes "AB". ETX is
// looked at only before collecting starts, so it ends the answer with nothing kept.
EFrameStatus CResponseFramer::Feed(std::uint8_t c) {
    if (m_status != EFrameStatus::NeedMore)
        return m_status;
    // Counts skipped bytes too, so a line that sends only noise ends in TooLong instead of being
    // read for ever.
    ++m_seen;
    const bool afterLineEnd = m_before2 == CR && m_before1 == LF;
    if (!m_collecting) {
        if (c == ETX && (m_rule.etx == EEtxEnd::Anywhere || (m_rule.etx == EEtxEnd::AfterLineEnd && afterLineEnd)))
            return m_status = EFrameStatus::Complete;
        // The answer starts with the first printable character of a line after the first line end.
        if (Printable(c) && afterLineEnd)
            m_collecting = true;
    } else if (c == LF && m_before1 == CR && Printable(m_before2)) {
        // A printable character is required before the CR LF, so empty lines do not end the
        // answer.
        return m_status = EFrameStatus::Complete;
    }
    // Characters beyond the room are dropped without an error; the line still completes at its
    // end.
    if (m_collecting && Printable(c) && m_kept.size() < m_room)
        m_kept += static_cast<char>(c);
    m_before2 = m_before1;
    m_before1 = c;
    if (m_seen >= RESPONSE_SEEN_LIMIT) {
        m_why = EFrameError::TooLong;
        return m_status = EFrameStatus::Error;
    }
    return EFrameStatus::NeedMore;
}

// --- blocks ---

const SBlockRule* BlockRule(int kind) {
    // Returns nullptr for a kind without a row, as there is no default block size.
    const auto row = std::find_if(std::begin(kBlockRules), std::end(kBlockRules),
                                  [kind](const SBlockRule& r) { return r.nKind == kind; });
    return row == std::end(kBlockRules) ? nullptr : row;
}

// Only the count matters: the first byte fed is taken as the start of the block, whatever its
// value.
EFrameStatus CBlockFramer::Feed(std::uint8_t byte) {
    if (m_kept.size() < m_size)
        m_kept += static_cast<char>(byte);
    return m_kept.size() >= m_size ? EFrameStatus::Complete : EFrameStatus::NeedMore;
}

// --- SML ---

CSmlFramer::CSmlFramer(int room) : m_room(Room(SML_FRAME_LIMIT, room)) {}

EFrameStatus CSmlFramer::Fail(EFrameError why) {
    m_why = why;
    return m_status = EFrameStatus::Error;
}

// Returns NeedMore when the byte was stored. On a full buffer it has already set the error status,
// so callers just return m_status.
EFrameStatus CSmlFramer::Keep(std::uint8_t byte) {
    if (m_kept.size() >= m_room)
        return Fail(EFrameError::TooLong);
    m_kept += static_cast<char>(byte);
    return EFrameStatus::NeedMore;
}

EFrameStatus CSmlFramer::Feed(std::uint8_t b) {
    if (m_status != EFrameStatus::NeedMore)
        return m_status;
    switch (m_state) {
    case EState::Searching:
        // Four escape bytes and four 0x01 bytes in one run start the file.
        m_window = (m_window << 8) | b;
        // The window holds the last eight bytes, so the start is found at any offset, also after
        // extra escape bytes. The start sequence is put into the frame here because searching
        // stores nothing.
        if (m_window == 0x1B1B1B1B01010101u) {
            m_kept.assign("\x1b\x1b\x1b\x1b\x01\x01\x01\x01", 8);
            if (m_kept.size() > m_room)
                return Fail(EFrameError::TooLong);
            m_state = EState::InFile;
        }
        return EFrameStatus::NeedMore;
    case EState::InFile:
        if (Keep(b) != EFrameStatus::NeedMore)
            return m_status;
        // Only an unbroken run counts; any other byte sets it back to 0.
        m_escapes = b == ESC ? m_escapes + 1 : 0;
        if (m_escapes == 4) {
            m_state = EState::AfterEscape;
            m_after = 0;
        }
        return EFrameStatus::NeedMore;
    case EState::AfterEscape:
        // 1A: the end sequence; four escape bytes: escape bytes that are data; anything else is
        // no end an SML file may have.
        if (m_after == 0 && b == SML_END) {
            // The state may change before Keep: if Keep fails, the error status stops all further
            // bytes.
            m_state = EState::Tail;
            return Keep(b); // m_after counts the three bytes after it from 0
        }
        if (b != ESC)
            return Fail(EFrameError::BadEnd);
        if (Keep(b) != EFrameStatus::NeedMore)
            return m_status;
        // Escaped data stays doubled: all eight escape bytes are in the frame. The run counter
        // must restart at 0, else the next escape byte would make it 5 and the test for 4 would
        // miss the end sequence.
        if (++m_after == 4) {
            m_state = EState::InFile;
            m_escapes = 0;
        }
        return EFrameStatus::NeedMore;
    case EState::Tail:
        // The fill count and the two CRC bytes.
        if (Keep(b) != EFrameStatus::NeedMore)
            return m_status;
        // Complete means that the file has its full layout; the CRC bytes are stored, not compared
        // here.
        if (++m_after == 3)
            return m_status = EFrameStatus::Complete;
        return EFrameStatus::NeedMore;
    }
    return m_status;
}

// --- the table of protocols ---

namespace {

template <const STextFrameRule& rule> std::unique_ptr<IFramer> MakeText() {
    return std::make_unique<CTextFramer>(rule);
}
template <int endCode> std::unique_ptr<IFramer> MakeSerialDevice() {
    return std::make_unique<CTextFramer>(SerialDeviceRule(endCode));
}
template <int kind> std::unique_ptr<IFramer> MakeResponse() {
    return std::make_unique<CResponseFramer>(ResponseRule(kind));
}
// The kind must have a row in kBlockRules, since the pointer is dereferenced without a test.
template <int kind> std::unique_ptr<IFramer> MakeBlock() {
    return std::make_unique<CBlockFramer>(*BlockRule(kind));
}
std::unique_ptr<IFramer> MakeSml() {
    return std::make_unique<CSmlFramer>();
}

} // namespace

// The table is static because the returned span only points to it. End code 3 is left out, as it
// shares its protocol name with code 2; code 0 has no row and so stands for the rule without an
// end.
std::span<const SFramerEntry> PortFramers() {
    static const SFramerEntry entries[] = {
        {kHeadAnswerRule.protocol, MakeText<kHeadAnswerRule>},
        {kModeCReadoutRule.protocol, MakeText<kModeCReadoutRule>},
        {kNmeaLineRule.protocol, MakeText<kNmeaLineRule>},
        {kCounterCardOkRule.protocol, MakeText<kCounterCardOkRule>},
        {kCounterCardLineRule.protocol, MakeText<kCounterCardLineRule>},
        {kIecLineRule.protocol, MakeText<kIecLineRule>},
        {SerialDeviceRule(1).protocol, MakeSerialDevice<1>},
        {SerialDeviceRule(2).protocol, MakeSerialDevice<2>},
        {SerialDeviceRule(4).protocol, MakeSerialDevice<4>},
        {SerialDeviceRule(5).protocol, MakeSerialDevice<5>},
        {SerialDeviceRule(6).protocol, MakeSerialDevice<6>},
        {SerialDeviceRule(0).protocol, MakeSerialDevice<0>},
        {ResponseRule(PORT_RS485).protocol, MakeResponse<PORT_RS485>},
        {ResponseRule(PORT_EDL).protocol, MakeResponse<PORT_EDL>},
        {ResponseRule(PORT_OBD).protocol, MakeResponse<PORT_OBD>},
        {ResponseRule(PORT_MFC).protocol, MakeResponse<PORT_MFC>},
        {ResponseRule(PORT_ANY_TEXT).protocol, MakeResponse<PORT_ANY_TEXT>},
        {ResponseRule(PORT_NOTHING).protocol, MakeResponse<PORT_NOTHING>},
        {BlockRule(PORT_SDS011)->protocol, MakeBlock<PORT_SDS011>},
        {BlockRule(PORT_9BYTE)->protocol, MakeBlock<PORT_9BYTE>},
        {BlockRule(PORT_QUERY_RAW)->protocol, MakeBlock<PORT_QUERY_RAW>},
        {"sml", MakeSml},
    };
    return entries;
}
