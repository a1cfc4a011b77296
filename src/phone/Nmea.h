#pragma once
// NMEA 0183 sentences of positioning receivers and weather instruments, as pure functions: a
// line is cut into sentences at '$', each sentence is checked (checksum, field count) and parsed
// into an SNmeaSentence; ApplyNmeaSentence then writes an accepted sentence into a receiver
// record. Nothing of a sentence reaches the record before its checksum and field count are
// known to be right, and an empty field stores nothing.
//
// Supported: RMC, GGA, GSV, GSA of the GP talker (RMC, GGA and GSA also of the GN talker, see
// SNmeaTalkerState) and MMB, MTA, XDR, MWV of any talker. Numbers always use '.' as decimal
// point, whatever the locale.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/state/GpsReceiver.h"

enum class ENmeaKind { None, RMC, GGA, GSV, GSA, MMB, MTA, XDR, MWV };

// One satellite of a GSV sentence.
struct SNmeaSatellite {
    int nPrn = 0;
    int nElevation = 0;
    int nAzimuth = 0;
    int nSnr = 0; // 0 when the receiver does not track it (empty field)
};

// What one sentence says. Fields the sentence left empty stay empty.
struct SNmeaSentence {
    ENmeaKind kind = ENmeaKind::None;
    bool bGnTalker = false; // a position sentence of the multi-system talker "GN"
    bool bChecked = false;  // the field count is right and the checksum matches
    bool bAccepted = false; // checked, and the content is one the receiver record takes
    // Check details for the traces: the received checksum (-1 when no '*' was reached), the
    // computed one and the number of data fields up to '*'.
    int nReceivedSum = -1;
    int nComputedSum = 0;
    int nFields = 0;

    std::optional<std::string> time; // hhmmss
    std::optional<std::string> date; // ddmmyy
    std::optional<char> status;      // RMC status, MWV status
    std::optional<double> latitude;  // ddmm.mmmm as sent
    std::optional<char> latHemisphere;
    std::optional<double> longitude; // dddmm.mmmm as sent
    std::optional<char> lonHemisphere;
    std::optional<double> speedKnots;
    std::optional<double> course;
    std::optional<double> variation;
    std::optional<char> variationDir;
    std::optional<int> fixQuality;
    std::optional<int> satsUsed;
    std::optional<double> hdop;
    std::optional<double> altitude;
    std::optional<char> altitudeLetter;
    std::optional<double> geoidSeparation;
    std::optional<char> geoidLetter;
    std::optional<int> gsvMessage; // message number as sent
    std::optional<int> satsInView;
    std::vector<SNmeaSatellite> satellites; // GSV: the satellites of the message
    std::optional<char> selection;          // GSA: 'M' manual, 'A' automatic
    std::optional<int> fixMode;
    std::array<int, GPS_SATELLITE_SLOTS> usedPrns{}; // GSA: 0 for an empty slot
    std::optional<double> pdop;
    std::optional<double> vdop;
    std::optional<double> pressureBar; // MMB
    std::optional<double> temperature; // MTA, XDR of type "C"
    std::optional<double> windAngle;   // MWV
    std::optional<double> windKnots;   // MWV, converted from its unit
};

// The pieces of a line cut at every '$' (without the '$'); text in front of the first '$' is a
// piece of its own when it is not empty.
std::vector<std::string_view> SplitNmeaLine(std::string_view line);

// Checks and parses one piece. A piece of an unsupported type gives kind None.
SNmeaSentence ParseNmeaSentence(std::string_view piece);

// Converts ddmm.mmmm (or dddmm.mmmm) into decimal degrees.
double NmeaDegrees(double value);

// What a sentence of a fix-telling kind says of the receiver's fix: RMC status A or V, GGA
// quality above 0 or 0, GSA fix mode 2 or 3, or 1. None: it says nothing (an empty or unknown
// field, a GGA of more satellites than are taken, a sentence that was refused).
enum class ENmeaFixWord : std::uint8_t { None, Fix, NoFix };
ENmeaFixWord NmeaFixWord(const SNmeaSentence& sentence);

// What a receiver's talkers sent lately, kept by its thread for the kinds that tell of the fix
// (RMC, GGA, GSA, in this order): the millisecond tick of the last GP sentence of each kind (the
// GN talker may stand in for it), and what the last sentence of each kind said of the fix and
// when.
struct SNmeaTalkerState {
    std::array<std::uint64_t, 3> aLastGpMs{};
    std::array<bool, 3> aGpSeen{};
    std::array<ENmeaFixWord, 3> aFixWord{};
    std::array<std::uint64_t, 3> aFixWordMs{};
};
// A GN sentence counts as the GP one of its kind when no GP sentence of that kind came within
// this many milliseconds.
constexpr std::uint64_t kNmeaGpPreferredMs = 10000;
// What a kind said of the fix holds this long: a receiver that stops sending a kind (a GSA it
// sent while it had no fix) leaves no word of it in force.
constexpr std::uint64_t kNmeaFixWordHeldMs = 10000;

// Writes an accepted sentence into the receiver record (rejected sentences and kind None change
// no value); nowMs is the monotonic clock in milliseconds, whose low 32 bits serve as the event
// tick. Returns true when the sentence was applied.
//
// The fix (SGPSReceiver::bFix): the receiver has one while every kind that told of it within
// kNmeaFixWordHeldMs says so, and at least one did: an RMC with status V, a GGA with quality 0 or
// a GSA with fix mode 1 ends it, and a refused RMC, GGA or GSA takes back what its kind said
// before, so no earlier word stays in force for it. Without a GSA the fix comes from the RMC
// status and the GGA quality. The fix is ended before the values of a sentence are stored and
// set only after them.
bool ApplyNmeaSentence(SGPSReceiver& gps, const SNmeaSentence& sentence, SNmeaTalkerState& talkers,
                       std::uint64_t nowMs);

// The debug trace of a rejected sentence (empty when the sentence needs none): receiver index,
// piece, sentence, and the trace level "LL".
std::string NmeaRejectTrace(int receiver, std::string_view piece, const SNmeaSentence& sentence, int logLevel);
