#include "ports/PortDetection.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "core/foundation/GlobalState.h"
#include "core/log/DebugOut.h"
#include "ports/DetectionHooks.h"
#include "ports/MeterProbeRows.h"

std::mutex _critSectionCPT;

void InitCritSectionCPT() {
    // A std::mutex is ready once constructed. Taking it once here makes sure nothing still holds it.
    std::lock_guard lock(_critSectionCPT);
}

void DeleteCritSectionCPT() {
    std::lock_guard lock(_critSectionCPT);
}

int PortOfTest(int testNumber) {
    const int n = std::max(testNumber, 1) - 1;
    return std::clamp(n / 16 + 1 + (n % 16) * 16, 1, 256);
}

int TakeNextPortTest() {
    std::lock_guard lock(_critSectionCPT);
    return PortOfTest(gTVS.nNextPortTest.fetch_add(1, std::memory_order_relaxed) + 1);
}

namespace {

bool Contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// The SML escape sequence that starts a pushed SML file.
constexpr char kSmlStart[] = {0x1B, 0x1B, 0x1B, 0x1B, 0x01, 0x01, 0x01, 0x01};

// NMEA sentences that mark a receiver, in the order they are tested, with their sentence bit.
struct SSentenceRule {
    std::string_view name;
    dword bit;
};
constexpr SSentenceRule kSentenceRules[] = {
    {"$GPRMC", 0x4}, {"$GPGSA", 0x2}, {"$GPGGA", 0x1}, {"$GPGLL", 0x40}, {"$GPVTG", 0x80}, {"$GPGSV", 0x10},
};

// Weather and instrument sentences: the three characters after the talker.
constexpr std::string_view kInstrumentSentences[] = {"XDR", "MWV", "MTA", "MMB", "MHU"};

constexpr int kPushedTelegramMinLength = 150;

} // namespace

SReplyClass ClassifyPortReply(std::span<const char> text, int length, const SReplyContext& context) {
    length = std::clamp(length, 0, static_cast<int>(text.size()));
    if (length == 0)
        return {};
    const std::string_view bytes(text.data(), static_cast<std::size_t>(length));
    // The text rules see the answer up to its first NUL, as a C string.
    const std::string_view str(text.data(), strnlen(text.data(), static_cast<std::size_t>(length)));

    // Short identifications of meters.
    if (length <= 66) {
        if (Contains(str, "ALE3") || Contains(str, "AWD3") || Contains(str, "ALD1"))
            return {71, 0};
        const bool allLetters = std::all_of(std::begin("TPUI"), std::end("TPUI") - 1,
                                            [&](char c) { return bytes.find(c) != std::string_view::npos; });
        if ((str.empty() || str.front() != '$') && allLetters)
            return {71, 0};
    }
    if (length > 40) {
        const std::string_view start(kSmlStart, sizeof kSmlStart);
        const auto at = bytes.find(start);
        if (at != std::string_view::npos && static_cast<int>(at) < length - 8)
            return {82, 0};
    }
    if (str.empty())
        return {-3, 0};

    if (context.trace)
        context.trace(bytes);

    if (Contains(str, "INTRONICO") || Contains(str, "ECTED TO DEVICE:") || Contains(str, "MFC4422"))
        return {60, 0};
    if (Contains(str, "I01") && Contains(str, "V01"))
        return {12, 0};
    if (static_cast<int>(str.size()) >= kPushedTelegramMinLength && context.decodePushed &&
        context.decodePushed(str) >= 3)
        return {context.testIndex == 1 ? 84 : 80, 0};
    if (str.size() >= 6) {
        const std::string_view sentence = str.substr(3, 3);
        for (const auto name : kInstrumentSentences)
            if (sentence == name)
                return {10, 0};
    }
    if (Contains(str, "$GP")) {
        if (Contains(str, "$GPTXT"))
            return {10, 0};
        for (const auto& rule : kSentenceRules)
            if (Contains(str, rule.name))
                return {10, rule.bit};
    }
    return {};
}

std::string EscapeAnswer(std::string_view text, std::size_t limit) {
    std::string out;
    for (const char c : text.substr(0, std::min(limit, text.size()))) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b < 0x7F && b != '\\') {
            out += c;
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            out += hex;
        }
    }
    return out;
}

int DecodePortReply(int port, std::span<const char> text, int length, int receiver, int testIndex,
                    dword* sentenceKinds) {
    SReplyContext context;
    context.testIndex = testIndex;
    context.trace = [port, length](std::string_view answer) {
        DebugOut("Port %d Len %d :%s\n", port, length, EscapeAnswer(answer).c_str());
    };
    // The telegram is decoded only to see whether a meter sent it: into a row no meter is
    // registered in, cleared again afterwards (the meter's thread reads it anew once registered).
    context.decodePushed = [](std::string_view telegram) {
        std::lock_guard lock(_critSectionCPT);
        const int row = ReserveMeterProbeRowLocked();
        if (row < 0)
            return 0;
        const int values = CallHook(DetectionHooks().DecodeEDLString, row, telegram);
        ReleaseMeterProbeRowLocked(row);
        return values;
    };
    const SReplyClass reply = ClassifyPortReply(text, length, context);
    if (reply.sentenceKinds != 0 && receiver >= 0 && receiver < static_cast<int>(std::size(gTVS.aGpsInfo)))
        std::atomic_ref<dword>(gTVS.aGpsInfo[receiver].dwSentenceKinds)
            .fetch_or(reply.sentenceKinds, std::memory_order_relaxed);
    if (sentenceKinds)
        *sentenceKinds |= reply.sentenceKinds;
    return reply.kind;
}
