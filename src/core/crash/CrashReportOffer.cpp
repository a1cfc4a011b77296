// The crash report at the next start: finding the new reports and offering to mail the newest.

#include <algorithm>
#include <dirent.h>
#include <mutex>
#include <string>
#include <vector>

#include "core/crash/CrashGuard.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/MessageBox.h"
#include "core/foundation/StrFormat.h"
#include "core/foundation/StringTable.h"
#include "core/platform/Paths.h"
#include "core/settings/SettingsStore.h"

namespace {

std::string SettingsKey() {
    return std::string(gTVS.szRegBase) + "\\Application";
}

// Shared by all threads, so both the setter and OfferCrashReports touch it only under
// g_mailerLock.
CrashReportMailer g_mailer;
std::mutex g_mailerLock;

} // namespace

void SetCrashReportMailer(CrashReportMailer mailer) {
    std::lock_guard lock(g_mailerLock);
    g_mailer = std::move(mailer);
}

std::vector<std::string> FindCrashReports(const std::string& protocolDir, const std::string& lastSeen) {
    std::vector<std::string> names;
    DIR* dir = opendir(protocolDir.c_str());
    if (!dir)
        return names;
    while (dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        // "CrashLog_" and ".txt" make 13 characters, so a longer name has something between them.
        // The writer puts year, month, day and time there with leading zeros, so comparing and
        // sorting names as text also orders them by time.
        if (name.rfind("CrashLog_", 0) == 0 && name.size() > 13 && name.compare(name.size() - 4, 4, ".txt") == 0 &&
            name > lastSeen)
            names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

int OfferCrashReports() {
    CSettingsStore& settings = Settings();
    const std::string key = SettingsKey();
    const std::string to = settings.GetValue(key, "CrashReportTo").value_or("");
    if (to.empty())
        return 0;
    const std::string seen = settings.GetValue(key, "CrashReportSeen").value_or("");
    const std::vector<std::string> reports = FindCrashReports(GetProtocolPath(), seen);
    if (reports.empty())
        return 0;
    const std::string newest = reports.back();
    // Stored before the question, so a refusal or a failed mail is not offered again. Older unseen
    // reports sort below this name and are passed over too.
    settings.SetValue(key, "CrashReportSeen", newest);
    // No separator is added, so the protocol path has to end with one.
    const std::string file = GetProtocolPath() + newest;
    if (MessageBox(FormatStrId(29501, "ss", newest.c_str(), to.c_str()), GetProgramName(2),
                   MB_YESNO | MB_ICONQUESTION) != IDYES)
        return 0;
    CrashReportMailer mailer;
    {
        // The mailer is copied out so that it runs without the lock held.
        std::lock_guard lock(g_mailerLock);
        mailer = g_mailer;
    }
    return mailer && mailer(to, "CrashLog", " ", file) == 1 ? 1 : 0;
}
