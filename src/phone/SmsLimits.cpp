/*
 * Grants, returns and refills SMS by rewriting the counters of one SGsmInfo under a process-wide
 * mutex; a sender takes its allowance before sending and returns it with the same part count if
 * the send fails.
 */
#include "phone/SmsLimits.h"

#include "core/state/GsmInfo.h"

#include <algorithm>
#include <mutex>

namespace {
// The budget, the burst counter and the time of the last SMS change together.
std::mutex& LimitLock() {
    static std::mutex m;
    return m;
}
} // namespace

int TakeSmsAllowance(SGsmInfo& info, std::time_t now, int parts) {
    if (parts < 1)
        parts = 1;
    std::lock_guard lock(LimitLock());
    const std::int64_t pause = GsmGet(info.nSmsPause);
    const std::int64_t last = GsmGet(info.tLastCommandSms);
    std::int32_t burst = GsmGet(info.nSmsBurst);
    // A clock set back (now before last) restarts the burst too, or the pause could last until the
    // clock caught up.
    if (now - last >= pause || now < last)
        burst = 0;
    if (burst >= kSmsPerPause)
        return kSmsLimitRefused;
    const std::int32_t budget = GsmGet(info.nSmsBudget);
    if (budget < parts)
        return kSmsLimitRefused;
    GsmSet(info.nSmsBudget, budget - parts);
    // The burst counts messages, not parts: a three-part SMS costs 3 of the budget but 1 here.
    GsmSet(info.nSmsBurst, burst + 1);
    GsmSet(info.tLastCommandSms, static_cast<std::int64_t>(now));
    return 0;
}

void ReturnSmsAllowance(SGsmInfo& info, int parts) {
    if (parts < 1)
        parts = 1;
    std::lock_guard lock(LimitLock());
    // An SMS taken before the day's refill is already in the refilled budget again.
    const std::int32_t budget = GsmGet(info.nSmsBudget);
    // With allowance 30 and budget 29, returning 2 gives 30; max keeps a budget already above the
    // allowance.
    GsmSet(info.nSmsBudget, std::max(budget, std::min(budget + parts, GsmGet(info.nSmsAllowance))));
    GsmSet(info.nSmsBurst, std::max<std::int32_t>(0, GsmGet(info.nSmsBurst) - 1));
}

void SetSmsAllowance(SGsmInfo& info, int allowance) {
    std::lock_guard lock(LimitLock());
    GsmSet(info.nSmsAllowance, static_cast<std::int32_t>(allowance));
    GsmSet(info.nSmsBudget, static_cast<std::int32_t>(allowance));
}
