/*
 * Reads, checks and stores the values behind the mail settings dialog and turns send results into
 * messages. Login and password are kept Base64-coded in the settings: the login is decoded for
 * display, while of the password only its presence is reported. StoreMailConfig does not validate
 * what it gets apart from clamping the encryption index, so CheckMailConfig has to come first.
 */
#include "phone/qt/MailConfigDialogValues.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "core/foundation/StrFormat.h"
#include "core/foundation/StringTable.h"
#include "core/settings/Registry.h"
#include "phone/MailSender.h"

namespace {

// String ids of the dialog's messages.
enum : int {
    IDS_PORT_RANGE = 39753,
    IDS_CONTROL_CHARACTERS = 39754,
    IDS_LOGIN_NEEDS_PASSWORD = 39755,
    IDS_SENT = 39756,
    IDS_NO_SERVER = 39757,
    IDS_BAD_REQUEST = 39758,
    IDS_TIMEOUT = 39759,
    IDS_REFUSED = 39760,
    IDS_PLAIN_NOT_LOCAL = 39761,
    IDS_UNTRUSTED = 39762,
    IDS_CONNECTION = 39763,
    IDS_OTHER = 39764,
    IDS_TEST_SUBJECT = 39765,
    IDS_TEST_BODY = 39766,
};

// libcurl's codes the mail sender adds to 1000 that a user can act on.
constexpr int kCurlPeerFailedVerification = 60;
constexpr int kCurlUseSslFailed = 64;

// A failed read and an empty entry both come back as an empty string, so callers cannot tell them
// apart.
std::string Text(const char* name) {
    std::string text;
    if (GetRegIntValue(REG_APPLICATION, name, nullptr, 0, 0, &text) != 0)
        return {};
    return text;
}

// The cast matters where char is signed: the UTF-8 bytes of an umlaut, such as 0xC3 0xBC, would be
// negative and count as below 0x20.
bool HasControl(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F;
    });
}

} // namespace

SMailConfigValues ReadMailConfig() {
    SMailConfigValues v;
    v.strServer = Text("MS");
    v.strSender = Text("UI");
    const int port = GetRegIntValue(REG_APPLICATION, "MailPort", nullptr);
    // Anything outside 1 to 65535 falls back to 587: a stored 0 or 70000 gives 587, a stored 25
    // stays.
    v.nPort = port > 0 && port <= 65535 ? port : 587;
    const int tls = GetRegIntValue(REG_APPLICATION, "MailTls", nullptr);
    v.nTls = tls >= 0 && tls <= 2 ? tls : 1;
    const std::string login = Text("MailLogin");
    // Base64 text decodes to fewer bytes than it has characters: 8 characters give at most 6, and
    // the buffer has 9. The zero fill ends the text for strnlen. If decoding fails, the login
    // stays empty.
    std::vector<unsigned char> buf(login.size() + 1, 0);
    if (DecodeBase64(login.c_str(), buf.data(), buf.size()))
        v.strLogin.assign(reinterpret_cast<const char*>(buf.data()),
                          strnlen(reinterpret_cast<const char*>(buf.data()), buf.size()));
    v.bPasswordStored = !Text("MailPwd").empty();
    return v;
}

// Returns the string id of the first problem found, or 0.
int CheckMailConfig(const SMailConfigValues& values, const std::optional<std::string>& newPassword) {
    if (values.nPort < 1 || values.nPort > 65535)
        return IDS_PORT_RANGE;
    if (HasControl(values.strServer) || HasControl(values.strSender) || HasControl(values.strLogin) ||
        (newPassword && HasControl(*newPassword)))
        return IDS_CONTROL_CHARACTERS;
    // The mail sender refuses a login without a password and the reverse.
    const bool hasPassword = newPassword ? !newPassword->empty() : values.bPasswordStored;
    // True for both mismatches: no login but a password (true == true), and a login without a
    // password (false == false).
    if (values.strLogin.empty() == hasPassword)
        return IDS_LOGIN_NEEDS_PASSWORD;
    return 0;
}

// Joining with &= instead of && attempts each write even after one has failed; a single 0 still
// makes the result 0.
int StoreMailConfig(const SMailConfigValues& values, const std::optional<std::string>& newPassword) {
    int ok = SetRegTextValue(REG_APPLICATION, "MS", nullptr, values.strServer);
    ok &= SetRegIntValue(REG_APPLICATION, "MailPort", nullptr, values.nPort);
    ok &= SetRegIntValue(REG_APPLICATION, "MailTls", nullptr, std::clamp(values.nTls, 0, 2));
    ok &= SetRegTextValue(REG_APPLICATION, "UI", nullptr, values.strSender);
    ok &= SetRegTextValue(REG_APPLICATION, "MailLogin", nullptr, EncodeBase64(values.strLogin));
    if (newPassword) {
        std::string coded = EncodeBase64(*newPassword);
        ok &= SetRegTextValue(REG_APPLICATION, "MailPwd", nullptr, coded);
        std::fill(coded.begin(), coded.end(), '\0');
    }
    return ok;
}

// Returns the coded text as stored, ready for RestoreStoredMailPassword, which writes it back
// without coding it again.
std::string ReadStoredMailPassword() {
    return Text("MailPwd");
}

int RestoreStoredMailPassword(const std::string& coded) {
    return SetRegTextValue(REG_APPLICATION, "MailPwd", nullptr, coded);
}

// The two named curl codes must be tested before the general range above MAIL_CURL_BASE, which
// would swallow them. There the base is subtracted, so base + 7 shows 7; a server reply such as
// 550 is shown unchanged.
std::string MailResultText(int result) {
    if (result == MAIL_SENT)
        return Str(IDS_SENT);
    if (result == MAIL_NO_SERVER)
        return Str(IDS_NO_SERVER);
    if (result == MAIL_BAD_REQUEST)
        return Str(IDS_BAD_REQUEST);
    if (result == MAIL_TIMEOUT)
        return Str(IDS_TIMEOUT);
    if (result >= 400 && result < 600)
        return FormatText(Str(IDS_REFUSED).c_str(), result);
    if (result == MAIL_CURL_BASE + kCurlUseSslFailed)
        return Str(IDS_PLAIN_NOT_LOCAL);
    if (result == MAIL_CURL_BASE + kCurlPeerFailedVerification)
        return Str(IDS_UNTRUSTED);
    if (result > MAIL_CURL_BASE)
        return FormatText(Str(IDS_CONNECTION).c_str(), result - MAIL_CURL_BASE);
    return FormatText(Str(IDS_OTHER).c_str(), result);
}

std::string TestMailSubject() {
    return Str(IDS_TEST_SUBJECT);
}

std::string TestMailBody() {
    return Str(IDS_TEST_BODY);
}

// Only a plain file name is accepted: "setup" with "/opt/app" gives "/opt/app/SMS/setup", while
// "../setup" gives an empty string, which the caller treats as not found.
std::string MailSetupToolPath(const std::string& name, const std::string& programFolder) {
    if (name.empty() || name.front() == '.' || name.front() == '-' || HasControl(name) ||
        name.find_first_of("/\\") != std::string::npos)
        return {};
    std::string folder = programFolder;
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return folder + "SMS/" + name;
}
