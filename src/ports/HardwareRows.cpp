/*
 * Turns what is recorded about a port into the cells, icon and capability bits of one list row.
 * ReadPortState copies the port's record into an SPortState, and the row functions work from that
 * copy alone. BuildPortRow fills a new row; UpdatePortRow later rewrites the cells that differ and
 * keeps in the row which kind was last handed to the remember callback. Both take their texts and
 * icons from the same kind table.
 */
#include "ports/HardwareRows.h"

#include <cmath>
#include <cstdio>

#include "core/foundation/StringTable.h"
#include "ports/PortRecords.h"

namespace {

// The kinds whose driver knows the converter by its serial number.
bool KindWithSerial(int kind) {
    return kind == 13 || kind == 14 || kind == 70 || (kind >= 80 && kind <= 83);
}

// The format must hold exactly one int conversion; a result over 47 characters is cut.
std::string Format(const char* format, int value) {
    char text[48];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// The number of the text in base, stopping at the first character that is no digit of it; above
// 32 bits it saturates, as the readers of these ids always did.
std::uint32_t ReadNumber(const std::string& text, std::size_t from, int base) {
    std::uint64_t value = 0;
    for (std::size_t i = from; i < text.size(); ++i) {
        const char c = text[i];
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'z')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'Z')
            digit = c - 'A' + 10;
        if (digit < 0 || digit >= base)
            break;
        value = value * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
        // Checked after each digit, so value is below 2^32 before the next multiplication and the
        // 64-bit arithmetic cannot overflow.
        if (value > 0xFFFFFFFFu)
            return 0xFFFFFFFFu;
    }
    return static_cast<std::uint32_t>(value);
}

} // namespace

std::string BaudLetter(int baud) {
    switch (baud) {
    case 1200:
        return "B";
    case 1920:
        return "C";
    case 2400:
        return "D";
    case 4800:
        return "E";
    case 9600:
        return "F";
    default:
        return "A";
    }
}

SPortKindLook PortKindLook(int kind) {
    struct SRow {
        int kind;
        int textId;
        int icon;
    };
    static constexpr SRow kRows[] = {
        {1, 20109, 6},    {2, 20109, 6},    {5, 20109, 6},    {10, 20364, 110}, {11, 20364, 110}, {12, 22100, 147},
        {13, 22408, 150}, {14, 22413, 150}, {15, 22999, 150}, {19, 22558, 150}, {20, 20110, 51},  {30, 22441, 31},
        {40, 20336, 122}, {50, 22052, 130}, {60, 22062, 142}, {70, 22126, 149}, {71, 22145, 162}, {72, 22523, 145},
        {73, 22486, 145}, {74, 22522, 145}, {75, 22524, 22},  {76, 22550, 145}, {79, 22463, 164}, {80, 22435, 161},
        {81, 22436, 164}, {82, 22437, 165}, {83, 22438, 166}, {84, 22561, 164}, {90, 22999, 167}, {-15, 20397, 31},
        {-6, 20398, 6},   {-5, 20398, 6},   {-4, 20399, 142}, {-2, 22999, 21},
    };
    for (const SRow& r : kRows)
        if (r.kind == kind)
            return {r.textId, r.icon};
    // Kinds without a row, 0 and -1 among them, get this neutral look.
    return {22999, 22};
}

std::string PortKindText(int kind, bool update) {
    // A new row shows the short text; the first update compares against the table's text and
    // replaces it.
    if (kind == -15 && !update)
        return "SE";
    return Str(PortKindLook(kind).nTextId);
}

std::string PortDeviceId(const std::string& serial, bool bluetooth) {
    if (serial.size() < 6)
        return "";
    // Bluetooth serials are read in hex after 4 characters, others in base 36 after 2. So "XX0010"
    // gives 36, hex 24, and the id 000000000024F8; the last byte tells the two sorts apart.
    const std::uint32_t number = bluetooth ? ReadNumber(serial, 4, 16) : ReadNumber(serial, 2, 36);
    char text[32];
    std::snprintf(text, sizeof text, "%02X%010X%02X", 0u, static_cast<unsigned>(number), bluetooth ? 0xF9u : 0xF8u);
    return text;
}

SPortState ReadPortState(int port) {
    SPortState s;
    s.nKind = GetPortType(port);
    s.nRecvLen = GetPortField(port, &SPortInfo::nRecvLen);
    s.nProbeStep = GetPortField(port, &SPortInfo::nProbeStep);
    s.nBaud = GetPortField(port, &SPortInfo::nBaud);
    s.dwFlags = GetPortFlags(port);
    s.strSerial = GetPortSerial(port);
    return s;
}

SPortRow BuildPortRow(int port, const SPortState& r, bool used) {
    SPortRow row;
    row.nPort = port;
    row.nIcon = PortKindLook(r.nKind).nIcon;
    row.cells[0] = Format("COM %3d", port);
    row.cells[1] = BaudLetter(r.nBaud);
    row.nCapabilities = 2;
    row.cells[2] = r.nKind == 30 ? Str(22441) : PortKindText(r.nKind, false);
    row.nCapabilities |= 4;
    const bool bluetooth = (r.dwFlags & PORTFLAG_BLUETOOTH) != 0;
    if (r.nKind >= 79 && r.strSerial.size() >= 6)
        row.cells[3] = PortDeviceId(r.strSerial, bluetooth);
    if (r.dwFlags & PORTFLAG_SERVED)
        row.cells[4] = Str(22442);
    row.bChecked = used && r.nKind != 30;
    // A row that is not checked, which includes every row of kind 30, loses the bits set above.
    if (!row.bChecked)
        row.nCapabilities = 0;
    return row;
}

// Returns true when a cell was rewritten; a change of icon or capabilities alone does not count.
// Later steps may overwrite a cell set earlier in the same call, so their order decides the text
// that stays.
bool UpdatePortRow(SPortRow& row, const SPortState& r, int elapsed, const std::function<void(int, int)>& remember) {
    bool changed = false;
    const auto set = [&](int column, const std::string& text) {
        if (row.cells[column] != text) {
            row.cells[column] = text;
            changed = true;
        }
    };
    const int k = r.nKind;
    const bool taken = (r.dwFlags & PORTFLAG_SERVED) != 0;
    const std::string seconds = Format("%d s", elapsed);
    if (row.cells[2] != PortKindText(k, true)) {
        row.nIcon = PortKindLook(k).nIcon;
        set(2, PortKindText(k, true));
    }
    if (k == -1) {
        set(1, BaudLetter(r.nBaud));
        set(3, Format("Test %d", r.nProbeStep));
        set(4, seconds);
    } else if (k == PORT_OPEN_FAILED) {
        row.nCapabilities = 0;
        set(3, Str(22144));
    } else if (r.nRecvLen < 1 || taken) {
        // For a served port with a found kind nothing is written here: the baud cell stays and the
        // steps at the end fill in the status.
        if (r.nProbeStep > 12 || taken) {
            if (k == 0 || !taken) {
                set(1, BaudLetter(r.nBaud));
                set(4, seconds);
            }
        } else {
            set(3, Format("Test %d", r.nProbeStep));
            set(1, BaudLetter(r.nBaud));
        }
    } else {
        set(3, Format("%d Zeichen gelesen", r.nRecvLen));
        set(1, BaudLetter(r.nBaud));
        set(4, seconds);
    }
    // A working copy, because r was read before remember runs: the stored bit set below lets this
    // same pass show the stored text.
    dword flags = r.dwFlags;
    if (!taken) {
        // Only a found kind is remembered, and only when it changed: a remembered 0 ("nothing
        // found") would make every later probe refuse the port.
        if (!r.strSerial.empty() && k > 0) {
            // Comparing with the row's own note keeps repeated updates from storing the same kind
            // again.
            if (k != row.nRememberedKind && remember) {
                remember(row.nPort, k);
                row.nRememberedKind = k;
            }
            flags |= PORTFLAG_KIND_STORED;
        }
        if (KindWithSerial(k))
            set(4, Str((flags & PORTFLAG_KIND_STORED) ? 22440 : 22439));
    }
    if (k > 0) {
        const bool stored = (flags & PORTFLAG_KIND_STORED) != 0;
        if (!row.bChecked && (r.dwFlags & PORTFLAG_THREAD_ENDED))
            set(4, Str(22445));
        if (row.bChecked && !stored && taken)
            set(4, Str(KindWithSerial(k) ? 22443 : 22442));
        // Served and stored: the device id replaces the probe text, and is empty for a serial
        // under 6 characters.
        if (row.bChecked && stored && taken) {
            set(4, Str(22442));
            set(3, PortDeviceId(r.strSerial, (r.dwFlags & PORTFLAG_BLUETOOTH) != 0));
        }
    }
    return changed;
}

std::string RootProgressText(int rows, int searchThreads) {
    if (rows <= 0)
        return "#inf";
    // Each running search thread takes off one row's share: 8 rows with 2 threads give 75, and
    // more threads than rows give a negative value.
    const double value = std::round(100.0 - 100.0 / rows * searchThreads);
    // Keeps the conversion to int in range; written negated so that a NaN would be caught too.
    if (!(value >= -1000000.0 && value <= 1000000.0))
        return "#inf";
    return Format("%2d %%", static_cast<int>(value));
}
