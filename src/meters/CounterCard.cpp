#include "meters/CounterCard.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include "core/foundation/Clock.h"
#include "core/foundation/DeviceThreads.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/RelaxedWord.h"
#include "core/help/WinHelp.h"
#include "core/log/DebugOut.h"
#include "core/system/ResourceMeters.h"
#include "core/system/Utilities.h"
#include "ports/IrdaPort.h"
#include "ports/PortKeep.h"
#include "ports/PortRecords.h"

namespace {

// Milliseconds of the program clock's monotonic count (32 bits, as the card's time fields).
std::uint32_t TimerMs() {
    return static_cast<std::uint32_t>(ProgramClock().MonotonicMs());
}

constexpr int kEvent = 0xF180;
constexpr int kProfile = 5;
constexpr int kBaud = 9600;
constexpr int kAnswerMs = 1000;
constexpr dword kPortReserved = 0x08;
constexpr dword kPortThreadEnded = 0x10;
constexpr std::uint32_t kRingMs = 6600;  // least time between two ring samples
constexpr std::uint32_t kIdleMs = 60000; // no pulse for this long: the rate decays
constexpr double kMostRate = 30000;      // pulses per minute

// Channels of a type-2 card.
constexpr int kCounterChannels[4] = {5, 7, 9, 11};
constexpr int kCounterCycles[4] = {2, 4, 6, 8};
constexpr int kInputChannels[4] = {4, 6, 8, 10};

std::mutex _critSectionMFC; // one conversation with the card at a time
std::atomic<int> g_users{-1};
constexpr char kMfcThread[] = "MFC";
std::mutex g_threadMutex;
std::unique_ptr<SNodeInfo[]> g_retiredBlock; // the block of an ended thread, freed at program end

std::uint32_t Hex(std::string_view digits) {
    std::uint32_t value = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
    return value;
}

// A single hex digit of a type-2 answer, converted character by character.
std::uint32_t HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return static_cast<std::uint32_t>(c - '0');
    if (c >= 'a')
        return static_cast<std::uint32_t>(c - 87);
    if (c >= 'A')
        return static_cast<std::uint32_t>(c - 55);
    return 0;
}

bool HasOkAt(std::string_view answer, std::size_t at) {
    return answer.size() >= at + 2 && answer.substr(at, 2) == "OK";
}

// The rate factor and reset offset of a channel record.
double Factor(const SNodeInfo& n) {
    return LoadRelaxed(n.adParam[1]);
}
double Offset(const SNodeInfo& n) {
    return LoadRelaxed(n.adParam[0]);
}

// A card command and its answer; false when the wait failed.
bool Ask(IDeviceThreadHost& host, int port, const std::string& command, std::string& answer, bool okAnswer) {
    if (host.WriteLine(port, command) <= 0)
        return false;
    return host.WaitForCardAnswer(port, answer, okAnswer, kAnswerMs) > 0;
}

// Step 0 of every poll: "iq:" and its answer. The parsed answer, or nothing with ok telling
// whether the poll may go on.
std::optional<SMfcIq> AskIq(IDeviceThreadHost& host, int port, int type, bool& ok) {
    std::string answer;
    const bool waited = Ask(host, port, "iq:", answer, true);
    ok = true;
    if (auto iq = ParseMfcIq(type, answer))
        return iq;
    if (answer.find("iq") != std::string::npos)
        ok = host.WriteLine(port, "echo_off:") > 0; // the card still echoes
    else
        ok = waited;
    return std::nullopt;
}

// The output mask from the requested values of channels first..first+n-1; sent when it differs
// from what the card reported (always when it reported nothing). false when the answer failed.
bool SetOutputs(IDeviceThreadHost& host, int port, const SNodeInfo* channels, int first, int n,
                const std::optional<SMfcIq>& iq) {
    std::uint32_t mask = 0;
    for (int i = 0; i < n; ++i)
        if (channels[first + i].OutputRequest() == 1)
            mask |= 1u << i;
    if (iq && iq->outputs == mask)
        return true;
    std::string answer;
    return Ask(host, port, "set_q:" + std::to_string(mask), answer, true);
}

// An input's value as the card gave it.
void GiveInput(SNodeInfo& channel, std::int32_t value) {
    channel.SetValue(0, value);
    channel.SetHasReading(true);
}

// Takes a count into the ring of the counter's record and the rate over the ring.
void TakeCount(SNodeInfo& n, std::int32_t count, std::uint32_t now) {
    // Ring slot k: time in raw slot k, count in raw slot 32 + k; the ring index in the state word.
    std::int32_t& indexWord = n.nSubType;
    const int index = LoadRelaxed(indexWord);
    const int previous = index == 1 ? 4 : (index == 0 || index == 2) ? 1 : index - 1;
    const auto timeOf = [&](int slot) { return static_cast<dword>(n.Value(slot)); };
    const auto countOf = [&](int slot) { return static_cast<dword>(n.Shown(slot)); };
    if (index != 0 && timeOf(previous) != 0 && count < n.Shown(previous)) {
        // The card's count went down: a reset or a wrap restarted it. The fall is no pulses, so
        // the ring starts again from this reading (as after the first one) and the rate waits
        // for new samples.
        for (int slot = 1; slot <= 4; ++slot) {
            n.SetValue(slot, 0);
            n.SetShown(slot, 0);
        }
        n.SetShown(0, count - static_cast<std::int32_t>(Offset(n)));
        StoreRelaxed(indexWord, 1);
        return;
    }
    const dword countDiff = TickDiff(static_cast<dword>(count), countOf(previous));
    const dword timeDiff = TickDiff(now, timeOf(previous));
    if (countDiff > 0 && timeDiff > kRingMs) {
        if (index == 0) {
            n.SetShown(0, count);
        } else if (index <= 4) {
            n.SetShown(index, count);
            n.SetValue(index, static_cast<std::int32_t>(now));
        }
        StoreRelaxed(indexWord, index == 1 ? 2 : index == 2 ? 3 : index == 3 ? 4 : 1);
        if (timeOf(4) != 0) {
            const auto ratio = [&](int x, int y) {
                const dword t = TickDiff(timeOf(x), timeOf(y));
                return t == 0 ? 0.0 : static_cast<double>(TickDiff(countOf(x), countOf(y))) / t;
            };
            const double rate = (ratio(4, 3) + ratio(3, 2) + ratio(2, 1) + ratio(1, 4)) * 15000.0;
            if (rate >= 0 && rate <= kMostRate) {
                n.SetValue(0, static_cast<std::int32_t>(rate * Factor(n)));
                n.SetShown(0, count - static_cast<std::int32_t>(Offset(n)));
            }
        }
    } else if (timeDiff > kIdleMs) {
        n.SetValue(0, static_cast<std::int32_t>(60000.0 / timeDiff * Factor(n)));
    }
}

void ReadCounter(IDeviceThreadHost& host, int port, SNodeInfo& n, int k) {
    const std::string number = std::to_string(k);
    std::string answer;
    if (static_cast<int>(Offset(n)) != 0) {
        // The user reset the counter: the card is asked to reset it as well; once it confirms,
        // the offset has done its work.
        Ask(host, port, "reset_c:" + number, answer, false);
        if (answer.find("OK") != std::string::npos) {
            StoreRelaxed(n.adParam[0], 0.0);
            n.SetShown(0, 0);
        }
    }
    const bool waited = Ask(host, port, "rd_c:" + number, answer, false);
    const std::uint32_t now = TimerMs();
    const std::optional<std::int32_t> parsed = waited ? ParseMfcCount(answer) : std::nullopt;
    const std::int32_t count = parsed.value_or(n.Shown(0));
    TakeCount(n, count, now);
    // The count (and the rate, once there is one) is the card's from its first answer on.
    if (parsed)
        n.SetHasReading(true);
}

// Card type 0 has four channels of each kind, the other models eight.
constexpr int kFourChannelModel = 0;

int PollDigital(IDeviceThreadHost& host, int port, int type, SNodeInfo* channels) {
    const int n = type == kFourChannelModel ? 4 : 8;
    bool ok = true;
    const std::optional<SMfcIq> iq = AskIq(host, port, type, ok);
    if (!ok)
        return 0;
    PortPause(200, true);
    if (iq)
        for (int i = 0; i < n; ++i)
            GiveInput(channels[i], static_cast<std::int32_t>((iq->inputs >> i) & 1u));
    return SetOutputs(host, port, channels, n, n, iq) ? 1 : 0;
}

int Poll4422(IDeviceThreadHost& host, int port, SNodeInfo* channels, SMfcPollState& state) {
    state.cycle = state.cycle >= 8 ? 0 : state.cycle + 1;
    bool ok = true;
    const std::optional<SMfcIq> iq = AskIq(host, port, 2, ok);
    if (!ok)
        return 0;
    if (iq) {
        state.analogOut[0] = iq->analogOut[0];
        state.analogOut[1] = iq->analogOut[1];
        GiveInput(channels[0], iq->analogIn[0]);
    }
    for (int k = 0; k < 2; ++k) {
        const int requested = channels[1 + 2 * k].OutputRequest();
        if (requested == state.analogOut[k])
            continue;
        std::string answer;
        if (!Ask(host, port, "set_qa:" + std::to_string(k) + "," + std::to_string(requested), answer, true))
            return 0;
        if (answer.find("OK") != std::string::npos)
            state.analogOut[k] = requested;
    }
    if (iq) {
        GiveInput(channels[2], iq->analogIn[1]);
        for (int i = 0; i < 4; ++i)
            GiveInput(channels[kInputChannels[i]], static_cast<std::int32_t>((iq->inputs >> i) & 1u));
    }
    for (int k = 0; k < 4; ++k)
        if (state.cycle == kCounterCycles[k])
            ReadCounter(host, port, channels[kCounterChannels[k]], k);
    return SetOutputs(host, port, channels, 12, 4, iq) ? 1 : 0;
}

SMfcPollState g_pollState;

int PollWithPortLayer(int port, int type) {
    SNodeInfo* channels = gTVS.g_apMfcChannels[0];
    if (!channels)
        return 0;
    const auto host = MakePortLayerDeviceHost();
    return PollMfcCardOn(*host, port, type, channels, g_pollState);
}

} // namespace

std::optional<SMfcIq> ParseMfcIq(int cardType, std::string_view answer) {
    static constexpr std::size_t kLengths[] = {6, 8, 16};
    if (cardType < 0 || cardType > 2)
        return std::nullopt;
    const std::size_t length = kLengths[cardType];
    if (answer.size() != length || !HasOkAt(answer, length - 2))
        return std::nullopt;
    SMfcIq iq;
    if (cardType == 0) {
        iq.inputs = Hex(answer.substr(0, 1));
        iq.outputs = Hex(answer.substr(1, 1));
    } else if (cardType == 1) {
        iq.inputs = Hex(answer.substr(0, 2));
        iq.outputs = Hex(answer.substr(2, 2));
    } else {
        iq.inputs = HexDigit(answer[0]);
        iq.outputs = HexDigit(answer[6]);
        const std::uint32_t in = Hex(answer.substr(1, 5));
        const std::uint32_t out = Hex(answer.substr(7, 5));
        iq.analogIn[0] = static_cast<int>(in & 0x3FF);
        iq.analogIn[1] = static_cast<int>((in >> 10) & 0x3FF);
        iq.analogOut[0] = static_cast<int>(out & 0x3FF);
        iq.analogOut[1] = static_cast<int>((out >> 10) & 0x3FF);
    }
    return iq;
}

int MfcTypeOfAnswer(std::string_view answer) {
    if (answer.find("iq:") != std::string_view::npos) {
        if (HasOkAt(answer, 10))
            return 0;
        if (HasOkAt(answer, 11) || HasOkAt(answer, 12))
            return 1;
        if (HasOkAt(answer, 19))
            return 2;
        return 3;
    }
    if (answer.find("OK") != std::string_view::npos) {
        if (HasOkAt(answer, 4) || HasOkAt(answer, 5))
            return 0;
        if (HasOkAt(answer, 6) || HasOkAt(answer, 7))
            return 1;
        if (HasOkAt(answer, 13) || HasOkAt(answer, 14))
            return 2;
        return 3;
    }
    return -1;
}

std::optional<std::int32_t> ParseMfcCount(std::string_view answer) {
    if (answer.size() < 2 || answer.size() > 10)
        return std::nullopt;
    std::size_t at = 0;
    while (at < answer.size() && std::isspace(static_cast<unsigned char>(answer[at])))
        ++at;
    std::int32_t count = 0;
    const auto [end, error] = std::from_chars(answer.data() + at, answer.data() + answer.size(), count);
    if (error != std::errc{})
        return std::nullopt;
    const std::string_view rest(end, static_cast<std::size_t>(answer.data() + answer.size() - end));
    if (!rest.empty() && rest != "\n")
        return std::nullopt;
    return count;
}

int DetectMFCCardTypeOn(IDeviceThreadHost& host, int port) {
    host.WriteLine(port, "echo_on:");
    PortPause(500, true);
    std::string answer;
    host.WriteLine(port, "iq:");
    host.WaitForCardAnswer(port, answer, true, kAnswerMs);
    DebugOut("+MFC Type %s\n", answer.c_str());
    return MfcTypeOfAnswer(answer);
}

int DetectMFCCardType(int port) {
    const auto host = MakePortLayerDeviceHost();
    return DetectMFCCardTypeOn(*host, port);
}

int PollMfcCardOn(IDeviceThreadHost& host, int port, int cardType, SNodeInfo* channels, SMfcPollState& state) {
    if (!channels || cardType < 0 || cardType > 2)
        return 0;
    std::lock_guard lock(_critSectionMFC);
    const std::uint32_t start = TimerMs();
    const int result =
        cardType == 2 ? Poll4422(host, port, channels, state) : PollDigital(host, port, cardType, channels);
    if (result == 1)
        StoreRelaxed(gTVS.g_MFCCards[0].dwPollTime, static_cast<std::uint32_t>(TickDiff(TimerMs(), start)));
    return result;
}

int PollMFC4400(int port) {
    return PollWithPortLayer(port, 0);
}
int PollMFC8800(int port) {
    return PollWithPortLayer(port, 1);
}
int PollMFC4422(int port) {
    return PollWithPortLayer(port, 2);
}

int MFC_ThreadProc(int port, IDeviceThreadHost& host) {
    port = std::clamp(port, 0, 256);
    SetPortFlags(port, kPortReserved);
    auto block = std::make_unique<SNodeInfo[]>(MFC_CHANNELS); // zero-filled
    for (int i = 0; i < MFC_CHANNELS; ++i)
        block[i].SetShown(1, -1);
    SNodeInfo* const channels = block.get();
    std::atomic_ref<SNodeInfo*>(gTVS.g_apMfcChannels[0]).store(channels);
    SMfcPollState state;
    const auto used = [&] { return !ProgramStopping() && host.IsPortUsed(port); };
    // The card's age is its polls in a row without an answer; every channel record carries it,
    // as the rows read it there. Its loss is told at the stale point or when the port cannot be
    // opened, its return with its next good poll.
    CDeviceHealth health = PortDeviceHealth(host, kEvent, port, nullptr);
    const auto ageChannels = [&] {
        for (int i = 0; i < MFC_CHANNELS; ++i)
            StoreRelaxed(channels[i].nErrors, health.FailedReads());
    };
    const auto polled = [&](bool answered) {
        if (answered)
            health.Answered();
        else
            health.Failed();
        ageChannels();
    };

    do {
        do {
            if (!host.HasHandle(port)) {
                PortPause(8000, true);
                std::string answer;
                const bool open = !ProgramStopping() && host.Open(port, kBaud, kProfile);
                if (open) {
                    PortPause(2000, true);
                    Ask(host, port, "echo_off:", answer, true);
                }
                // A card that answers here is back only with its next good poll.
                if (!open || answer.find("OK") == std::string::npos) {
                    polled(false);
                    health.Lost();
                }
            } else {
                PortPause(100, true);
            }
        } while (used() && host.IsMarkedClosed(port));

        if (!host.IsMarkedClosed(port) && !ProgramStopping()) {
            for (int k = 0; k < 4 && !ProgramStopping(); ++k) {
                PortPause(500, true);
                std::string answer;
                Ask(host, port, "reset_c:" + std::to_string(k), answer, false);
            }
            int failuresLeft = MFC_FAILED_POLLS;
            int result = 0;
            do {
                const int type = LoadRelaxed(gTVS.g_MFCCards[0].nCardType);
                result = type <= 2 ? PollMfcCardOn(host, port, type, channels, state) : 0;
                if (type <= 2) // a card of type 3 is never polled: it gives nothing and fails nothing
                    polled(result != 0);
                PortPause(LoadRelaxed(gTVS.g_MFCCards[0].nPollDelayMs), true);
                failuresLeft = result != 0 ? MFC_FAILED_POLLS : failuresLeft - 1;
            } while (!ProgramStopping() &&
                     ((result == 0 && failuresLeft > 0) || (host.IsPortUsed(port) && result > 0)));
            host.Release(port);
            if (!ProgramStopping())
                PortPause(1000, true);
        }
        if (!ProgramStopping())
            PortPause(100, true);
    } while (used());

    // The refresh pass may be reading the block right now: the pointer is cleared and the block
    // kept until program end.
    std::atomic_ref<SNodeInfo*>(gTVS.g_apMfcChannels[0]).store(nullptr);
    {
        std::lock_guard lock(g_threadMutex);
        g_retiredBlock = std::move(block);
    }
    if (host.HasHandle(port))
        host.Release(port);
    std::atomic_ref<std::int32_t>(gTVS.nMfcCards).fetch_sub(1);
    SetPortFlags(port, kPortThreadEnded);
    DebugOut("-MFC_ThreadProc nComPort %d\n", port);
    return port;
}

int StartMFCThread(int slot) {
    if (slot != 0)
        return 0;
    if (g_users.fetch_add(1) + 1 == 0)
        DebugOut("_critSectionMFC %08X\n", static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(&_critSectionMFC)));
    SMfcCard& card = gTVS.g_MFCCards[0];
    std::lock_guard lock(g_threadMutex);
    if (LoadRelaxed(card.bThreadStarted) != 0)
        return 0;
    StoreRelaxed(card.bThreadStarted, 1);
    const int port = LoadRelaxed(card.nPort);
    const bool started = StartPortThread(kMfcThread, port, [port] {
        PinThreadToCpu0();
        const auto host = MakePortLayerDeviceHost();
        MFC_ThreadProc(port, *host);
    });
    if (!started)
        StoreRelaxed(card.bThreadStarted, 0);
    return started ? 1 : 0;
}

int StopMFCThreads() {
    if (std::atomic_ref<std::int32_t>(gTVS.nMfcCards).load() <= 0)
        return 0;
    if (g_users.fetch_sub(1) - 1 >= 0)
        return 1;
    if (g_users.load() != -1)
        return 0; // another user came in meanwhile
    return 1;
}

void JoinMFCThread() {
    DeviceThreads().Join(kMfcThread);
}

void FreeMfcChannels() {
    std::lock_guard lock(g_threadMutex);
    if (DeviceThreads().Count(kMfcThread) == 0)
        g_retiredBlock.reset();
}
