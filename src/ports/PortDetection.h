#pragma once
// Hardware detection: the order in which the detection threads take their ports, the detection
// lock, and the classification of what a port answered while its line settings were tried.
//
// The classification is a pure function of the answer (ClassifyPortReply); DecodePortReply adds
// its effects on the program state: the trace of the answer, the sentence kinds of the NMEA
// receiver record and the decoding of a pushed meter telegram under the detection lock.

#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "core/foundation/Types.h"

// The detection lock: guards nNextPortTest, the taking of device slots by every probe and the
// decoding of pushed meter telegrams while ports are classified.
extern std::mutex _critSectionCPT;
// The lock needs no creation or release; the main frame still calls both at the points where it
// may be first and last used, and they check that no detection thread holds it then.
void InitCritSectionCPT();
void DeleteCritSectionCPT();

// The port probed by test number n (1, 2, 3, ...): ports that share a converter or a bus are
// spread apart, so 1, 2, 3 give the ports 1, 17, 33 and test 17 gives port 2. Clamped to 1..256.
int PortOfTest(int testNumber);
// Takes the next test number under the detection lock and returns its port.
int TakeNextPortTest();

// What a classified answer means, and the NMEA sentence kinds it showed (GPS_KIND_... bits).
struct SReplyClass {
    int kind = 0;
    dword sentenceKinds = 0;
};

struct SReplyContext {
    int testIndex = 0; // the line setting that got the answer (1: the meter block test)
    // Decodes the text as a pushed meter telegram and returns the values found; empty or
    // returning 0 when no meter record is free.
    std::function<int(std::string_view)> decodePushed;
    // Receives the answer once the short-answer rules have not decided it.
    std::function<void(std::string_view)> trace;
};

// The kind of device an answer of length bytes looks like (PORT_... codes), 0 for none and
// PORT_EMPTY_ANSWER for an empty text with a length given. length is cut to the text's size.
SReplyClass ClassifyPortReply(std::span<const char> text, int length, const SReplyContext& context);

// ClassifyPortReply with its effects: the answer is traced ("Port %d Len %d :" and the answer
// escaped), a pushed telegram is decoded into the next free meter record under the detection
// lock, and the sentence kinds are added to the receiver record of the given index (0..4) and,
// when given, to *sentenceKinds (the kinds the port showed, for the record it gets).
int DecodePortReply(int port, std::span<const char> text, int length, int receiver, int testIndex,
                    dword* sentenceKinds = nullptr);

// The answer as a trace text: printable ASCII kept, everything else as \xHH, at most limit bytes.
std::string EscapeAnswer(std::string_view text, std::size_t limit = 2048);
