#pragma once
// The remote command interpreter: runs command texts (one or more commands separated by ';')
// that a limit alarm fires, that the new-day command of the store issues, or that arrive by SMS
// behind the prefix "TLN". Each command runs on a worker thread of its own; the threads are
// started 200 ms apart by a starter thread, so the caller gets its result at once.
//
// Access: an SMS text runs only when an access code is configured, the text carries it and the
// sender is one of the numbers the user allowed ("SMS_NUMBERS"). Commands from an SMS reach
// only those numbers as well; a program started from an SMS must be a checked executable in the
// SMS folder.

#include "core/codes/StateFlags.h"
#include "phone/AlarmCommands.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

// Command codes of ParseCommand (also the kind of a UM_LOG_ERROR report).
enum : int {
    CMD_DISABLED = -2,
    CMD_NONE = -1,
    CMD_GET = 10,
    CMD_SET = 20,
    CMD_START = 30,
    CMD_START_ARGS = 31,
    CMD_SMSTO = 50,
    CMD_MMSTO = 60,
    CMD_MAILTO = 70,
    CMD_BEEP = 80,
    CMD_CALL = 90,
    CMD_DCALL = 91,
};

// Sources of a command text.
enum : int {
    CMD_SOURCE_NEWDAY = 0,
    CMD_SOURCE_SMS = 8,
    CMD_SOURCE_LOWER = 14,
    CMD_SOURCE_UPPER = 16,
    CMD_SOURCE_MAX = 20,
};

// Report codes beyond the mailer's and the program start's results.
enum : int {
    REPORT_NOT_IN_SMS_FOLDER = 5,
    REPORT_PORT_STOPPED = 29,
    REPORT_SMS_NOT_SENT = 31, // the modem refused the SMS or did not answer
    REPORT_INVALID_NUMBER = 87,
    REPORT_NOT_REGISTERED = 1245,
};

// Notification of a failed command.
constexpr int kCommandFailedEvent = 0x9908;

constexpr std::size_t kCommandTextMax = 2600;
constexpr std::size_t kCommandArgMax = 259;
constexpr int kMaxSourceRow = 512;
constexpr int kCommandSpacingMs = 200;

// What became of the commands of one SMS: whether one answered (Get) or reported a failure,
// and when all of them have ended.
class CCommandOutcome {
public:
    void Begin(int commands);
    void End();
    void SetAnswered() { m_answered = true; }
    void SetFailed() { m_failed = true; }
    bool Answered() const { return m_answered; }
    bool Failed() const { return m_failed; }
    // Waits until every command has ended (true) or maxMs passed (false).
    bool WaitAll(int maxMs);

private:
    std::atomic<bool> m_answered{false};
    std::atomic<bool> m_failed{false};
    std::mutex m_mtx;
    std::condition_variable m_cv;
    int m_pending = 0;
};

// The unit handed to one command thread.
struct SCommandBlock {
    std::string text;
    int nSourceRow = -1;
    int nNode = 0;
    int nSourceCol = 0;
    int nValue = 0;
    SAlarmRowKey key;                         // the alarm row (sources 14 and 16)
    std::shared_ptr<CCommandOutcome> outcome; // set for an SMS
};

// Splits one command into its code and outputs (see the command table in the .cpp file).
[[nodiscard]] int ParseCommand(const std::string& command, std::string& first, std::string& second, std::string& rest);

// What the command threads reach outside the interpreter. Tests replace members; empty members
// do nothing (and count as failures where a result is needed).
struct SCommandServices {
    // Get: the status SMS for a selector; Set: the controllable rows named, their count or -1.
    std::function<bool(const std::string& selector)> statusSms;
    std::function<int(const std::string& name, const std::string& value)> setItems;
    // Start: runs an (already checked) program in folder with its arguments; 0 or an error code,
    // ENOENT when there is no such program or file (nothing was started or opened).
    std::function<unsigned(const std::string& program, const std::string& folder,
                           const std::vector<std::string>& params)>
        startProgram;
    // Modem: run flag, cell id and location area; 1 when the modem took the SMS (else the
    // driver has logged why); a call.
    std::function<bool()> modemRunning;
    std::function<std::uint32_t()> cellId;
    std::function<std::uint32_t()> locationArea;
    std::function<bool()> modemReady; // found and initialised (Call, DCall)
    std::function<int()> writers;     // AT commands being written now
    std::function<int(const std::string& number, const std::string& text)> sendSms;
    std::function<int(const std::string& number, const std::string& text)> smsParts;
    std::function<int(const std::string& number, int seconds)> call;
    // Mail: 0 when sent, else the mailer's result.
    std::function<int(const std::string& body, const std::string& subject, const std::string& to)> sendMail;
    std::function<void()> beep;
    // Is the number one the user allowed ("SMS_NUMBERS")?
    std::function<bool(const std::string& number)> isAllowedNumber;
    // Reports: the device event, the alarm done bit, the log entry (UM_LOG_ERROR, bounded wait).
    std::function<void(int code, int state)> winHelp;
    std::function<void(const SAlarmRowKey& key, int source)> markAlarmFailed;
    std::function<void(int command, int report)> logError;
    // The folder programs started by command live in.
    std::function<std::string()> smsFolder;
    // Waits (the 200 ms spacing, the 50 ms writer polls); returns false when the program stops.
    std::function<bool(int ms)> sleep;
};

// The interpreter: owns the starter and command threads.
class CCommandInterpreter final : public IAlarmCommandRunner {
public:
    explicit CCommandInterpreter(SCommandServices services);
    ~CCommandInterpreter() override;
    CCommandInterpreter(const CCommandInterpreter&) = delete;
    CCommandInterpreter& operator=(const CCommandInterpreter&) = delete;

    // 0 all commands handed on; -1 an SMS text without the prefix, or more than 16 commands
    // (the 17th is started, later ones are dropped); -10 an SMS from a sender or with a code
    // that may not command; -11 nothing after the prefix.
    int ExecuteCommandText(const std::string& text, int row, int node, int source, int value,
                           const SAlarmRowKey& key) override;
    int ExecuteCommandText(const std::string& text, int row, int node, int source, int value);
    // A received SMS: runs it and waits (bounded) until its commands have ended. Returns 1 when
    // the sender should be called back: the text was run and no command answered or failed.
    int RunCommandSms(const std::string& sender, const std::string& text, int maxWaitMs = 90000);

    // Carries one command out; its result (0 when nothing was reported).
    int CommandThreadProc(const SCommandBlock& block);

    // Ends the starter's spacing at once and joins every thread (shut-down, tests).
    void Shutdown();
    // Waits until every started command has ended (tests).
    void WaitIdle();

private:
    int Execute(const std::string& text, int row, int node, int source, int value, const SAlarmRowKey& key,
                const std::string& sender, std::shared_ptr<CCommandOutcome> outcome);
    void ReportFailure(const SCommandBlock& block, int command, int result);
    void Report(const SCommandBlock& block, int command, int result);
    int RunSms(const SCommandBlock& block, int command, const std::string& number, const std::string& text);
    int RunStart(const SCommandBlock& block, int command, const std::string& program, const std::string& params);
    bool IsNumberAllowed(const SCommandBlock& block, const std::string& number);
    void Reap();

    SCommandServices m_s;
    std::mutex m_mtx;
    std::condition_variable m_cv;
    struct SThread;
    std::vector<std::unique_ptr<SThread>> m_threads;
    int m_running = 0;
    std::atomic<bool> m_stopping{false};
    // The programs a Start found missing and the log named: each once, until it is there again.
    std::mutex m_missingMtx;
    std::set<std::string> m_missingPrograms;
};

// The program file a Start from an SMS may run: a plain name (letters, digits, '_', '-', '.',
// not beginning with '.' or '-') that names, exactly or as "<name>.*" (one match only), a
// regular executable file in folder, owned by this user, not writable by group or others, not a
// symbolic link out of the folder, in a folder not writable by group or others. The full path,
// or empty when refused.
std::string FindSmsProgram(const std::string& folder, const std::string& name);

// The SMS folder: the data root's "SMS/" (empty without a data root); MakeSmsFolder creates it
// (mode 0700) and returns 1 when it exists afterwards.
std::string SmsFolder();
int MakeSmsFolder();

