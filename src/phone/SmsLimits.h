#pragma once
// Limits of the SMS the remote commands send (kept in gTVS.GSM_Info): a daily budget (refilled
// to 30 at start and at every new day) and a pause rule: at most three SMS within one SMS pause,
// the count restarting once the pause has passed since the last SMS. Each part of a multi-part
// SMS costs one from the budget. A check and the spending it allows are one step, so two
// threads never both spend the last SMS.

#include <cstdint>
#include <ctime>

struct SGsmInfo;

// Report code of an SMS refused by the budget or the pause rule.
constexpr int kSmsLimitRefused = 7015;
// SMS allowed within one SMS pause.
constexpr int kSmsPerPause = 3;

// Takes `parts` SMS from the allowance at time now: 0 when they may be sent (budget, burst
// counter and the time of the last SMS are updated), kSmsLimitRefused otherwise (nothing
// changes).
int TakeSmsAllowance(SGsmInfo& info, std::time_t now, int parts);

// Gives back what TakeSmsAllowance took for an SMS the modem did not send: `parts` to the
// budget, which never rises above the day's allowance by it (a refill in between has already
// given them back), and one to the burst counter.
void ReturnSmsAllowance(SGsmInfo& info, int parts);

// Sets the day's allowance and refills the budget to it (the new-day refill).
void SetSmsAllowance(SGsmInfo& info, int allowance);
