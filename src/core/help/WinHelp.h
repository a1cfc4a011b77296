#pragma once
// MyWinHelp: the one entry through which the program reports devices that were lost or came
// back, and through which every window asks for context help.
//
// Device events (codes of the event table, 0xF110..0xF196 and those other subsystems add):
// a lost device (command not 0) shows a tray balloon with the device's text; a device that
// comes back (command 0) plays the "DeviceConnect" sound when its code is one that does, and
// hides the balloon. Balloon and sound reach the UI through the alert sink, queued to the UI
// thread with PostToUi, so device threads may call MyWinHelp. Without a sink, or while the
// main window is not visible (service mode, before start-up shows it), nothing happens.
//
// Help requests open local HTML help pages in the browser: the contents page is
// gTVS.szHelpFile, a topic page lies beside it as "<topic>.htm" (the contents page stands in
// for a topic without a page).

#include <cstdint>
#include <string>

// What the UI offers to device events. IsMainWindowVisible may be asked from any thread; the
// other calls come on the UI thread only.
class IDeviceAlertSink {
public:
    virtual ~IDeviceAlertSink() = default;
    virtual bool IsMainWindowVisible() = 0;
    // The main frame's alert: balloon text by string id, icon kind, seconds shown, and extra
    // (a port number when positive, a negative device number otherwise; shown in the title).
    virtual void ShowAlert(int stringId, int icon, int seconds, int extra) = 0;
    // Removes the balloon (the alert with string 0, icon 0 and 15 seconds).
    virtual void HideAlert(int extra) = 0;
    // Plays a system sound by its alias ("DeviceConnect") without waiting.
    virtual void PlaySound(const std::string& alias) = 0;
};
// Installs the sink (null removes it); it must outlive every queued call.
void SetDeviceAlertSink(IDeviceAlertSink* sink);

// Special codes.
enum : int {
    HELP_NONE = 0x9900,        // no help: nothing happens
    HELP_UPDATE_PAGE = 0x9909, // opens the program's update page
};
// Help commands.
enum : int {
    HELP_CONTEXT = 1, // show a context topic
    HELP_FINDER = 11, // show the contents
};

// A device event: its code, the string id of its balloon text, and whether its return plays
// the "DeviceConnect" sound.
struct SDeviceEvent {
    int nCode;
    int nStringId;
    bool bConnectSound;
};
// The event of a code, or null when the code is no device event.
const SDeviceEvent* FindDeviceEvent(int code);
// Adds the event of another subsystem (or replaces the row of its code). Returns 0 for the
// special codes 0, HELP_NONE and HELP_UPDATE_PAGE, else 1.
int AddDeviceEvent(int code, int stringId, bool connectSound);

// Returns 1 when something was shown or closed, 0 otherwise. For device events command is not 0
// when the device was lost and 0 when it came back, extra the port or negative device number;
// for help, code is a help id and command a help command (HELP_CONTEXT, HELP_FINDER).
// A lost connection and its return are also written to the event log, once each per device
// (code and extra), with or without a window: a service has no balloon to show.
int MyWinHelp(int code, int command, int extra);
// The command the device threads pass for a lost connection (0 reports its return).
constexpr int kDeviceLost = 2;

// A balloon text on one line, for the event log: its line breaks become blanks, except after a
// hyphen, where the word goes on ("TarvelinNet-\nAdapter").
std::string OneLineText(const std::string& text);

// The topic of a help id: 81535..82535 become 42070; string and dialog ids 13000..26077 and
// command ids 65535..98318 get 20000 added; other codes stay.
int MapHelpId(int code);

// Help topic of a device type: 39180 for the adapters (KIND_ADAPTER, KIND_ADAPTER_81), 38878 for
// KIND_S0_INPUT, 38891 for KIND_RS485_METER, 38892 for KIND_MODBUS_METER, HELP_NONE for
// KIND_SMS_IN, 61552 for every other type.
int GetHelpIDForKind(const char* idText, int type);

// The help topic to open once after the first build of the device tree: 61552 (the device
// overview) while bit 31 of the start facts asks for start help, else HELP_NONE.
int GetHelpID(std::uint32_t startFacts);

// The page a topic opens (a file path; the contents page for topic 0 and missing pages).
std::string GetHelpTopicPage(int topic);

// Tests: forgets the help state (the repeat rule reads ProgramClock().MonotonicMs()).
void ResetHelpState();
