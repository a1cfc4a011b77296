/*
 * Cuts a text into single commands and carries each out through the functions in m_s. Execute
 * checks the access of an SMS text, splits the rest and hands the pieces to a starter thread,
 * which starts one worker per piece; the worker parses its piece and acts on the code. The thread
 * list and the running count are guarded by m_mtx, and finished threads are joined by a later
 * Execute or by Shutdown. For an SMS, the workers share one outcome on which RunCommandSms waits.
 * The last functions decide which program file an SMS may start.
 */
#include "phone/CommandInterpreter.h"

#include "core/codes/WindowMessages.h"
#include "core/crash/CrashGuard.h"
#include "core/foundation/Clock.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/UiBridge.h"
#include "core/help/WinHelp.h"
#include "core/log/DebugOut.h"
#include "core/logfiles/RefusalLog.h"
#include "core/platform/Paths.h"
#include "core/settings/Registry.h"
#include "core/store/DayFiles.h"
#include "phone/GsmModem.h"
#include "phone/MailSender.h"
#include "phone/SmsLimits.h"
#include "phone/SmsPdu.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <string_view>
#include <thread>

// ---- one SMS's outcome ----

void CCommandOutcome::Begin(int commands) {
    std::lock_guard lock(m_mtx);
    m_pending += commands;
}

void CCommandOutcome::End() {
    std::lock_guard lock(m_mtx);
    // Each command counted by Begin needs exactly one End, also when it is never started;
    // otherwise WaitAll runs into its time-out.
    if (--m_pending <= 0)
        m_cv.notify_all();
}

bool CCommandOutcome::WaitAll(int maxMs) {
    std::unique_lock lock(m_mtx);
    return m_cv.wait_for(lock, std::chrono::milliseconds(maxMs), [this] { return m_pending <= 0; });
}

// ---- the command language ----

namespace {

// The words are views into s, so the text must outlive them. Only blanks separate: a tab or line
// break stays inside its word.
std::vector<std::string_view> Words(std::string_view s) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && s[i] == ' ')
            ++i;
        const std::size_t start = i;
        while (i < s.size() && s[i] != ' ')
            ++i;
        if (i > start)
            words.push_back(s.substr(start, i - start));
    }
    return words;
}

// Words from index `from`, at most `count` of them, joined with single blanks.
std::string Joined(const std::vector<std::string_view>& words, std::size_t from, std::size_t count) {
    std::string out;
    for (std::size_t i = from; i < words.size() && i < from + count; ++i) {
        if (!out.empty())
            out += ' ';
        out += words[i];
    }
    return out.substr(0, kCommandTextMax);
}

std::string Arg(std::string_view s) {
    return std::string(s.substr(0, kCommandArgMax));
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    // The sizes are compared first because std::equal reads as many characters of b as a has. The
    // casts are needed since tolower is undefined for negative char values.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

bool StartsNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

// The next word and up to 50 more: a joined rest.
constexpr std::size_t kJoinedWords = 51;
constexpr std::size_t kMailBodyWords = 50;

} // namespace

// Returns the positive code of a complete command and the negated code when arguments are missing,
// such as -10 for a bare "Get". The outputs are cleared first, so no old text survives a failed
// parse.
int ParseCommand(const std::string& command, std::string& first, std::string& second, std::string& rest) {
    first.clear();
    second.clear();
    rest.clear();
    const std::string_view cmd = std::string_view(command).substr(0, kCommandTextMax);
    const std::vector<std::string_view> w = Words(cmd);
    // The length test comes before the quote test: "'Get x" is disabled, but in "' Get x" the
    // first word is a lone quote and the result is CMD_NONE.
    if (w.empty() || w[0].size() < 3)
        return CMD_NONE;
    const std::string_view word = w[0];
    if (word[0] == '\'')
        return CMD_DISABLED;
    if (EqualsNoCase(word, "Get")) {
        if (w.size() < 2)
            return -CMD_GET;
        first = Arg(w[1]);
        return CMD_GET;
    }
    // "Set Room 1 = a = b" gives first "Room 1" and rest "a = b". "Set" must stand as a word of
    // its own, so "Set=5" is not recognised.
    if (EqualsNoCase(word, "Set")) {
        // The name runs from after "Set" to the first '=' and may hold blanks.
        std::string_view after = cmd.substr(static_cast<std::size_t>(word.data() - cmd.data()) + word.size());
        const std::size_t eq = after.find('=');
        if (eq == std::string_view::npos)
            return -CMD_SET;
        std::string_view name = after.substr(0, eq);
        while (!name.empty() && name.front() == ' ')
            name.remove_prefix(1);
        while (!name.empty() && name.back() == ' ')
            name.remove_suffix(1);
        // The value runs to the end of the command: its words (with any further '=') joined
        // with single blanks.
        const std::string joined = Joined(Words(after.substr(eq + 1)), 0, kJoinedWords);
        // Either side of the '=' may be missing after trimming: "Set =5" and "Set Room =" both
        // give -20.
        if (name.empty() || joined.empty())
            return -CMD_SET;
        first = Arg(name);
        rest = joined;
        return CMD_SET;
    }
    if (EqualsNoCase(word, "Start")) {
        if (w.size() < 2)
            return -CMD_START;
        first = Arg(w[1]);
        rest = Joined(w, 2, kJoinedWords);
        // "Start backup" gives 30; "Start backup now fast" gives 31 with rest "now fast".
        return rest.empty() ? CMD_START : CMD_START_ARGS;
    }
    if (EqualsNoCase(word, "SMSto") || EqualsNoCase(word, "MMSto")) {
        // MMSto takes the arguments of SMSto and goes out as an SMS.
        const int code = EqualsNoCase(word, "SMSto") ? CMD_SMSTO : CMD_MMSTO;
        if (w.size() < 3)
            return -code;
        first = Arg(w[1]);
        rest = Joined(w, 2, kJoinedWords);
        return code;
    }
    if (EqualsNoCase(word, "Mailto")) {
        if (w.size() < 3)
            return -CMD_MAILTO;
        first = Arg(w[1]);
        second = Arg(w[2]);
        // The body may be empty: an address and a subject are enough for a complete command.
        rest = Joined(w, 3, kMailBodyWords);
        return CMD_MAILTO;
    }
    if (EqualsNoCase(word, "Beep"))
        return CMD_BEEP;
    if (EqualsNoCase(word, "Call") || EqualsNoCase(word, "DCall")) {
        const bool call = EqualsNoCase(word, "Call");
        if (w.size() < 2)
            return call ? -CMD_CALL : -CMD_DCALL;
        first = Arg(w[1]);
        // Cut to 258 characters first, so that the number with its ';' stays within
        // kCommandArgMax.
        if (call)
            first = first.substr(0, kCommandArgMax - 1) + ";";
        second = w.size() > 2 ? Arg(w[2]) : std::string("60");
        return call ? CMD_CALL : CMD_DCALL;
    }
    return CMD_NONE;
}

// ---- the interpreter ----

struct CCommandInterpreter::SThread {
    std::thread thread;
    // Set under m_mtx as one of the thread's last steps, so joining a thread marked done takes
    // hardly any time.
    std::atomic<bool> done{false};
};

CCommandInterpreter::CCommandInterpreter(SCommandServices services) : m_s(std::move(services)) {}

// The threads use this object through a captured this, so they must be joined before its members
// are destroyed.
CCommandInterpreter::~CCommandInterpreter() {
    Shutdown();
}

int CCommandInterpreter::ExecuteCommandText(const std::string& text, int row, int node, int source, int value,
                                            const SAlarmRowKey& key) {
    // Passes no sender. A text given here with source CMD_SOURCE_SMS is therefore always refused;
    // an SMS can run only through RunCommandSms.
    return Execute(text, row, node, source, value, key, {}, nullptr);
}

int CCommandInterpreter::ExecuteCommandText(const std::string& text, int row, int node, int source, int value) {
    return Execute(text, row, node, source, value, {}, {}, nullptr);
}

int CCommandInterpreter::RunCommandSms(const std::string& sender, const std::string& text, int maxWaitMs) {
    auto outcome = std::make_shared<CCommandOutcome>();
    // A result other than 0 ends this without waiting, also the -1 for too many commands, whose
    // first 17 still run. The workers hold the outcome by shared_ptr, so it outlives an early
    // return or a time-out.
    const int result = Execute(text, -1, 0, CMD_SOURCE_SMS, 0, {}, sender, outcome);
    if (result != 0)
        return 0;
    if (!outcome->WaitAll(maxWaitMs))
        DebugOut("CMD: commands of an SMS still run, no ring-back\n");
    else if (!outcome->Answered() && !outcome->Failed())
        return 1;
    return 0;
}

int CCommandInterpreter::Execute(const std::string& text, int row, int node, int source, int value,
                                 const SAlarmRowKey& key, const std::string& sender,
                                 std::shared_ptr<CCommandOutcome> outcome) {
    std::size_t skip = 0;
    if (source == CMD_SOURCE_SMS) {
        // Every refused command SMS leaves an entry in the event log (without its code).
        const auto refuse = [&](ERefusal reason, int result) {
            ReportRefusal("SMS", sender, reason, SmsCommandWord(text));
            return result;
        };
        // A text without the prefix is taken as an ordinary message: it returns -1 with no log
        // entry, except for the "#B#TLN" form.
        if (!StartsNoCase(text, "TLN ")) {
            if (StartsNoCase(text, "#B#TLN"))
                return refuse(ERefusal::BlockedForm, -1);
            return -1;
        }
        // Commands by SMS need a configured access code, the code in the text and a sender the
        // user allowed; anything else runs nothing.
        const int code = GsmGet(gTVS.GSM_Info.m_nPinCode);
        // The code has to fit four digits: 42 becomes the prefix "TLN 0042 ", which is 9
        // characters long. The skip of 9 below depends on this width.
        if (code <= 0 || code > 9999)
            return refuse(ERefusal::NoCodeConfigured, -10);
        char prefix[16];
        std::snprintf(prefix, sizeof prefix, "TLN %04d ", code);
        if (!StartsNoCase(text, prefix)) {
            // Position 4 is just behind "TLN ". If the next non-blank character is a digit, the
            // text is logged as having a wrong code, otherwise as having none.
            const std::size_t at = text.find_first_not_of(' ', 4);
            const bool coded = at != std::string::npos && std::isdigit(static_cast<unsigned char>(text[at]));
            return refuse(coded ? ERefusal::WrongCode : ERefusal::MissingCode, -10);
        }
        // Fails closed: an empty sender or an unset isAllowedNumber refuses the text.
        if (sender.empty() || !m_s.isAllowedNumber || !m_s.isAllowedNumber(sender))
            return refuse(ERefusal::SenderNotAllowed, -10);
        skip = 9;
    }
    // True for a text that is just the prefix, and for an empty text from the other sources.
    if (skip >= text.size())
        return -11;
    const std::string work = text.substr(skip, kCommandTextMax);
    SCommandBlock base;
    // Brings the -1 of an SMS to row 0. Sources 21 to 31 pass this clamp but are turned away in
    // CommandThreadProc.
    base.nSourceRow = std::clamp(row, 0, kMaxSourceRow);
    base.nNode = std::clamp(node, 0, 31);
    base.nSourceCol = std::clamp(source, 0, 31);
    base.nValue = value;
    base.key = key;
    base.outcome = outcome;

    // Up to 17 pieces run; a 17th started makes the result -1 and drops the rest.
    std::vector<SCommandBlock> blocks;
    int result = 0;
    int counter = 16;
    std::size_t i = 0;
    // Empty pieces are skipped, so "a;;b" gives two commands. Running up to i == work.size() is
    // harmless, as the piece found there is empty.
    while (i <= work.size()) {
        std::size_t j = work.find(';', i);
        if (j == std::string::npos)
            j = work.size();
        if (j > i) {
            SCommandBlock b = base;
            b.text = work.substr(i, j - i);
            blocks.push_back(std::move(b));
            // The piece is stored before the count is tested: the 16th brings counter to 0, the
            // 17th to -1, which sets the result and ends the split.
            if (--counter < 0) {
                result = -1;
                break;
            }
        }
        i = j + 1;
    }
    if (blocks.empty())
        return result;
    // Must happen before a thread starts. Otherwise WaitAll could see 0 pending and report the end
    // before the first command ran.
    if (outcome)
        outcome->Begin(static_cast<int>(blocks.size()));

    // Reap locks m_mtx itself, and the mutex is not recursive, so this call has to stay above the
    // lock.
    Reap();
    std::lock_guard lock(m_mtx);
    if (m_stopping) {
        // Nothing will run, so each counted command is ended here, and a caller in WaitAll is let
        // go at once.
        if (outcome)
            for (std::size_t n = 0; n < blocks.size(); ++n)
                outcome->End();
        return result;
    }
    auto starter = std::make_unique<SThread>();
    // The raw pointer stays valid when the unique_ptr moves into m_threads, because the SThread
    // itself does not move and is destroyed only after its join.
    SThread* self = starter.get();
    // Counted before the thread exists, so WaitIdle cannot see 0 in between. The new thread cannot
    // mark itself done before it is in m_threads, as m_mtx is held until then.
    ++m_running;
    starter->thread = std::thread([this, self, blocks = std::move(blocks)] {
        for (std::size_t n = 0; n < blocks.size(); ++n) {
            bool started = false;
            {
                std::lock_guard lk(m_mtx);
                // Tested under the same lock under which Shutdown sets the flag: a worker is
                // either in m_threads when Shutdown collects it or never started.
                if (!m_stopping) {
                    auto worker = std::make_unique<SThread>();
                    SThread* w = worker.get();
                    ++m_running;
                    // The worker gets its own copy of the block, since the starter and its vector
                    // may be gone while the command still runs.
                    worker->thread = std::thread([this, w, block = blocks[n]] {
                        CommandThreadProc(block);
                        if (block.outcome)
                            block.outcome->End();
                        std::lock_guard l(m_mtx);
                        w->done = true;
                        --m_running;
                        m_cv.notify_all();
                    });
                    m_threads.push_back(std::move(worker));
                    started = true;
                }
            }
            if (!started) {
                // Starts at n because this command did not start either. After a stopped pause
                // below, the loop starts at n + 1, as command n is running and ends itself.
                for (std::size_t k = n; k < blocks.size(); ++k)
                    if (blocks[k].outcome)
                        blocks[k].outcome->End();
                break;
            }
            if (n + 1 < blocks.size()) {
                bool go = true;
                if (m_s.sleep) {
                    go = m_s.sleep(kCommandSpacingMs);
                } else {
                    // Ending workers also notify m_cv. The predicate looks only at m_stopping, so
                    // they do not shorten the spacing; only Shutdown does.
                    std::unique_lock lk(m_mtx);
                    go = !m_cv.wait_for(lk, std::chrono::milliseconds(kCommandSpacingMs),
                                        [this] { return m_stopping.load(); });
                }
                if (!go) {
                    for (std::size_t k = n + 1; k < blocks.size(); ++k)
                        if (blocks[k].outcome)
                            blocks[k].outcome->End();
                    break;
                }
            }
        }
        std::lock_guard l(m_mtx);
        self->done = true;
        --m_running;
        m_cv.notify_all();
    });
    m_threads.push_back(std::move(starter));
    return result;
}

void CCommandInterpreter::Reap() {
    std::vector<std::unique_ptr<SThread>> finished;
    {
        std::lock_guard lock(m_mtx);
        // Moves the finished threads to the back, takes them out under the lock and joins them
        // after it, so other threads need not wait for the joins.
        auto it = std::stable_partition(m_threads.begin(), m_threads.end(), [](const auto& t) { return !t->done; });
        std::move(it, m_threads.end(), std::back_inserter(finished));
        m_threads.erase(it, m_threads.end());
    }
    for (auto& t : finished)
        if (t->thread.joinable())
            t->thread.join();
}

void CCommandInterpreter::WaitIdle() {
    std::unique_lock lock(m_mtx);
    // The starter is counted as well, so 0 means that no worker runs and none is still to come.
    // The threads are not joined here.
    m_cv.wait(lock, [this] { return m_running == 0; });
}

void CCommandInterpreter::Shutdown() {
    {
        std::lock_guard lock(m_mtx);
        // Never reset: after this, Execute starts nothing more, although it still returns its
        // usual result.
        m_stopping = true;
        m_cv.notify_all();
    }
    // Starters start no more commands; the commands that run end on their own time-outs.
    for (;;) {
        std::vector<std::unique_ptr<SThread>> all;
        {
            std::lock_guard lock(m_mtx);
            // The list is swapped out and joined without the lock, because each ending thread
            // needs m_mtx to mark itself done; joining under the lock would deadlock. The loop
            // ends when a round finds the list empty.
            all.swap(m_threads);
        }
        if (all.empty())
            break;
        for (auto& t : all)
            if (t->thread.joinable())
                t->thread.join();
    }
}

// ---- carrying one command out ----

void CCommandInterpreter::Report(const SCommandBlock& block, int command, int result) {
    // The failure mark keeps RunCommandSms from returning 1 for this SMS.
    if (block.outcome)
        block.outcome->SetFailed();
    if (m_s.logError)
        m_s.logError(command, result);
}

void CCommandInterpreter::ReportFailure(const SCommandBlock& block, int command, int result) {
    if (m_s.winHelp)
        m_s.winHelp(kCommandFailedEvent, 1);
    // Only the two limit alarm sources carry a key that names a real row; the other sources have
    // no done bit to set.
    if ((block.nSourceCol == CMD_SOURCE_LOWER || block.nSourceCol == CMD_SOURCE_UPPER) && m_s.markAlarmFailed)
        m_s.markAlarmFailed(block.key, block.nSourceCol);
    Report(block, command, result);
}

bool CCommandInterpreter::IsNumberAllowed(const SCommandBlock& block, const std::string& number) {
    // An SMS may reach only numbers the user allowed, and none if the check is unset. Other
    // sources need to pass IsDialNumber only.
    if (block.nSourceCol == CMD_SOURCE_SMS)
        return m_s.isAllowedNumber && m_s.isAllowedNumber(number);
    return IsDialNumber(number);
}

// The checks run from number to modem to allowance, so a command refused by the first two spends
// nothing of the allowance.
int CCommandInterpreter::RunSms(const SCommandBlock& block, int command, const std::string& number,
                                const std::string& text) {
    if (!IsNumberAllowed(block, number)) {
        ReportFailure(block, command, REPORT_INVALID_NUMBER);
        return REPORT_INVALID_NUMBER;
    }
    const bool running = m_s.modemRunning && m_s.modemRunning();
    const std::uint32_t cell = m_s.cellId ? m_s.cellId() : 0;
    const std::uint32_t area = m_s.locationArea ? m_s.locationArea() : 0;
    if (!running || cell == 0 || area == 0) {
        // Registration takes precedence: if either id is 0 the report is 1245, even when the port
        // is stopped too. 29 means both ids are known but the modem does not run.
        const int report = cell != 0 && area != 0 ? REPORT_PORT_STOPPED : REPORT_NOT_REGISTERED;
        if (m_s.winHelp)
            m_s.winHelp(kGsmDeviceEvent, 1);
        if ((block.nSourceCol == CMD_SOURCE_LOWER || block.nSourceCol == CMD_SOURCE_UPPER) && m_s.markAlarmFailed)
            m_s.markAlarmFailed(block.key, block.nSourceCol);
        Report(block, command, report);
        return report;
    }
    // A long text is charged by its number of parts, and the same number is given back below if
    // the sending fails.
    const int parts = m_s.smsParts ? m_s.smsParts(number, text) : 1;
    if (TakeSmsAllowance(gTVS.GSM_Info, ProgramClock().Now(), parts) != 0) {
        // A refusal by the limit is logged and marks the outcome failed, but raises no event and
        // sets no alarm bit.
        Report(block, command, kSmsLimitRefused);
        return kSmsLimitRefused;
    }
    if (m_s.sendSms && m_s.sendSms(number, text) == 1)
        return 0;
    // The modem did not take it (the driver logged why): no SMS went out, so none is spent.
    ReturnSmsAllowance(gTVS.GSM_Info, parts);
    ReportFailure(block, command, REPORT_SMS_NOT_SENT);
    return REPORT_SMS_NOT_SENT;
}

int CCommandInterpreter::RunStart(const SCommandBlock& block, int command, const std::string& program,
                                  const std::string& params) {
    const std::string folder = m_s.smsFolder ? m_s.smsFolder() : std::string();
    std::vector<std::string> args;
    // Parameters are split at blanks with no quoting, so one argument cannot contain a blank.
    for (std::string_view w : Words(params))
        args.emplace_back(w);
    std::string file = program;
    if (block.nSourceCol == CMD_SOURCE_SMS) {
        // Words does not split at line breaks, so a program name from an SMS may carry one with
        // text behind it; both are cut off.
        const std::size_t end = file.find_first_of("\r\n");
        if (end != std::string::npos)
            file.resize(end);
        // For an SMS, file becomes the full path of the checked program. Other sources pass the
        // name on as it was given.
        file = folder.empty() ? std::string() : FindSmsProgram(folder, file);
        if (file.empty()) {
            ReportFailure(block, command, REPORT_NOT_IN_SMS_FOLDER);
            return REPORT_NOT_IN_SMS_FOLDER;
        }
    }
    const unsigned started = m_s.startProgram ? m_s.startProgram(file, folder, args) : ENOENT;
    // With bit 0 of nValue clear, the start counts as done whatever happened, and the result is 0.
    // RunCommandSms passes value 0, so a Start by SMS comes this way.
    if ((block.nValue & 1) == 0) {
        // A missing program is logged once, not each time: the new-day command asks for its
        // program each midnight, and most SMS folders hold none.
        bool first = false;
        {
            std::lock_guard lock(m_missingMtx);
            // insert reports true only for a name not yet in the set. Any result other than ENOENT
            // erases it: missing, missing, started, missing is logged at the first and the last.
            first = started == ENOENT ? m_missingPrograms.insert(file).second : (m_missingPrograms.erase(file), false);
        }
        if (first)
            Report(block, command, ENOENT);
        return 0;
    }
    // With bit 0 set, each start is logged, a success as 0. That goes straight to logError,
    // because Report would mark the outcome as failed.
    if (started != 0)
        ReportFailure(block, command, static_cast<int>(started));
    else if (m_s.logError)
        m_s.logError(command, 0);
    return static_cast<int>(started);
}

int CCommandInterpreter::CommandThreadProc(const SCommandBlock& block) {
    if (block.nSourceRow > kMaxSourceRow || block.nSourceCol > CMD_SOURCE_MAX) {
        DebugOut("--CMD_ITP MAX_NODES || (COL_MAX_AT GSMSMSFROM_CMD)\n");
        return 0;
    }
    if (block.nSourceCol == CMD_SOURCE_SMS && m_s.writers) {
        // Wait (at most 10 s) until no AT command is being written to the modem.
        for (int n = 0; n < 200 && m_s.writers() > 0; ++n) {
            // A false from m_s.sleep means the program stops. Without that function the thread
            // sleeps itself, and the comma expression yields false to go on.
            if (m_s.sleep ? !m_s.sleep(50) : (std::this_thread::sleep_for(std::chrono::milliseconds(50)), false))
                return 0;
            if (m_stopping)
                return 0;
        }
    }
    std::string first, second, rest;
    const int code = ParseCommand(block.text, first, second, rest);
    switch (code) {
    case CMD_DISABLED:
        DebugOut("Command Disabled %s\n", block.text.c_str());
        return 0;
    case CMD_NONE:
        DebugOut("Command Log only %s\n", block.text.c_str());
        return 0;
    case CMD_GET:
        // Marked before the status SMS is sent and whatever its result, so a Get always rules out
        // the ring-back.
        if (block.outcome)
            block.outcome->SetAnswered();
        if (m_s.statusSms)
            m_s.statusSms(first);
        return 0;
    case CMD_SET:
        if (m_s.setItems)
            m_s.setItems(first, rest);
        return 0;
    case CMD_START:
    case CMD_START_ARGS:
        return RunStart(block, code, first, rest);
    case CMD_SMSTO:
    case CMD_MMSTO:
        return RunSms(block, code, first, rest);
    case CMD_MAILTO: {
        // The parser gives address, subject, body, while sendMail takes them in reverse order. An
        // unset mailer counts as a failure.
        const int result = m_s.sendMail ? m_s.sendMail(rest, second, first) : MAIL_NO_SERVER;
        if (result != 0)
            ReportFailure(block, code, result);
        return result;
    }
    case CMD_BEEP:
        if (m_s.beep)
            m_s.beep();
        return 0;
    case CMD_CALL:
    case CMD_DCALL: {
        // Without a ready modem the command ends with 0 and no report, before the number is
        // checked.
        if (!m_s.modemReady || !m_s.modemReady())
            return 0;
        // Both dial "atd<number>;": the driver appends the ';' itself.
        std::string number = first;
        // The parser put a ';' behind the number of a Call. It has to go before the check, which
        // expects the bare number.
        if (!number.empty() && number.back() == ';')
            number.pop_back();
        if (!IsNumberAllowed(block, number)) {
            ReportFailure(block, code, REPORT_INVALID_NUMBER);
            return REPORT_INVALID_NUMBER;
        }
        long seconds = 0;
        // Nine digits at most keep strtol within a 32-bit long. After the clamp, "3" gives 5
        // seconds, "300" gives 60, and a word that does not begin with a digit gives 5.
        if (!second.empty() && std::isdigit(static_cast<unsigned char>(second[0])))
            seconds = std::strtol(second.substr(0, 9).c_str(), nullptr, 10);
        const int secs = static_cast<int>(std::clamp(seconds, 5L, 60L));
        return m_s.call ? m_s.call(number, secs) : 0;
    }
    // The negated codes of incomplete commands end up here. They are only written to the debug
    // output and do not count as failures.
    default:
        DebugOut("Unknown Command %s\n", block.text.c_str());
        return 0;
    }
}

// ---- the SMS folder and its programs ----

namespace {

// With no '/' allowed, the name cannot lead out of the folder. The ban on a leading '.' also
// excludes "." and "..".
bool IsPlainProgramName(const std::string& name) {
    if (name.empty() || name.size() > 255 || name[0] == '.' || name[0] == '-')
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
    });
}

bool IsSafeExecutable(const std::string& folder, const std::string& path) {
    struct stat st {};
    // lstat looks at the entry itself, so a link is noticed and not silently followed.
    if (lstat(path.c_str(), &st) != 0)
        return false;
    std::string target = path;
    if (S_ISLNK(st.st_mode)) {
        // A link may point only to a file in the same folder.
        char buf[4096];
        char* real = realpath(path.c_str(), buf);
        char dirbuf[4096];
        // The folder is resolved too, since it may itself be reached through a link; the prefix
        // comparison below works only on two real paths.
        char* realDir = realpath(folder.c_str(), dirbuf);
        if (!real || !realDir)
            return false;
        const std::string r(real), d(std::string(realDir) + "/");
        // The '/' at the end of d keeps a sibling such as "SMSold" from matching "SMS". The second
        // test refuses files in subfolders.
        if (r.compare(0, d.size(), d) != 0 || r.find('/', d.size()) != std::string::npos)
            return false;
        target = r;
        // Refills st, so the checks below apply to the file the link points to and not to the
        // link.
        if (stat(target.c_str(), &st) != 0)
            return false;
    }
    return S_ISREG(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 &&
           (st.st_mode & S_IXUSR) != 0;
}

} // namespace

std::string FindSmsProgram(const std::string& folder, const std::string& name) {
    if (!IsPlainProgramName(name) || folder.empty())
        return {};
    const std::string dir = folder.back() == '/' ? folder : folder + "/";
    struct stat ds {};
    // The '/' at the end makes lstat follow a link to a directory, so the mode tested is that of
    // the directory itself.
    if (lstat(dir.c_str(), &ds) != 0 || !S_ISDIR(ds.st_mode) || (ds.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return {};
    std::string match;
    bool exact = false;
    int matches = 0;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string entry = e->d_name;
            if (entry == name) {
                // An exact name wins over all extensions. Without it, "backup" finds a lone
                // "backup.sh", but "backup.sh" beside "backup.py" is ambiguous and refused. An
                // entry "backup." with nothing behind the dot does not count.
                exact = true;
            } else if (entry.size() > name.size() + 1 && entry.compare(0, name.size(), name) == 0 &&
                       entry[name.size()] == '.') {
                ++matches;
                match = entry;
            }
        }
        closedir(d);
    }
    if (exact)
        match = name;
    else if (matches != 1)
        return {};
    const std::string path = dir + match;
    return IsSafeExecutable(dir, path) ? path : std::string();
}

std::string SmsFolder() {
    const std::string root = StoreDataRoot();
    // Relies on the data root ending with '/', as none is put in between.
    return root.empty() ? std::string() : root + "SMS/";
}

int MakeSmsFolder() {
    const std::string folder = SmsFolder();
    if (folder.empty())
        return 0;
    // Mode 0700 meets the demand of FindSmsProgram that group and others cannot write. A folder
    // that already exists keeps its mode.
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return 0;
    struct stat st {};
    // EEXIST also arises when a plain file has this name, so only a directory found here counts as
    // success.
    return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
}
