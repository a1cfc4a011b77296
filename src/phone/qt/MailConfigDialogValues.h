#pragma once
// The values of the mail settings dialog and their mapping to the application settings, apart
// from the widgets: "MS" server, "MailPort", "MailTls", "UI" sender, "MailLogin" and "MailPwd"
// (both Base64, as the mail sender reads them). The password is never read back for showing;
// the dialog only learns whether one is stored, and writes it only when the user changed it.

#include <optional>
#include <string>

struct SMailConfigValues {
    std::string strServer;
    int nPort = 587;
    int nTls = 1; // 0 none (loopback servers only), 1 STARTTLS required, 2 TLS from the start
    std::string strSender;
    std::string strLogin;
    bool bPasswordStored = false;
};

// The stored values; missing or out-of-range numbers read as the mail sender's defaults (port
// 587, STARTTLS), a login that is not valid Base64 reads as empty.
SMailConfigValues ReadMailConfig();

// 0 when the values may be stored, else the string id that says what is wrong. `newPassword`
// is the password the user typed (nullopt: unchanged, an empty text removes the stored one).
int CheckMailConfig(const SMailConfigValues& values, const std::optional<std::string>& newPassword);

// Writes the values; the password only when `newPassword` holds one. 1 when every write
// succeeded, 0 otherwise.
int StoreMailConfig(const SMailConfigValues& values, const std::optional<std::string>& newPassword);

// The stored password exactly as stored (Base64), so the dialog can put back what a test mail
// overwrote when the user cancels; and its counterpart.
std::string ReadStoredMailPassword();
int RestoreStoredMailPassword(const std::string& coded);

// The text the dialog shows for a result of the mail sender.
std::string MailResultText(int result);

// The mail sender's test mail: from the sender to itself.
std::string TestMailSubject();
std::string TestMailBody();

// The external mail set-up program named in "MailSetupTool": its path in the folder SMS of the
// program folder, or "" when the name is not a plain file name (no folder parts, no leading
// '.' or '-', no control characters).
std::string MailSetupToolPath(const std::string& name, const std::string& programFolder);
