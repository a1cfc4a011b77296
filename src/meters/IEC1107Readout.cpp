/*
 * Runs one readout of a meter that answers on request: it sends a request text, reads the
 * identification line, acknowledges it with a baud letter, switches the line speed and collects
 * the data block up to its ETX and check character. The block is then checked and decoded into the
 * meter's record in gTVS. The entry points at the end differ in the line they use and in one flag,
 * which selects the fixed request or the request text stored with the meter. The steps share one
 * buffer and its byte count, so their order matters: the buffer is cleared before a request and
 * again before the block. A failed step ends the readout with 0.
 */
#include "meters/IEC1107Readout.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "core/codes/Categories.h"
#include "core/foundation/Clock.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/MessageBox.h"
#include "core/log/DebugOut.h"
#include "core/settings/Registry.h"
#include "core/system/Utilities.h"
#include "meters/EDLRecord.h"
#include "meters/MeterAccess.h"
#include "meters/MeterProtocolFile.h"
#include "meters/ModeCDecoder.h"
#include "ports/IrdaPort.h"

namespace {

constexpr std::uint8_t STX = 0x02;
constexpr std::uint8_t ETX = 0x03;
constexpr std::uint8_t ACK = 0x06;
constexpr int kReadoutBufferSize = 20480;
constexpr int kMinBlock = 100;         // a block of this many bytes or fewer is refused
constexpr int kOverrun = 20478;        // a total this large overruns the buffer
constexpr int kMaxText = 20479;        // longest text handed to the decoder
constexpr int kMaxRounds = 8000;       // reads of the data loop
constexpr int kMaxRead = 512;          // bytes per read
constexpr int kFirstByteMs = 10000;    // after the switch
constexpr int kBlockMs = 110000;       // whole block, mode C
constexpr int kRequestBlockMs = 90000; // whole block, request text
constexpr int kBccReads = 500;
constexpr int kLineMs = 15000;
constexpr int kGraceSeconds = 180; // blocks failing their check are taken this long after start

// The letter is passed by reference because it is sent back in the acknowledgement: an unknown one
// becomes '0', so the meter is asked for the same 300 baud the line is set to. '5' stays '5' and
// gives 9600.
int BaudOfLetter(char& letter) {
    switch (letter) {
    case '1':
        return 600;
    case '2':
        return 1200;
    case '3':
        return 2400;
    case '4':
        return 4800;
    case '5':
        return 9600;
    case '6':
        return 19200;
    case 'C':
        return 2400;
    default:
        letter = '0';
        return 300;
    }
}

// XORs the bytes after the first STX found in the first 30 bytes, up to but not including index
// length. The STX itself is left out, an ETX inside the range counts. For 02 41 21 03 and length 4
// the result is 41^21^03 = 63 hex, or 41^03 = 42 hex when '!' is skipped.
std::uint8_t Bcc(std::span<const std::uint8_t> data, unsigned length, bool skipBang) {
    const unsigned size = static_cast<unsigned>(data.size());
    length = std::min(length, size);
    // Without an STX the sum starts at index 31, so a length of 31 or less gives 0.
    unsigned start = 31;
    for (unsigned i = 0; i < 30 && i < size; ++i)
        if (data[i] == STX) {
            start = i + 1;
            break;
        }
    std::uint8_t bcc = 0;
    for (unsigned i = start; i < length; ++i)
        if (!skipBang || data[i] != '!')
            bcc ^= data[i];
    return bcc;
}

// The identification as it is stored: without '/', path and line characters made harmless.
std::string SanitisedIdent(std::string_view line) {
    // The line must hold at least one character, or substr throws; Run has refused empty answers
    // by then. "/ABC5\@V1.0" followed by CR LF becomes "ABC5_@V1_0".
    std::string ident(line.substr(1));
    const auto end = ident.find_first_of("\r\n");
    if (end != std::string::npos)
        ident.resize(end);
    for (char& c : ident)
        if (c == '\\' || c == '/' || c == '.' || c == '\t' || c == ':')
            c = '_';
    return ident;
}

// State of a single readout; the entry points create one, call Run once and drop it. It keeps
// references to the line and the meter record, so both must outlive it.
class CModeCReadout {
public:
    // The row is clamped before it picks the meter record. That relies on m_row being declared
    // ahead of m_meter, since members are initialised in order of declaration.
    CModeCReadout(IMeterLine& line, int port, int row, bool requestText)
        : m_line(line), m_port(port), m_row(std::clamp(row, 0, 63)), m_meter(gTVS.g_EDLMeters[m_row]),
          m_requestText(requestText) {}

    int Run();

private:
    bool Stopping() const { return gTVS.bStop.load() != 0; }
    int Elapsed() const { return static_cast<int>(static_cast<std::int64_t>(ProgramClock().MonotonicMs()) - m_tSwitch); }
    // The zero fill matters as much as the count: CheckAndDecode finds the end of the text by its
    // first zero byte, so leftovers of an earlier answer would be read as part of the block.
    void Clear() {
        m_buffer.fill(0);
        m_total = 0;
    }
    bool WriteRequest(bool wakeUp);
    int ReadAnswer();
    bool HandleIdentification(int count);
    void SwitchBaud();
    bool ReceiveBlock(int& loops);
    bool Overrun(int loops);
    int CheckAndDecode(bool takeChecks, unsigned variantFrom);

    IMeterLine& m_line;
    int m_port;
    int m_row;
    SEDLMeter& m_meter;
    bool m_requestText;
    std::string m_meterId;
    std::array<std::uint8_t, kReadoutBufferSize> m_buffer{};
    int m_total = 0;
    int m_newBaud = 300;
    // Start of the time Elapsed measures: set just before a request is sent, and again after the
    // acknowledgement, so the block limits do not include the identification phase.
    std::int64_t m_tSwitch = 0;
    // Both check values stay empty until they are computed, and an empty one cannot match the
    // received character.
    std::optional<std::uint8_t> m_plain;
    std::optional<std::uint8_t> m_variant;
    std::string m_summary; // reception summary of the protocol record; empty without a data loop
};

// The wake-up is 40 zero bytes sent one at a time ahead of the request; the first one that fails
// ends the attempt.
bool CModeCReadout::WriteRequest(bool wakeUp) {
    if (wakeUp) {
        const std::uint8_t nul = 0;
        for (int i = 0; i < 40; ++i) {
            if (!m_line.WriteAll({&nul, 1})) {
                DebugOut("-!-WriteIEC1107COM nComPort %d wake-up not sent\n", m_port);
                return false;
            }
        }
    }
    // With CR LF added this is 5 characters long, the length by which ReadAnswer recognises an
    // echo.
    std::string request = "/?!";
    if (m_requestText) {
        // The request text is also written under this mutex, by Run and HandleIdentification, so
        // it is copied out under the lock and sent after the lock is released.
        std::lock_guard lock(m_meter.mtx);
        request = ReadEDLText(m_meter.szRequestStr);
    }
    request += "\r\n";
    m_tSwitch = static_cast<std::int64_t>(ProgramClock().MonotonicMs());
    // Only a request sent whole is one: a short or empty write leaves the meter without it.
    const int n = m_line.Write({reinterpret_cast<const std::uint8_t*>(request.data()), request.size()});
    if (n != static_cast<int>(request.size())) {
        DebugOut("-!-WriteIEC1107COM nComPort %d Len %d Error %d\n", m_port, static_cast<int>(request.size()), n);
        return false;
    }
    return true;
}

// One answer line; a 5-character line is the echo of the request and the next line is read.
int CModeCReadout::ReadAnswer() {
    auto text = std::span<char>(reinterpret_cast<char*>(m_buffer.data()), m_buffer.size());
    int n = m_line.ReadLine(text, kLineMs);
    if (n == 5)
        n = m_line.ReadLine(text, kLineMs);
    return n;
}

// Takes the answer line from the buffer, settles ident and speed, acknowledges, and then receives
// the block into the same buffer. True means the block is ready for CheckAndDecode.
bool CModeCReadout::HandleIdentification(int count) {
    const std::string_view line(reinterpret_cast<const char*>(m_buffer.data()), static_cast<std::size_t>(count));
    {
        std::lock_guard lock(m_meter.mtx);
        const std::string ident = ReadEDLText(m_meter.szIdent);
        // A stored ident that matches here gets its request text set for the other readout.
        // Otherwise the received ident is stored only while the record holds fewer than 3
        // characters, so an ident already known is kept.
        if (!m_requestText && ident.size() > 5 && ident.find("LZQJ") != std::string::npos)
            CopyEDLText(m_meter.szRequestStr, "/4!");
        else if (ident.size() < 3)
            CopyEDLText(m_meter.szIdent, SanitisedIdent(line));
    }
    // The baud letter is the fifth character, after '/' and three maker letters: "/ABC5" gives '5'
    // and 9600. A shorter line counts as '0', 300 baud.
    char letter = count >= 5 ? line[4] : '0';
    m_newBaud = BaudOfLetter(letter);
    // Both cases stay at 300 baud, so the letter must change with the speed, or the meter would
    // switch while the line does not.
    if (m_requestText || LoadMeterInt(m_meter.nFixedBaudRate) != 0) {
        letter = '0';
        m_newBaud = 300;
    }
    StoreMeterInt(m_meter.nBaud, m_newBaud);
    // The view of the identification line points into this buffer, so nothing may use it from here
    // on; the letter was copied before.
    Clear();
    // For letter '5' this sends 06 30 35 30 0D 0A: normal protocol, 9600 baud, data readout.
    const std::uint8_t ack[6] = {ACK, '0', static_cast<std::uint8_t>(letter), '0', '\r', '\n'};
    PortPause(1000, true);
    if (!m_line.WriteAll(ack)) {
        DebugOut("-!-WriteIEC1107COM nComPort %d acknowledgement not sent\n", m_port);
        return false;
    }
    // The acknowledgement has to leave at the old speed. Six characters of 10 bits take 200 ms at
    // 300 baud, which this pause covers before the line is switched.
    PortPause(350, true);
    m_tSwitch = static_cast<std::int64_t>(ProgramClock().MonotonicMs());
    if (!m_requestText && !m_line.SwitchBaud(m_newBaud))
        DebugOut("---SetCommState nComPort %d  at %d NewBaud %d ms\n", m_port, m_newBaud, 0);
    PortPause(m_requestText ? 250 : 150, true);
    int loops = 0;
    const bool received = ReceiveBlock(loops);
    m_summary = MeterProtocolSummary(m_port, m_newBaud, Elapsed(), m_total, loops);
    return received;
}

// Tells whether the total has reached the limit, and if so logs it and notifies the user, so
// callers just give up.
bool CModeCReadout::Overrun(int loops) {
    if (m_total < kOverrun)
        return false;
    char text[160];
    std::snprintf(text, sizeof text, "---ReadIEC1107Overrun nComPort %d  at %d NewBaud %d ms Len %d Loops %d \r\n",
                  m_port, m_newBaud, Elapsed(), m_total, loops);
    DebugOut("%s", text);
    NotifyUser(text, "IEC1107...", MB_ICONWARNING, 10000);
    return true;
}

// Reads the data block into the buffer; false when the readout fails.
bool CModeCReadout::ReceiveBlock(int& loops) {
    const int limit = m_requestText ? kRequestBlockMs : kBlockMs;
    loops = 0;
    for (; loops < kMaxRounds && !Stopping(); ++loops) {
        // The last buffer byte is held back, which keeps a zero behind the text. Totals of 20478
        // and more end the loop through Overrun, so a further round starts with 20477 at most and
        // has room for at least 2 bytes.
        const int room = std::min(kMaxRead, kReadoutBufferSize - 1 - m_total);
        const int n = room > 0 ? m_line.Read(std::span(m_buffer).subspan(static_cast<std::size_t>(m_total),
                                                                         static_cast<std::size_t>(room)))
                               : 0;
        if (n < 0) {
            DebugOut("-!-ReadIEC1107ResponseExc nComPort %d at %d Baud %d Len %d ms Error %d\n", m_port, m_newBaud,
                     m_total, Elapsed(), n);
            return false;
        }
        const int elapsed = Elapsed();
        // Tested before the new bytes are counted, so a first byte that arrives after more than 10
        // s also fails the readout.
        if ((m_total == 0 && elapsed > kFirstByteMs) || elapsed > limit) {
            DebugOut("---ReadIEC1107Response nComPort %d  at %d NewBaud %d ms Len %d Loops %d\r\n", m_port, m_newBaud,
                     elapsed, m_total, loops);
            return false;
        }
        m_total += n;
        m_line.SetReceived(m_total);
        if (Overrun(loops))
            return false;
        // ETX and check character came in the same read. When the ETX is the last byte, the branch
        // below fetches the check character separately.
        if (n >= 2 && m_buffer[static_cast<std::size_t>(m_total - 2)] == ETX)
            return m_total > kMinBlock;
        if (n >= 1 && m_buffer[static_cast<std::size_t>(m_total - 1)] == ETX) {
            if (m_total <= kMinBlock) {
                DebugOut("---MIN_IEC1107_LEN nComPort %d  at %d NewBaud Len %d\r\n", m_port, m_newBaud, m_total);
                return false;
            }
            // The block check character follows the ETX, possibly in a later read.
            for (int tries = 0; tries < kBccReads && !Stopping(); ++tries) {
                // Overrun has passed above, so the total is at most 20477 and this one byte fits.
                // An error code here counts as a try like an empty read.
                const int got = m_line.Read(std::span(m_buffer).subspan(static_cast<std::size_t>(m_total), 1));
                if (got > 0) {
                    ++m_total;
                    m_line.SetReceived(m_total);
                    return !Overrun(loops);
                }
                PortPause(1, true);
            }
            DebugOut("---ReadIEC1107Checksum nComPort %d  at %d NewBaud Len %d Loops1 %d\r\n", m_port, m_newBaud,
                     m_total, loops);
            return false;
        }
        PortPause(1, true);
    }
    return true; // out of rounds or stopping: what came is checked
}

// Checks and decodes the text in the buffer. takeChecks: a received block whose framing is
// tested here; otherwise the text of a long identification with its variant check taken from
// variantFrom on.
int CModeCReadout::CheckAndDecode(bool takeChecks, unsigned variantFrom) {
    if (takeChecks) {
        // A block that does not begin with STX gets no check value, so it can be accepted only by
        // the lenient branch further down.
        if (m_buffer[0] != STX) {
            m_buffer[0] = STX;
            DebugOut("-STX nComPort %d at %d Baud %d Len\n", m_port, m_newBaud, m_total);
        } else if (m_total >= 2 && m_buffer[static_cast<std::size_t>(m_total - 2)] == ETX) {
            if (m_total <= 20)
                return 0;
            // The length leaves out the check character but includes the ETX: with 500 bytes
            // received, the ETX is at index 498, the check character at 499, and the sum ends at
            // 498. Both variants are computed because a match with either is enough.
            m_plain = CalcIEC1107BCC(m_buffer, static_cast<unsigned>(m_total - 1));
            m_variant = CalcIEC1107BCCNoBang(m_buffer, static_cast<unsigned>(m_total - 1));
        } else {
            DebugOut("-ETX nComPort %d at %d Baud %d Len\n", m_port, m_newBaud, m_total);
        }
    } else if (m_total > static_cast<int>(variantFrom)) {
        // With 200 bytes and variantFrom 20 the length is 179, which covers buffer indexes 20 to
        // 198 and leaves the last byte as the check character. The STX is searched from index 20
        // on.
        const auto tail = std::span(m_buffer).subspan(variantFrom);
        m_variant = CalcIEC1107BCCNoBang(tail, static_cast<unsigned>(m_total) - variantFrom - 1);
    }
    // The text ends at the first zero byte, so this length can be smaller than the number of bytes
    // received.
    const std::size_t length = strnlen(reinterpret_cast<const char*>(m_buffer.data()), m_buffer.size());
    if (length < 101 || length > kMaxText)
        return 0;
    const std::string_view text(reinterpret_cast<const char*>(m_buffer.data()), length);
    // The check character is the last byte received (it may itself be 0).
    const std::uint8_t received = m_buffer[static_cast<std::size_t>(std::max(m_total, 1) - 1)];
    const bool passes = (m_plain && *m_plain == received) || (m_variant && *m_variant == received);
    bool accepted = passes;
    // A received block begins with STX by now, so this can match only on the path of the long
    // identification. It is tested ahead of the check result and switches checking off for the
    // meter.
    if (!m_requestText && text.starts_with("/LOG")) {
        StoreMeterInt(m_meter.nUseCRC, 0);
        accepted = true;
    } else if (passes) {
        RestoreUseCRC(m_meter);
    } else if (LoadMeterInt(m_meter.nUseCRC) == 0 || gTVS.tRunTime < kGraceSeconds) {
        DebugOut("---nCrc2 nSMLCrc nComPort %d at %d Baud %d Len  %02x %02x\n", m_port, m_newBaud,
                 static_cast<int>(length), static_cast<unsigned>(m_plain.value_or(0)), static_cast<unsigned>(received));
        accepted = true;
    }
    int values = 0;
    if (accepted) {
        DecodeEDLStringModeC(m_row, 0, text);
        values = FinishGoodRead(m_meter, static_cast<int>(static_cast<std::int64_t>(ProgramClock().MonotonicMs()) - m_tSwitch));
    } else {
        DebugOut("---nCrc nSMLCrc nComPort %d at %d Baud %d Len\n", m_port, m_newBaud, static_cast<int>(length));
    }
    // The first readout of the meter in this run also goes to its protocol file, a refused one
    // too, so the user can see what the meter sent.
    if (!m_requestText && LoadMeterInt(m_meter.bProtocolWritten) == 0) {
        // Taken after decoding, so the trailer describes the record as this readout left it.
        const SEDLSnapshot now = TakeEDLSnapshot(m_meter);
        SMeterProtocolTrailer trailer;
        trailer.row = m_row;
        trailer.meterId = now.meterId;
        trailer.uFactor = now.nUFactor;
        trailer.iFactor = now.nIFactor;
        trailer.values = CountMeterValues(m_meter);
        trailer.adwFoundMask[0] = now.adwFoundMask[0];
        trailer.adwFoundMask[1] = now.adwFoundMask[1];
        // Records the check itself, not the acceptance: a block taken leniently is decoded but
        // noted as failed.
        trailer.crcOk = passes;
        WriteMeterProtocolOnce(m_meter, now.ident, MeterProtocolTextRecord(m_summary, text, trailer), true, values);
    }
    m_line.SetReceived(static_cast<int>(length));
    return values;
}

// Leads through the whole exchange and returns the number of values, or 0 when a step fails. The
// request text readout skips the line setup and the wake-up, and so works with the settings the
// port already has.
int CModeCReadout::Run() {
    // The caller owns the port: the probe and the meter thread open it before the readout. On a
    // port nobody opened every step would fail one by one; say so once instead.
    if (!m_line.IsOpen()) {
        DebugOut("-!-ReadIEC1107 nComPort %d not open\n", m_port);
        return 0;
    }
    m_meterId = GetEDLMeterId(m_meter);
    bool wakeUp = false;
    if (m_requestText) {
        // When this registry value names the meter's port, the stored request text is replaced
        // before WriteRequest reads it.
        const int testPort = GetRegIntValue(-10, "TESTPORT", nullptr);
        if (testPort > 0 && testPort == m_port) {
            std::lock_guard lock(m_meter.mtx);
            CopyEDLText(m_meter.szRequestStr, "/4!");
        }
    } else {
        int startBaud = GetMeterSetting(m_meterId, "IEC1107Baudrate");
        if (startBaud <= 0)
            startBaud = 300;
        // The pause is longer until the meter's protocol file has been written.
        PortPause(LoadMeterInt(m_meter.bProtocolWritten) == 0 ? 4500 : 1500, true);
        Clear();
        if (!m_line.ConfigureModeC(startBaud))
            DebugOut("-!-SetCommState1 nComPort %d\n", m_port);
        wakeUp = GetMeterSetting(m_meterId, "WakeUp") > 0 || m_port == 7;
    }
    m_newBaud = 300;
    Clear();
    if (!WriteRequest(wakeUp))
        return 0;
    PortPause(500, true);
    int count = ReadAnswer();
    if (count < 0)
        return 0;
    // An answer of at most 2 characters, such as a bare CR LF, gets one more request, this time
    // without the wake-up. The second answer must have at least 10 characters.
    if (!m_requestText && count <= 2) {
        Clear();
        if (!WriteRequest(false))
            return 0;
        PortPause(100, true);
        count = ReadAnswer();
        if (count < 10) {
            DebugOut("---IEC1107ReadLine2 nComPort %d at %d Baud %d Len\n", m_port, 300, count);
            return 0;
        }
    }
    const char first = static_cast<char>(m_buffer[0]);
    // A request text readout with an empty answer also lands here and is refused by the length
    // test below.
    if (count > 30 || (m_requestText && count == 0)) {
        // A long identification carries the data itself.
        if (first != '/' || count <= 20)
            return 0;
        m_total = count;
        return CheckAndDecode(false, 20);
    }
    // What passes is a line of 1 to 30 characters beginning with '/', which HandleIdentification
    // relies on.
    if (count <= 0 || first != '/') {
        DebugOut("---IEC1107ReadLine nComPort %d at %d Baud %d Len\n", m_port, 300, count);
        DebugOut("%.*s\r\n", count, reinterpret_cast<const char*>(m_buffer.data()));
        return 0;
    }
    if (!HandleIdentification(count))
        return 0;
    return CheckAndDecode(true, 0);
}

} // namespace

// The caller passes the index just behind the last byte to sum, normally that of the check
// character.
std::uint8_t CalcIEC1107BCC(std::span<const std::uint8_t> data, unsigned length) {
    return Bcc(data, length, false);
}

// Same range as the plain sum, but '!' characters are left out wherever they stand.
std::uint8_t CalcIEC1107BCCNoBang(std::span<const std::uint8_t> data, unsigned length) {
    return Bcc(data, length, true);
}

// Works on a line supplied by the caller, which must already be open, or Run returns 0.
int ReadIEC1107ModeCOn(IMeterLine& line, int port, int row) {
    return CModeCReadout(line, port, row, false).Run();
}

int ReadIEC1107RequestStrOn(IMeterLine& line, int port, int row) {
    return CModeCReadout(line, port, row, true).Run();
}

int ReadIEC1107ModeC(int port, int row) {
    auto line = MakePortMeterLine(port);
    return ReadIEC1107ModeCOn(*line, port, row);
}

// The line object made here lives until the readout returns, as the reader keeps a reference to
// it.
int ReadIEC1107RequestStr(int port, int row) {
    auto line = MakePortMeterLine(port);
    return ReadIEC1107RequestStrOn(*line, port, row);
}
