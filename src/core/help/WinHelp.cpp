#include "core/help/WinHelp.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "core/codes/Kinds.h"
#include "core/codes/Options.h"
#include "core/foundation/Clock.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/StrFormat.h"
#include "core/foundation/StringTable.h"
#include "core/foundation/UiBridge.h"
#include "core/log/DebugOut.h"
#include "core/logfiles/Log.h"
#include "core/platform/Paths.h"
#include "core/system/KeyState.h"
#include "core/update/UpdateCheck.h"

namespace {

// The device events, one row per device kind.
constexpr std::array<SDeviceEvent, 19> kDeviceEvents{{
    {0xF110, 20910, true},  // serial 1-Wire adapter
    {0xF111, 20909, false}, // newer program version available
    {0xF120, 20916, true},  // USB 1-Wire adapter
    {0xF130, 20912, true},  // phone or GSM modem
    {0xF131, 20956, false}, // no GSM network, SMS not sent
    {0xF140, 20911, true},  // NMEA receiver
    {0xF141, 22555, false}, // serial device
    {0xF145, 20966, false}, // weather station
    {0xF160, 20914, true},  // X10 interface
    {0xF170, 20913, true},  // OBD controller
    {0xF180, 20919, true},  // counter card
    {0xF181, 20931, true},  // Mirelda adapter
    {0xF182, 20936, false}, // RS485 adapter
    {0xF183, 20943, true},  // meter (EDL) adapter
    {0xF184, 20987, false}, // wireless M-Bus adapter
    {0xF185, 20932, true},  // S0 adapter
    {0xF190, 20939, true},  // USB I/O board
    {0xF196, 20960, false}, // any other adapter
    {0xF197, 20918, false}, // fine-dust sensor
}};

// Codes of the device-event range: a return (command 0) of any of them removes the balloon.
constexpr int kFirstDeviceCode = 0xF100, kLastDeviceCode = 0xF1FF;

// Events that tell of no lost connection (a newer version, an SMS the network did not take),
// and the 1-Wire adapters, whose threads write their own entries.
bool LogsConnection(int code) {
    return code != 0xF111 && code != 0xF131 && code != 0xF110 && code != 0xF120;
}

// The devices whose loss is in the event log, by code and extra; their return is logged only
// after a logged loss (a return is reported on every good poll by some devices).
std::mutex g_lossLock;
std::set<std::pair<int, int>> g_lossLogged;

void LogConnection(const SDeviceEvent& event, bool lost, int extra) {
    {
        std::lock_guard lock(g_lossLock);
        const auto key = std::make_pair(event.nCode, extra);
        if (lost ? !g_lossLogged.insert(key).second : g_lossLogged.erase(key) == 0)
            return;
    }
    std::string text = OneLineText(Str(event.nStringId));
    if (!lost) {
        // "Die Verbindung zum ... ist unterbrochen" comes back as "... besteht wieder".
        static const std::string kBroken = "ist unterbrochen", kBack = "besteht wieder";
        if (const auto at = text.find(kBroken); at != std::string::npos)
            text.replace(at, kBroken.size(), kBack);
    }
    WriteLogEntry("APP", lost ? "Device lost........." : "Device back.........", text.c_str(), extra);
}

constexpr std::uint64_t kHelpCloseMs = 60000;

std::mutex g_eventLock;
std::vector<SDeviceEvent> g_addedEvents; // rows of other subsystems; entries are never removed

std::atomic<IDeviceAlertSink*> g_sink{nullptr};

// Help state kept between calls.
struct SHelpState {
    int nLastTopic = 0;
    std::uint64_t dwLastTick = 0;
    bool bHelpOpen = false;
};
std::mutex g_helpLock;
SHelpState g_help;
std::uint64_t HelpTick() {
    return ProgramClock().MonotonicMs();
}

bool FileExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A local file as a file:// URL, with the characters a URL may not hold percent-encoded.
std::string FileUrl(const std::string& path) {
    std::string url = "file://";
    for (unsigned char c : path) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || std::strchr("/-._~", c))
            url += static_cast<char>(c);
        else
            url += FormatText("%%%02X", c);
    }
    return url;
}

std::pair<dword, dword> ProgramVersionWords() {
    if (auto v = ParseVersionText(gTVS.szVersionText))
        return *v;
    return {0, 0};
}

// Opens the help of a topic in the configured help mode; true when something was opened.
bool OpenHelpTopic(int code, int command) {
    const int mode = gTVS.nHelpMode;
    const bool shift = IsModifierKeyDown(MODKEY_SHIFT);
    if (shift || mode == 3) {
        if (!shift && !IsOptionSet(OPT_ONLINE_HELP))
            return false;
        const auto [high, low] = ProgramVersionWords();
        CheckOnlineUpdate(high, low, UPDATE_KIND_ONLINEHELP, code);
        return true;
    }
    if (mode < 0 || mode > 2)
        return false;
    const std::string page =
        code == 0 || command == HELP_FINDER ? std::string(gTVS.szHelpFile) : GetHelpTopicPage(code);
    const unsigned rc = ShellExecOpen(FileUrl(page), "", {}, 1, 0, false);
    if (rc != 0) {
        DebugOut("Error %ld in HtmlHelp\n", static_cast<long>(rc));
        return false;
    }
    return true;
}

// The program's update page in the browser.
int OpenUpdatePage() {
    std::snprintf(gTVS.szVersionText, sizeof gTVS.szVersionText, "%s", (GetProgramFileVersion() + "_A").c_str());
    const std::string url = GetSupportURL();
    if (url.empty())
        return 0;
    return ShellExecOpen(url, "", {}, 1, 0, false) == 0 ? 1 : 0;
}

int HelpRequest(int code, int command) {
    if (code == HELP_NONE)
        return 0;
    if (code < 0)
        DebugOut("--HID %d\n", code);
    else if (command != 0)
        DebugOut("WinHelp %d (0x%04X) [%d]\n", code, static_cast<unsigned>(code), command);
    if (code == HELP_UPDATE_PAGE)
        return OpenUpdatePage();
    if (!FileExists(gTVS.szHelpFile)) {
        DebugOut("%d: No HelpFile %s\n", code, gTVS.szHelpFile);
        return 0;
    }

    std::lock_guard lock(g_helpLock);
    const std::uint64_t now = HelpTick();
    if (g_help.bHelpOpen && code == g_help.nLastTopic && command == 0 && now - g_help.dwLastTick > kHelpCloseMs) {
        // A browser page cannot be closed from here; the help counts as closed, so the next
        // request opens it again.
        g_help.bHelpOpen = false;
        g_help.nLastTopic = 0;
        DebugOut("WinHelp %04X %04X closed\n", static_cast<unsigned>(code), static_cast<unsigned>(command));
        return 1;
    }
    if (code == 0 || (command != 0 && (code != g_help.nLastTopic || command == HELP_CONTEXT))) {
        const bool opened = OpenHelpTopic(code, command);
        g_help.nLastTopic = code;
        g_help.dwLastTick = now;
        if (command != HELP_CONTEXT)
            g_help.bHelpOpen = true;
        return opened ? 1 : 0;
    }
    return 0;
}

} // namespace

void SetDeviceAlertSink(IDeviceAlertSink* sink) {
    g_sink.store(sink, std::memory_order_release);
}

const SDeviceEvent* FindDeviceEvent(int code) {
    {
        std::lock_guard lock(g_eventLock);
        for (const SDeviceEvent& e : g_addedEvents)
            if (e.nCode == code)
                return &e;
    }
    for (const SDeviceEvent& e : kDeviceEvents)
        if (e.nCode == code)
            return &e;
    return nullptr;
}

int AddDeviceEvent(int code, int stringId, bool connectSound) {
    if (code == 0 || code == HELP_NONE || code == HELP_UPDATE_PAGE)
        return 0;
    std::lock_guard lock(g_eventLock);
    for (SDeviceEvent& e : g_addedEvents)
        if (e.nCode == code) {
            e = {code, stringId, connectSound};
            return 1;
        }
    if (g_addedEvents.empty())
        g_addedEvents.reserve(64); // rows are handed out by address: the vector must not move
    if (g_addedEvents.size() == g_addedEvents.capacity())
        return 0;
    g_addedEvents.push_back({code, stringId, connectSound});
    return 1;
}

int MapHelpId(int code) {
    if (code >= 81535 && code <= 82535)
        return 42070;
    if ((code >= 13000 && code <= 26077) || (code >= 65535 && code <= 98318))
        return code + 20000;
    return code;
}

std::string OneLineText(const std::string& text) {
    std::string line;
    for (const char c : text) {
        if (c == '\r')
            continue;
        if (c == '\n') {
            if (line.empty() || line.back() != '-')
                line += ' ';
            continue;
        }
        line += c;
    }
    return line;
}

int MyWinHelp(int code, int command, int extra) {
    if (const SDeviceEvent* event = FindDeviceEvent(MapHelpId(code)); event && LogsConnection(event->nCode))
        LogConnection(*event, command != 0, extra);
    IDeviceAlertSink* sink = g_sink.load(std::memory_order_acquire);
    if (!sink || !sink->IsMainWindowVisible())
        return 0;
    code = MapHelpId(code);

    const SDeviceEvent* event = FindDeviceEvent(code);
    if (event && command != 0) {
        const int stringId = event->nStringId;
        PostToUi([sink, stringId, extra] { sink->ShowAlert(stringId, 2, 15, extra); });
        return 1;
    }
    if (command == 0 && (event || (code >= kFirstDeviceCode && code <= kLastDeviceCode))) {
        if (event && event->bConnectSound)
            PostToUi([sink] { sink->PlaySound("DeviceConnect"); });
        PostToUi([sink, extra] { sink->HideAlert(extra); });
        return 1;
    }
    return HelpRequest(code, command);
}

int GetHelpIDForKind(const char* /*idText*/, int type) {
    switch (type) {
    case KIND_ADAPTER:
    case KIND_ADAPTER_81:
        return 39180;
    case KIND_S0_INPUT:
        return 38878;
    case KIND_RS485_METER:
        return 38891;
    case KIND_MODBUS_METER:
        return 38892;
    case KIND_SMS_IN:
        return HELP_NONE;
    default:
        return 61552;
    }
}

int GetHelpID(std::uint32_t startFacts) {
    const int topic = (startFacts & 0x80000000u) ? 61552 : HELP_NONE;
    DebugOut("GetHelpID 0x%X 0x%X\n", static_cast<unsigned>(topic), static_cast<unsigned>(startFacts));
    return topic;
}

std::string GetHelpTopicPage(int topic) {
    const std::string contents = gTVS.szHelpFile;
    if (topic == 0)
        return contents;
    const std::size_t slash = contents.rfind('/');
    const std::string page =
        (slash == std::string::npos ? std::string() : contents.substr(0, slash + 1)) + std::to_string(topic) + ".htm";
    return FileExists(page) ? page : contents;
}

void ResetHelpState() {
    {
        std::lock_guard lock(g_lossLock);
        g_lossLogged.clear();
    }
    std::lock_guard lock(g_helpLock);
    g_help = SHelpState{};
}
