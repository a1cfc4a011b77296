// The interpreter's services in the running program and its installation at start-up.

#include "core/codes/WindowMessages.h"
#include "core/crash/CrashGuard.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/UiBridge.h"
#include "core/help/WinHelp.h"
#include "core/platform/Paths.h"
#include "core/settings/Registry.h"
#include "core/store/DayFiles.h"
#include "control/ControlCommands.h"
#include "control/LimitAlarm.h"
#include "control/StatusSms.h"
#include "control/CommandInstall.h"
#include "phone/CommandInterpreter.h"
#include "phone/GsmModem.h"
#include "phone/MailSender.h"
#include "phone/SmsLimits.h"
#include "phone/SmsPdu.h"

#include <memory>

namespace {

// Upper bound, in milliseconds, on how long logError waits for the main window: 10000 is ten
// seconds, after which the calling thread carries on.
constexpr int kLogWaitMs = 10000;

// The status SMS as the grid reaches the modem and the mailer.
class CStatusSmsPhone final : public IStatusSmsPhone {
public:
    bool IsModemFound() override { return gTVS.nGsmDevices > 0; }
    // The caller's number wins only if it passes IsDialNumber; an empty or otherwise undialable
    // one falls back to the sender of the last SMS, which is returned without that check.
    std::string LastReceivedNumber() override {
        const std::string caller = GsmText(gTVS.GSM_Info, gTVS.GSM_Info.szCaller);
        return IsDialNumber(caller) ? caller : CallBackNumber();
    }
    std::string CallBackNumber() override { return GsmText(gTVS.GSM_Info, gTVS.GSM_Info.szSmsSender); }
    // Both the cell id and the location area must be non-zero; one of them alone does not count as
    // logged in.
    bool IsLoggedIn() override {
        return GsmGet(gTVS.GSM_Info.dwCellId) != 0 && GsmGet(gTVS.GSM_Info.dwLocationArea) != 0;
    }
    // The leading :: picks the free function, since this member hides it by name. A number that
    // cannot be normalized comes back as an empty string, so callers must test for empty.
    std::string NormalizePhoneNumber(const std::string& number) override {
        const std::string country = GsmText(gTVS.GSM_Info, gTVS.GSM_Info.szCountryCode);
        return ::NormalizePhoneNumber(number, country).value_or(std::string());
    }
    bool IsConfiguredNumber(const std::string& number) override { return IsAllowedSmsNumber(number); }
    bool IsSmsSendingEnabled() override { return GetRegIntValue(REG_APPLICATION, "OP", nullptr) != 0; }
    // Without the :: this would call itself without end.
    int SendSMSTo(const std::string& number, const std::string& text) override { return ::SendSMSTo(number, text); }
    // Takes the subject first, while SendMailViaBlat wants the body first, so the two swap places
    // here. The recipient is read from the modem settings at each call.
    int SendMail(const std::string& subject, const std::string& body) override {
        return SendMailViaBlat(body, subject, GsmText(gTVS.GSM_Info, gTVS.GSM_Info.szMailRecipient));
    }
};

// Non-null exactly while the hooks are installed; RemoveRemoteCommands uses it as its installed
// flag.
std::unique_ptr<CCommandInterpreter> g_interpreter;
CStatusSmsPhone g_statusPhone;

} // namespace

// Fills the services that need nothing from the host. statusSms, setItems and beep are not set
// here; InstallRemoteCommands adds them.
SCommandServices DefaultCommandServices() {
    SCommandServices s;
    s.startProgram = [](const std::string& program, const std::string& folder, const std::vector<std::string>& params) {
        return ShellExecOpen(program, folder, params, 1, 0, false);
    };
    s.modemRunning = [] { return GsmGet(gTVS.GSM_Info.bRun) != 0; };
    s.cellId = [] { return GsmGet(gTVS.GSM_Info.dwCellId); };
    s.locationArea = [] { return GsmGet(gTVS.GSM_Info.dwLocationArea); };
    s.modemReady = [] { return HasFact(FACT_GSM_MODEM) || GsmGet(gTVS.GSM_Info.gbInitReady) != 0; };
    s.writers = [] { return static_cast<int>(GsmGet(gTVS.GSM_Info.nWriters)); };
    s.sendSms = [](const std::string& number, const std::string& text) { return SendSMSTo(number, text); };
    // The number is ignored: the count depends on the text and the "SSMS" setting, read anew each
    // time. A text split into three pieces gives 3.
    s.smsParts = [](const std::string&, const std::string& text) {
        const bool shorten = GetRegIntValue(REG_APPLICATION, "SSMS", nullptr) != 0;
        return static_cast<int>(SplitSmsText(text, shorten).size());
    };
    s.call = [](const std::string& number, int seconds) { return GSM_Call(number, seconds, 0); };
    s.sendMail = [](const std::string& body, const std::string& subject, const std::string& to) {
        return SendMailViaBlat(body, subject, to);
    };
    s.isAllowedNumber = [](const std::string& number) { return IsAllowedSmsNumber(number); };
    s.winHelp = [](int code, int state) { MyWinHelp(code, state, 0); };
    s.markAlarmFailed = [](const SAlarmRowKey& key, int source) { MarkAlarmActionFailed(key, source); };
    s.logError = [](int command, int report) {
        // Handed to the main window, waiting (bounded) until it has logged the report.
        RunOnGridUiThread(
            [command, report] {
                // With no router registered the report is dropped silently.
                if (IUiMessageRouter* router = GetUiMessageRouter())
                    router->Deliver(EUiReceiver::MainFrame, UM_LOG_ERROR, command, report);
            },
            kLogWaitMs);
    };
    s.smsFolder = [] { return SmsFolder(); };
    return s;
}

void InstallRemoteCommands(std::function<bool(const std::string& selector)> statusSms,
                           std::function<int(const std::string& name, const std::string& value)> setItems,
                           std::function<void()> beep) {
    // An earlier installation is taken down first, because its hooks hold a raw pointer to the
    // interpreter that is replaced below.
    RemoveRemoteCommands();
    MakeSmsFolder();
    SCommandServices s = DefaultCommandServices();
    s.statusSms = std::move(statusSms);
    s.setItems = std::move(setItems);
    s.beep = std::move(beep);
    g_interpreter = std::make_unique<CCommandInterpreter>(std::move(s));
    // The hooks capture this plain pointer and do not own it, so they must be cleared before
    // g_interpreter is reset.
    CCommandInterpreter* interp = g_interpreter.get();
    SetAlarmCommandRunner(interp);
    SetCommandTextHook(
        [interp](const std::string& text) { return interp->ExecuteCommandText(text, -1, 0, CMD_SOURCE_NEWDAY, 0); });
    SetSmsAllowanceHook([](int allowance) { SetSmsAllowance(gTVS.GSM_Info, allowance); });
    SetGsmCommandSmsHook(
        [interp](const std::string& sender, const std::string& text) { return interp->RunCommandSms(sender, text); });
    SetStatusSmsPhone(&g_statusPhone);
    // The hook passes recipient, subject, body; the mailer takes body, subject, recipient. Its
    // result is reduced to 1 for MAIL_SENT and 0 for anything else.
    SetCrashReportMailer(
        [](const std::string& to, const std::string& subject, const std::string& body, const std::string& attachment) {
            return SendMailWithAttachment(body, subject, to, attachment) == MAIL_SENT ? 1 : 0;
        });
}

// Makes a second call, or one before any installation, do nothing. The hooks are cleared before
// Shutdown and the reset, so no new call is routed to an interpreter that is going away.
void RemoveRemoteCommands() {
    if (!g_interpreter)
        return;
    SetAlarmCommandRunner(nullptr);
    SetCommandTextHook({});
    SetSmsAllowanceHook({});
    SetGsmCommandSmsHook({});
    SetStatusSmsPhone(nullptr);
    SetCrashReportMailer({});
    g_interpreter->Shutdown();
    g_interpreter.reset();
}
