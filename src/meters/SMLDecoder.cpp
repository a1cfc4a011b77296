#include "meters/SMLDecoder.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

namespace {

using SObis = std::array<std::uint8_t, 6>;

// A value slot and the OBIS codes that fill it, tried in order.
struct SSlotCodes {
    int slot;
    std::array<SObis, 5> codes; // unused entries are all zero
    std::uint8_t unit;          // the unit code the entry must carry
    bool kilo;                  // Wh stored as kWh
};

constexpr std::uint8_t UNIT_CELSIUS = 9;
constexpr std::uint8_t UNIT_W = 27;
constexpr std::uint8_t UNIT_VA = 28;
constexpr std::uint8_t UNIT_WH = 30;
constexpr std::uint8_t UNIT_A = 33;
constexpr std::uint8_t UNIT_V = 35;
constexpr std::uint8_t UNIT_HZ = 44;

constexpr SObis Obis(int a, int b, int c, int d, int e, int f) {
    return {static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(c),
            static_cast<std::uint8_t>(d), static_cast<std::uint8_t>(e), static_cast<std::uint8_t>(f)};
}
// 1-0:c.d.e*255
constexpr SObis Code(int c, int d, int e) {
    return Obis(1, 0, c, d, e, 255);
}

constexpr std::array<SSlotCodes, 21> kSlotCodes{{
    {0, {Code(1, 8, 0), Obis(1, 1, 1, 8, 0, 255)}, UNIT_WH, true},
    {1, {Code(2, 8, 0), Obis(1, 1, 2, 8, 0, 255)}, UNIT_WH, true},
    {2, {Code(1, 7, 0), Code(15, 7, 0), Code(16, 7, 0), Code(1, 5, 0), Code(1, 7, 1)}, UNIT_W, false},
    {3, {Code(2, 7, 0), Code(2, 5, 0), Code(2, 7, 1)}, UNIT_W, false},
    {4, {Code(3, 25, 0), Code(9, 7, 0)}, UNIT_VA, false},
    {9, {Obis(1, 0, 96, 50, 0, 1), Obis(1, 0, 96, 50, 2, 1), Code(96, 5, 5), Code(14, 7, 0)}, UNIT_HZ, false},
    {10, {Obis(1, 0, 96, 50, 0, 2)}, UNIT_CELSIUS, false},
    {12, {Code(21, 7, 0), Code(36, 7, 0), Code(35, 7, 0), Code(21, 5, 0)}, UNIT_W, false},
    {13, {Code(22, 7, 0), Code(22, 5, 0)}, UNIT_W, false},
    {16, {Code(31, 7, 0), Code(31, 5, 0)}, UNIT_A, false},
    {17, {Code(32, 7, 0), Code(32, 5, 0)}, UNIT_V, false},
    {19, {Code(41, 7, 0), Code(56, 7, 0), Code(55, 7, 0), Code(41, 5, 0)}, UNIT_W, false},
    {20, {Code(42, 7, 0), Code(42, 5, 0)}, UNIT_W, false},
    {23, {Code(51, 7, 0), Code(51, 5, 0)}, UNIT_A, false},
    {24, {Code(52, 7, 0), Code(52, 5, 0)}, UNIT_V, false},
    {26, {Code(61, 7, 0), Code(76, 7, 0), Code(75, 7, 0), Code(61, 5, 0)}, UNIT_W, false},
    {27, {Code(62, 7, 0), Code(62, 5, 0)}, UNIT_W, false},
    {30, {Code(71, 7, 0), Code(71, 5, 0)}, UNIT_A, false},
    {31, {Code(72, 7, 0), Code(72, 5, 0)}, UNIT_V, false},
    {33, {Code(1, 8, 1)}, UNIT_WH, true},
    {34, {Code(1, 8, 2)}, UNIT_WH, true},
}};

// Where an entry's unit code may stand (the fields before it vary with status and time), in the
// order tried; scaler, value type byte and value follow it.
constexpr std::array<std::size_t, 9> kUnitPositions{11, 12, 13, 14, 15, 18, 19, 20, 21};
constexpr std::uint8_t kScalerType = 0x52;
constexpr std::uint8_t kUnsignedByteType = 0x63; // accepted behind the unit in the first layout

constexpr std::size_t kSmlMaxText = EDL_TEXT_SIZE - 1;

// The file with reads past its end giving 0.
class CBytes {
public:
    explicit CBytes(std::span<const std::uint8_t> data) : m_data(data) {}
    std::uint8_t operator[](std::size_t pos) const { return pos < m_data.size() ? m_data[pos] : 0; }
    std::span<const std::uint8_t> Data() const { return m_data; }
    // count bytes from pos, zeros past the end.
    std::string Text(std::size_t pos, std::size_t count) const {
        std::string text;
        for (std::size_t i = 0; i < count; ++i)
            text += static_cast<char>((*this)[pos + i]);
        return text;
    }
    std::uint64_t Number(std::size_t pos, std::size_t count) const {
        std::uint64_t number = 0;
        for (std::size_t i = 0; i < count; ++i)
            number = (number << 8) | (*this)[pos + i];
        return number;
    }
    // Whether the count bytes from pos are all ASCII letters and digits.
    bool IsIdText(std::size_t pos, std::size_t count) const {
        for (std::size_t i = 0; i < count; ++i) {
            const auto c = static_cast<char>((*this)[pos + i]);
            if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
                return false;
        }
        return true;
    }
    // count bytes from pos as text when they are all ASCII letters and digits, else in hex, so
    // that no byte of an id is lost or cuts it short (a zero byte ends the record's text) and
    // two ids that differ in any byte stay apart.
    std::string IdText(std::size_t pos, std::size_t count) const {
        return IsIdText(pos, count) ? Text(pos, count) : Hex(pos, count);
    }
    std::string Hex(std::size_t pos, std::size_t count) const {
        static constexpr char kDigits[] = "0123456789ABCDEF";
        std::string text;
        for (std::size_t i = 0; i < count; ++i) {
            text += kDigits[(*this)[pos + i] >> 4];
            text += kDigits[(*this)[pos + i] & 0x0F];
        }
        return text;
    }

private:
    std::span<const std::uint8_t> m_data;
};

std::optional<std::size_t> FindEntry(const CBytes& bytes, const SObis& code) {
    std::array<std::uint8_t, 8> pattern{0x77, 0x07};
    std::copy(code.begin(), code.end(), pattern.begin() + 2);
    return FindBytePattern(bytes.Data(), pattern);
}

std::string Decimal(std::uint64_t number) {
    return std::to_string(number);
}

// The meter id sources, in the order they are applied; each returns the id it finds.
std::optional<std::string> ManufacturerId(const CBytes& b) {
    const auto at = FindEntry(b, Obis(129, 129, 199, 130, 3, 255));
    if (!at)
        return std::nullopt;
    const auto type = static_cast<std::int8_t>(b[*at + 12]);
    if (type < 2 || type > 31)
        return std::nullopt;
    return b.IdText(*at + 13, 3) + Decimal(b.Number(*at + 16, 5));
}

// The server id entry carries an octet string of eight (type byte 0x09) or ten bytes (0x0B) from
// position 13 on. An id of letters and digits only is text: its own last four bytes name the
// meter (for ten bytes the positions 19..22 its ids and files have always been named by). Any
// other id (binary as a rule, also when its tail reads as text) is named by all its bytes in hex,
// which keeps every byte.
constexpr std::uint8_t kServerIdOf8 = 0x09;
constexpr std::uint8_t kServerIdOf10 = 0x0B;
constexpr std::size_t kServerIdTail = 4;

struct SServerIdBytes {
    std::size_t at;
    std::size_t length;
};

std::optional<SServerIdBytes> ServerIdBytes(const CBytes& b) {
    const auto at = FindEntry(b, Code(0, 0, 0));
    if (!at)
        return std::nullopt;
    const std::uint8_t type = b[*at + 12];
    if (type != kServerIdOf8 && type != kServerIdOf10)
        return std::nullopt;
    return SServerIdBytes{*at + 13, (type & 0x0Fu) - 1u}; // the low nibble counts the type byte too
}

std::optional<std::string> ServerId(const CBytes& b) {
    const auto id = ServerIdBytes(b);
    if (!id)
        return std::nullopt;
    const std::size_t tail = id->at + id->length - kServerIdTail;
    return b.IsIdText(id->at, id->length) ? b.Text(tail, kServerIdTail) : b.Hex(id->at, id->length);
}

// What the server id entry tells besides the id, when it names the meter: the whole id of a text
// id (named by its tail, so ids that end alike are told apart by it), and for an id that is not
// text but whose tail is, that tail (the id such meters were named by before).
void ServerIdKeys(const CBytes& b, SEDLDecoded& out) {
    const auto id = ServerIdBytes(b);
    if (!id)
        return;
    const std::size_t tail = id->at + id->length - kServerIdTail;
    if (b.IsIdText(id->at, id->length))
        out.meterKey = b.Text(id->at, id->length);
    else if (b.IsIdText(tail, kServerIdTail))
        out.earlierId = b.Text(tail, kServerIdTail);
}

std::optional<std::string> DeviceId(const CBytes& b) {
    const auto at = FindEntry(b, Code(96, 1, 0));
    if (!at)
        return std::nullopt;
    // A ten-byte octet string: a flag byte, a medium byte, three letters, a five-byte number.
    if (b[*at + 12] == 0x0B)
        return b.IdText(*at + 15, 3) + Decimal(b.Number(*at + 18, 5));
    // An eight-byte octet string: a flag byte and a seven-byte number.
    if (b[*at + 12] == 0x09)
        return Decimal(b.Number(*at + 14, 7));
    // The ten-byte string behind a status and a time: its value starts at 19.
    if (b[*at + 18] == 0x0B)
        return b.IdText(*at + 21, 3) + Decimal(b.Number(*at + 24, 5));
    return std::nullopt;
}

std::optional<std::string> PlainServerId(const CBytes& b) {
    const auto at = FindEntry(b, Code(0, 0, 9));
    if (!at)
        return std::nullopt;
    for (std::size_t i = 8; i <= 11; ++i) {
        if (b[*at + i] != 0x01)
            return std::nullopt;
    }
    const auto type = static_cast<std::int8_t>(b[*at + 12]);
    if (type < 8 || type > 31)
        return std::nullopt;
    // The last six bytes of the octet string, which ends type - 1 bytes behind its type byte.
    const std::size_t end = *at + 13 + static_cast<std::size_t>(type - 1);
    return b.Hex(end - 6, 6);
}

// A server id is taken with 7 to 30 bytes, as its hex text (cut to the record's text).
constexpr std::size_t kShortestServerId = 7;
constexpr std::size_t kLongestServerId = 30;

std::optional<std::string> ServerIdText(const CBytes& b, std::size_t at, std::size_t length) {
    if (length < kShortestServerId || length > kLongestServerId)
        return std::nullopt;
    return b.Hex(at, length).substr(0, kSmlMaxText);
}

// An open response with code page and client id absent, a request file id of six bytes, reference
// time and version absent: its server id names the meter over every id entry, as the ids stored
// for such meters have always been made.
std::optional<std::string> OpenResponseId(const CBytes& b) {
    static constexpr std::array<std::uint8_t, 4> kOpenBody{0x76, 0x01, 0x01, 0x07};
    const auto at = FindBytePattern(b.Data(), kOpenBody);
    if (!at || b[*at + 21] != 0x01 || b[*at + 22] != 0x01)
        return std::nullopt;
    return ServerIdText(b, *at + 11, static_cast<std::size_t>(b[*at + 10]) - 1);
}

// An octet string field: where its bytes begin, how many there are, where the next field begins.
struct SOctets {
    std::size_t at;
    std::size_t length;
    std::size_t next;
};

// The octet string at pos, wholly inside the file; 01 is an absent field (no bytes). Its length
// (type-length bytes included) is the low nibbles of its type-length bytes, each of which but
// the last has bit 7 set; the type bits must say octet string.
std::optional<SOctets> OctetString(const CBytes& b, std::size_t pos) {
    constexpr std::size_t kMostLengthBytes = 4;
    std::size_t length = 0;
    std::size_t head = 0;
    for (bool more = true; more; ++head) {
        const std::uint8_t tl = b[pos + head];
        if (head == kMostLengthBytes || (tl & 0x70) != 0)
            return std::nullopt;
        length = (length << 4) | (tl & 0x0Fu);
        more = (tl & 0x80) != 0;
    }
    if (length < head || pos + length > b.Data().size())
        return std::nullopt;
    return SOctets{pos + head, length - head, pos + length};
}

// The server id of a message body: the body's tag (two or four bytes) and its list, then the
// fields before the server id, then the server id itself.
std::optional<std::string> BodyServerId(const CBytes& b, std::uint16_t tag, std::uint8_t list, int fieldsBefore) {
    const auto first = static_cast<std::uint8_t>(tag >> 8);
    const auto second = static_cast<std::uint8_t>(tag);
    const std::array<std::uint8_t, 5> shortTag{0x72, 0x63, first, second, list};
    const std::array<std::uint8_t, 7> longTag{0x72, 0x65, 0x00, 0x00, first, second, list};
    std::size_t pos = 0;
    if (const auto at = FindBytePattern(b.Data(), shortTag))
        pos = *at + shortTag.size();
    else if (const auto longAt = FindBytePattern(b.Data(), longTag))
        pos = *longAt + longTag.size();
    else
        return std::nullopt;
    for (int field = 0; field < fieldsBefore; ++field) {
        const auto skipped = OctetString(b, pos);
        if (!skipped)
            return std::nullopt;
        pos = skipped->next;
    }
    const auto id = OctetString(b, pos);
    if (!id)
        return std::nullopt;
    return ServerIdText(b, id->at, id->length);
}

// The server id of the open response (after code page, client id and request file id, whatever
// their lengths), else of the get-list response (after the client id).
std::optional<std::string> ResponseServerId(const CBytes& b) {
    constexpr std::uint16_t kOpenResponse = 0x0101;
    constexpr std::uint16_t kGetListResponse = 0x0701;
    if (auto id = BodyServerId(b, kOpenResponse, 0x76, 3))
        return id;
    return BodyServerId(b, kGetListResponse, 0x77, 1);
}

// One list entry into a slot; false when the entry does not carry the unit where the layouts
// put it.
bool ReadEntryValue(const CBytes& b, std::size_t entry, const SSlotCodes& row, SEDLDecoded& out) {
    for (std::size_t i = 0; i < kUnitPositions.size(); ++i) {
        const std::size_t unitAt = entry + kUnitPositions[i];
        const std::uint8_t behind = b[unitAt + 1];
        if (b[unitAt] != row.unit || !(behind == kScalerType || (i == 0 && behind == kUnsignedByteType)))
            continue;
        const auto scaler = static_cast<std::int8_t>(b[unitAt + 2]);
        const std::uint8_t type = b[unitAt + 3];
        std::array<std::uint8_t, 8> value{};
        for (std::size_t k = 0; k < value.size(); ++k)
            value[k] = b[unitAt + 4 + k];
        double number = DecodeSMLInteger(value, type, scaler);
        if (row.kilo)
            number /= 1000.0;
        out.values[static_cast<std::size_t>(row.slot)] = number;
        out.MarkFound(row.slot);
        ++out.result;
        return true;
    }
    return false;
}

} // namespace

std::optional<std::size_t> FindBytePattern(std::span<const std::uint8_t> data, std::span<const std::uint8_t> pattern) {
    if (pattern.empty() || data.size() <= pattern.size())
        return std::nullopt;
    for (std::size_t pos = 0; pos + pattern.size() < data.size(); ++pos) {
        if (std::equal(pattern.begin(), pattern.end(), data.begin() + static_cast<std::ptrdiff_t>(pos)))
            return pos;
    }
    return std::nullopt;
}

double DecodeSMLInteger(std::span<const std::uint8_t> value, std::uint8_t typeByte, std::int8_t scaler) {
    const unsigned kind = typeByte >> 4;
    const unsigned size = typeByte & 0x0Fu;
    // The low nibble counts the type byte too; 0x58 and 0x68 (seven bytes) are not used.
    if ((kind != 5 && kind != 6) || size < 2 || size > 9 || size == 8)
        return 0.0;
    const std::size_t count = size - 1;
    std::uint64_t raw = 0;
    for (std::size_t i = 0; i < count; ++i)
        raw = (raw << 8) | (i < value.size() ? value[i] : 0u);
    double number = 0.0;
    if (kind == 5) {
        // Sign-extend the count bytes read.
        const unsigned shift = static_cast<unsigned>(64 - 8 * count);
        const auto extended = static_cast<std::int64_t>(raw << shift) >> shift;
        number = static_cast<double>(extended);
    } else {
        number = static_cast<double>(raw);
    }
    static constexpr double kPowers[] = {1, 10, 100, 1000, 10000, 100000};
    if (scaler < -5 || scaler > 3)
        return 0.0;
    return scaler < 0 ? number / kPowers[-scaler] : number * kPowers[scaler];
}

SEDLDecoded DecodeSMLFile(const SEDLSnapshot& meter, std::span<const std::uint8_t> data) {
    SEDLDecoded out;
    static constexpr std::array<std::uint8_t, 4> kEscape{0x1B, 0x1B, 0x1B, 0x1B};
    if (data.size() < kEscape.size() || data.size() > SML_MAX_FILE ||
        !std::equal(kEscape.begin(), kEscape.end(), data.begin())) {
        out.refused = true;
        return out;
    }
    const CBytes bytes(data);
    bool namedByServerId = false;
    for (const auto source : {ManufacturerId, ServerId, DeviceId, PlainServerId, OpenResponseId}) {
        if (auto id = source(bytes)) {
            out.meterId = id->substr(0, kSmlMaxText);
            namedByServerId = source == ServerId;
            ++out.result;
        }
    }
    if (namedByServerId)
        ServerIdKeys(bytes, out);
    // A meter that carries no id entry and whose open response has another layout is named by
    // the server id of its responses; a meter named otherwise keeps the id its files are stored by.
    if (!out.meterId) {
        if (auto id = ResponseServerId(bytes)) {
            out.meterId = std::move(id);
            ++out.result;
        }
    }
    const std::string& meterId = out.meterId ? *out.meterId : meter.meterId;
    if (meter.ident.empty() && meterId.size() > 3)
        out.ident = meterId.substr(0, kSmlMaxText);

    for (const SSlotCodes& row : kSlotCodes) {
        for (const SObis& code : row.codes) {
            if (code == SObis{})
                break;
            const auto entry = FindEntry(bytes, code);
            if (entry && ReadEntryValue(bytes, *entry, row, out))
                break;
        }
    }
    return out;
}
