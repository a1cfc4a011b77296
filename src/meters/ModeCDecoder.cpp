/*
 * Decodes the OBIS lines of a meter's readout into an SEDLDecoded and leaves the meter's record
 * untouched. Each token is offered in turn as identification, meter id, billing line and value
 * until one of them takes it; at the end a missing total power is formed from the phase powers.
 * What this text has already delivered takes precedence over the snapshot. Order matters: an id
 * line can change the transformer factors and the offset of anchored keys, and this affects only
 * the tokens behind it.
 */
#include "meters/ModeCDecoder.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "meters/BillingPeriods.h"
#include "meters/EDLText.h"
#include "meters/EDLValue.h"

namespace {

enum class EFactor { UI, I, U, None };
// Current is a number that may also yield its phase's power; the last two kinds are hexadecimal
// and take no transformer factor.
enum class EKind { Number, Current, PeriodFrequency, HexTemperature };

// A key is normally found anywhere before the bracket. Short ones need the anchor: "9.25(" also
// stands inside "29.25(".
struct SKey {
    std::string_view text;
    bool anchored = false; // must begin at the token's start plus the id offset
};

// One quantity: the codes that may announce it, the slot it goes to, and how its number is scaled
// and read.
struct SValueRow {
    std::array<SKey, 4> keys; // unused entries are empty
    int slot;
    EFactor factor;
    EKind kind;
};

constexpr int kTotalPowerSlot = 2;
constexpr int kExportPowerSlot = 3;
constexpr int kMaxDemandSlot = 36;
constexpr int kBillingSlot = 35;

// In the order they are tried; the first row with a key the token holds is used.
constexpr std::array<SValueRow, 31> kValueRows{{
    {{{{"1.6.0("}, {"1.6.1("}, {"1.6.0*"}, {"1.6.1*"}}}, 36, EFactor::UI, EKind::Number},
    {{{{"1.8.0("}, {"1.8.0*255"}}}, 0, EFactor::UI, EKind::Number},
    {{{{"1.8.1("}, {"1.8.1*255"}}}, 33, EFactor::UI, EKind::Number},
    {{{{"1.8.2("}, {"1.8.2*255"}}}, 34, EFactor::UI, EKind::Number},
    {{{{"2.8.0("}, {"2.8.1("}, {"2.8.0*255"}, {"2.8.1*255"}}}, 1, EFactor::UI, EKind::Number},
    {{{{"21.7"}, {"21.25"}}}, 12, EFactor::UI, EKind::Number},
    {{{{"41.7"}, {"41.25"}}}, 19, EFactor::UI, EKind::Number},
    {{{{"61.7"}, {"61.25"}}}, 26, EFactor::UI, EKind::Number},
    {{{{"31.7"}, {"31.25"}}}, 16, EFactor::I, EKind::Current},
    {{{{"51.7"}, {"51.25"}}}, 23, EFactor::I, EKind::Current},
    {{{{"71.7"}, {"71.25"}}}, 30, EFactor::I, EKind::Current},
    {{{{"32.7."}, {"32.7("}, {"32.25"}}}, 17, EFactor::U, EKind::Number},
    {{{{"52.7."}, {"52.7("}, {"52.25"}}}, 24, EFactor::U, EKind::Number},
    {{{{"72.7."}, {"72.7("}, {"72.25"}}}, 31, EFactor::U, EKind::Number},
    {{{{"23.25("}}}, 14, EFactor::UI, EKind::Number},
    {{{{"43.25("}}}, 21, EFactor::UI, EKind::Number},
    {{{{"63.25("}}}, 28, EFactor::UI, EKind::Number},
    {{{{"13.25("}}}, 8, EFactor::None, EKind::Number},
    {{{{"33.25("}}}, 18, EFactor::None, EKind::Number},
    {{{{"53.25("}}}, 25, EFactor::None, EKind::Number},
    {{{{"73.25("}}}, 32, EFactor::None, EKind::Number},
    {{{{"14.25("}, {"34.25("}, {"14.7."}}}, 9, EFactor::None, EKind::Number},
    {{{{"2.7."}}}, 3, EFactor::UI, EKind::Number},
    {{{{"3.25(", true}}}, 4, EFactor::UI, EKind::Number},
    {{{{"9.25(", true}}}, 6, EFactor::UI, EKind::Number},
    {{{{"1.5.0"}, {"1.7.0"}, {"16.7.0"}, {"1.25.0", true}}}, 2, EFactor::UI, EKind::Number},
    {{{{"6.6*01(("}}}, 2, EFactor::None, EKind::Number},
    {{{{"6.8.1("}}}, 6, EFactor::None, EKind::Number},
    {{{{"9.4*01("}}}, 10, EFactor::None, EKind::Number},
    {{{{"96.50.0*1"}, {"14.7.0"}}}, 9, EFactor::None, EKind::PeriodFrequency},
    {{{{"96.50.0*2"}}}, 10, EFactor::None, EKind::HexTemperature},
}};

// Row 26 (the total power keys) marks that the total power was seen; row 27 does not.
constexpr std::size_t kTotalPowerRow = 25;

constexpr std::array<std::string_view, 7> kIdKeys{"96.1.255", "0.0.0", "0.0(", "0.01.0", "C.1.0(", "96.1.0", "C.1("};
constexpr std::string_view kBillingKey = "0.1.0(";

// Per phase L1, L2, L3: power, current and voltage slots.
struct SPhase {
    int power, current, voltage;
};
constexpr std::array<SPhase, 3> kPhases{{{12, 16, 17}, {19, 23, 24}, {26, 30, 31}}};

constexpr std::string_view kWideFactorIdPrefix = "03657272";
constexpr std::size_t kMaxText = EDL_TEXT_SIZE - 1;
// The period is turned into a frequency as 100000 / period, so 1539 stands for 64.98 Hz and 2221
// for 45.02 Hz; anything outside is dropped.
constexpr long kShortestPeriod = 1539;
constexpr long kLongestPeriod = 2221;
// Poll intervals in milliseconds: without a DelayInSek setting the default or, for a meter with
// billing history, the history interval; a set delay is raised to the shortest one when there is
// history.
constexpr int kDefaultInterval = 2000;
constexpr int kHistoryInterval = 13000;
constexpr int kShortestHistoryInterval = 7000;

// Needed because a token cut at ':' can run on over several lines: "/ABC5 X\r\n\r\n1-0" must give
// only the first of them. Without a line end the whole text is taken, up to kMaxText.
std::string_view CutAtLineEnd(std::string_view text) {
    return text.substr(0, std::min(text.find_first_of("\r\n"), text.size())).substr(0, kMaxText);
}

// Where key stands in the token, counted only before the token's first '(' so that digits inside
// a value never pass for a key; npos when it does not.
std::size_t FindKey(std::string_view token, SKey key, std::size_t idOffset) {
    // The offset is compared with the length first, since substr throws when it starts behind the
    // end.
    if (key.anchored)
        return idOffset <= token.size() && token.substr(idOffset).starts_with(key.text) ? idOffset
                                                                                        : std::string_view::npos;
    // Without a '(' find gives npos, the largest value, so a key found anywhere counts.
    const std::size_t pos = token.find(key.text);
    return pos < token.find('(') ? pos : std::string_view::npos;
}

// The text behind the first '(' at or behind pos, when a ')' closes it.
std::optional<std::string_view> ClosedValue(std::string_view token, std::size_t pos) {
    // The view returned still holds the ')' and all that follows it: "1.8.0(123.4*kWh)" gives
    // "123.4*kWh)".
    const std::size_t open = token.find('(', pos);
    if (open == std::string_view::npos)
        return std::nullopt;
    const std::string_view value = token.substr(open + 1);
    if (value.find(')') == std::string_view::npos)
        return std::nullopt;
    return value;
}

// Working state for one text. It keeps references to the snapshot and the settings and a view of
// the text, so these must outlive it. Factors and history depth start from the snapshot and change
// as lines are decoded.
class CModeCDecoding {
public:
    CModeCDecoding(const SEDLSnapshot& meter, std::string_view text, const IEDLSettings& settings)
        : m_meter(meter), m_text(text), m_settings(settings), m_uFactor(meter.nUFactor), m_iFactor(meter.nIFactor),
          m_depth(meter.billing.nHistoryDepth) {}

    void Token(std::string_view token);
    void Finish();
    SEDLDecoded& Result() { return m_out; }

private:
    std::string Ident() const { return m_out.ident.value_or(m_meter.ident); }
    std::string MeterId() const { return m_out.meterId.value_or(m_meter.meterId); }
    bool IdToken(std::string_view token);
    void TakeMeterId(std::string_view id);
    bool BillingToken(std::string_view token);
    bool ValueToken(std::string_view token);
    double Factor(EFactor factor) const;

    const SEDLSnapshot& m_meter;
    std::string_view m_text;
    const IEDLSettings& m_settings;
    SEDLDecoded m_out;
    std::int32_t m_uFactor;
    std::int32_t m_iFactor;
    std::int32_t m_depth;
    // Where anchored keys must begin; 0 until an id line shows that its code stands behind a
    // prefix.
    std::size_t m_idOffset = 0;
    bool m_totalPowerSeen = false;
    bool m_maxDemandTaken = false;
};

void CModeCDecoding::Token(std::string_view token) {
    // Also makes the look at token[1] below valid.
    if (token.size() < 4)
        return;
    if (token[0] == '/') {
        // An identification already known with three or more characters is kept, along with its
        // factors. Otherwise the meter counts as new and both factors go back to 1 until its id is
        // read.
        if (Ident().size() < 3) {
            m_uFactor = 1;
            m_iFactor = 1;
            m_out.nUFactor = m_uFactor;
            m_out.nIFactor = m_iFactor;
            m_out.ident = std::string(CutAtLineEnd(token.substr(1)));
        }
        return;
    }
    // One character before the slash: here the identification is replaced each time and the
    // factors stay.
    if (token[1] == '/') {
        m_out.ident = std::string(CutAtLineEnd(token.substr(1)));
        return;
    }
    if (IdToken(token) || BillingToken(token))
        return;
    ValueToken(token);
}

// Returns true as soon as a key matches, even when no id can be taken, so that the line is not
// tried as a value afterwards.
bool CModeCDecoding::IdToken(std::string_view token) {
    for (const std::string_view key : kIdKeys) {
        const std::size_t pos = FindKey(token, {key}, 0);
        if (pos == std::string_view::npos)
            continue;
        ++m_out.result;
        // In "1-0:0.0.0(" the key stands at 4, so codes are taken to start behind a four-character
        // prefix; in "0.0.0(" it stands at 0. This is set before the known id is checked, because
        // each decoding starts again from 0.
        m_idOffset = pos >= 2 ? 4 : 0;
        // A known id of five or more characters stays, and its settings are not read again.
        if (MeterId().size() >= 5)
            return true;
        const std::size_t open = token.find('(', pos);
        if (open == std::string_view::npos)
            return true;
        const std::string_view value = token.substr(open + 1);
        if (value.empty() || value.size() > kMaxText)
            return true;
        // An id without a closing bracket is taken up to the token's end.
        const std::string_view id = value.substr(0, std::min(value.find(')'), value.size()));
        if (!id.empty())
            TakeMeterId(id);
        return true;
    }
    return false;
}

// Sets factors by the id's prefix first, then lets positive settings override them. The whole
// result has to be in place before the value lines, which are scaled as they are met.
void CModeCDecoding::TakeMeterId(std::string_view id) {
    m_out.meterId = std::string(id);
    const bool wide = id.starts_with(kWideFactorIdPrefix);
    m_uFactor = wide ? 200 : 1;
    m_iFactor = wide ? 20 : 1;

    const auto read = [&](const char* name) { return m_settings.ReadInt(id, name); };
    const auto delay = read("DelayInSek");
    if (delay && *delay > 0) {
        // Multiplied in 64 bits and capped, so a huge delay cannot overflow. A DelayInSek of 5
        // gives 5000 ms, or 7000 ms when the meter has billing history.
        const long long ms = std::min<long long>(static_cast<long long>(*delay) * 1000, INT32_MAX);
        m_out.nIntervalMs =
            static_cast<std::int32_t>(m_depth > 0 ? std::max<long long>(ms, kShortestHistoryInterval) : ms);
    } else {
        m_out.nIntervalMs = m_depth > 0 ? kHistoryInterval : kDefaultInterval;
    }
    if (const auto u = read("UFactor"); u && *u > 0)
        m_uFactor = *u;
    if (const auto i = read("IFactor"); i && *i > 0)
        m_iFactor = *i;
    m_out.nUFactor = m_uFactor;
    m_out.nIFactor = m_iFactor;
    const auto crc = read("UseCRC");
    m_out.nUseCRC = crc && *crc >= 1 ? 1 : 0;
    const auto fixed = read("FixedBaudRate");
    // The setting counts as soon as it is present and not negative, so 0 switches it on too,
    // unlike UseCRC, which needs at least 1.
    m_out.nFixedBaudRate = fixed && *fixed >= 0 ? 1 : 0;
    if (const auto relative = read("UseRelative"); relative && *relative > 0)
        m_out.dwFlagsToSet |= EDL_FLAG_USE_RELATIVE;
    if (const auto wFactor = read("UseWFaktor"); wFactor && *wFactor > 0)
        m_out.dwFlagsToSet |= EDL_FLAG_USE_W_FACTOR;
    if (const auto request = m_settings.ReadText(id, "RequestStr"))
        m_out.requestStr = request->substr(0, kMaxText);
}

// The line is counted and its slot marked even if its billing data turns out not to be closed; the
// billing state is then left as it was.
bool CModeCDecoding::BillingToken(std::string_view token) {
    if (FindKey(token, {kBillingKey}, 0) == std::string_view::npos)
        return false;
    ++m_out.result;
    m_out.MarkFound(kBillingSlot);
    // A second billing line in the same text builds on the result of the first, not on the
    // snapshot.
    const SEDLBilling& before = m_out.billing ? *m_out.billing : m_meter.billing;
    SEDLBillingRead read = ReadEDLBillingPeriods(before, m_text, token, MeterId(), m_settings);
    if (!read.closed)
        return true;
    // An id line that follows chooses its poll interval by this new depth.
    m_depth = read.billing.nHistoryDepth;
    m_out.billing = read.billing;
    if (read.nIntervalMs)
        m_out.nIntervalMs = *read.nIntervalMs;
    return true;
}

// With factors 200 and 20, a UI value is multiplied by 4000, a current by 20 and a voltage by 200.
double CModeCDecoding::Factor(EFactor factor) const {
    switch (factor) {
    case EFactor::UI:
        return static_cast<double>(m_uFactor) * static_cast<double>(m_iFactor);
    case EFactor::I:
        return static_cast<double>(m_iFactor);
    case EFactor::U:
        return static_cast<double>(m_uFactor);
    case EFactor::None:
        break;
    }
    return 1.0;
}

// The first matching row settles the token, so the order of kValueRows is part of the decoding.
// True means that a row claimed the token, not that a value was stored.
bool CModeCDecoding::ValueToken(std::string_view token) {
    for (std::size_t r = 0; r < kValueRows.size(); ++r) {
        const SValueRow& row = kValueRows[r];
        std::size_t pos = std::string_view::npos;
        for (const SKey& key : row.keys) {
            // Unused keys must be skipped: an empty text is found at position 0 of any token and
            // would match it.
            if (!key.text.empty() && (pos = FindKey(token, key, m_idOffset)) != std::string_view::npos)
                break;
        }
        if (pos == std::string_view::npos)
            continue;
        // An identification line that names a version such as 2.7.1 is no export power.
        if (row.slot == kExportPowerSlot && token.substr(0, 4) == m_text.substr(0, 4))
            continue;

        const auto value = ClosedValue(token, pos);
        // A line cut off before its ')' is dropped without being counted or marked.
        if (!value)
            return true;
        // Counted and marked before the number is read, so a line with an unreadable number is
        // found but brings no value.
        ++m_out.result;
        m_out.MarkFound(row.slot);
        if (r == kTotalPowerRow)
            m_totalPowerSeen = true;
        auto& slotValue = m_out.values[static_cast<std::size_t>(row.slot)];
        switch (row.kind) {
        case EKind::PeriodFrequency: {
            // A hexadecimal 7D0 is 2000 and gives 50.0 Hz.
            const long period = ReadEDLHex(*value);
            if (period >= kShortestPeriod && period <= kLongestPeriod)
                slotValue = 100000.0 / static_cast<double>(period);
            return true;
        }
        case EKind::HexTemperature:
            slotValue = static_cast<double>(ReadEDLHex(*value));
            return true;
        case EKind::Number:
        case EKind::Current:
            break;
        }
        double number = 0.0;
        if (ParseEDLValue(*value, number) < 0)
            return true;
        // Historic maximum-demand lines follow the current one; they must not replace it.
        if (row.slot == kMaxDemandSlot) {
            if (m_maxDemandTaken)
                return true;
            // Set only after the number could be read, so an unreadable first line leaves the
            // place to the next one.
            m_maxDemandTaken = true;
        }
        slotValue = number * Factor(row.factor);
        // A phase power is derived only when none has been found in this readout and the voltage
        // is already known, from an earlier line or the snapshot. Both numbers already carry their
        // factors: 5 A and 230 V give 1150. A power line that comes later overwrites the product.
        if (row.kind == EKind::Current) {
            for (const SPhase& phase : kPhases) {
                if (phase.current != row.slot || m_out.IsFound(m_meter, phase.power) ||
                    !m_out.IsFound(m_meter, phase.voltage))
                    continue;
                m_out.values[static_cast<std::size_t>(phase.power)] =
                    m_out.ValueAfter(m_meter, phase.current) * m_out.ValueAfter(m_meter, phase.voltage);
                m_out.MarkFound(phase.power);
            }
        }
        return true;
    }
    return false;
}

// Forms the total only if all three phase powers were found; two of them give no partial sum. A
// value from the "6.6*01((" row does not prevent this and is replaced.
void CModeCDecoding::Finish() {
    if (m_totalPowerSeen)
        return;
    double sum = 0.0;
    for (const SPhase& phase : kPhases) {
        if (!m_out.IsFound(m_meter, phase.power))
            return;
        sum += m_out.ValueAfter(m_meter, phase.power);
    }
    m_out.values[kTotalPowerSlot] = sum;
    m_out.MarkFound(kTotalPowerSlot);
    ++m_out.result;
}

} // namespace

SEDLDecoded DecodeEDLModeC(const SEDLSnapshot& meter, int mode, std::string_view text, const IEDLSettings& settings) {
    // A meter with nMaxValues 0 may begin anywhere in its readout; once it has values, an empty
    // text is refused as well.
    if (mode != 0 && meter.nMaxValues > 0 && (text.empty() || (text[0] != '\r' && text[0] != '\n' && text[0] != '/'))) {
        SEDLDecoded refused;
        refused.refused = true;
        return refused;
    }
    // SML files begin with their escape sequence, so a text that says "SML(" is none.
    if (text.starts_with("SML(")) {
        SEDLDecoded refused;
        refused.refused = true;
        return refused;
    }

    CModeCDecoding decoding(meter, text, settings);
    // The phase powers count as delivered only when this readout delivers (or derives) them.
    for (const SPhase& phase : kPhases)
        decoding.Result().adwClearBits[0] |= EDLMaskBit(phase.power);
    // Cutting at ':' strips the prefixes: "1-0:1.8.0(5)\r\n1-0:2.8.0(6)" gives "1-0", which is too
    // short and skipped, then "1.8.0(5)\r\n1-0" and "2.8.0(6)". The next line's prefix at a
    // token's end does no harm, as keys count only before the first bracket.
    const bool byDataSet =
        mode != 0 || text.find("1-0:") != std::string_view::npos || text.find("1-1:") != std::string_view::npos;
    for (const std::string_view token : SplitEDLTokens(text, byDataSet ? ":" : "\r\n"))
        decoding.Token(token);
    decoding.Finish();
    return decoding.Result();
}
