#pragma once
// The mail sender: one SMTP mail at a time over libcurl (STARTTLS by default), with the server,
// sender and login of the application settings. Certificate and host checks are always on; a
// server without TLS is accepted only on the loopback interface. The password goes to libcurl
// only: never on a command line, into a log or a trace.
//
// Settings of the application key: "MS" server, "UI" sender, "MailPort" (587), "MailTls" (1
// STARTTLS required, 2 TLS from the start, 0 none), "MailLogin" and "MailPwd" (Base64),
// "MailCAFile" (certificates to trust instead of the system's).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/codes/StateFlags.h"

// Results of SendMailViaBlat.
enum : int {
    MAIL_SENT = 0,
    MAIL_NO_SERVER = 2,
    MAIL_BAD_REQUEST = 13, // no or a malformed recipient, a bad subject, login without password
    MAIL_TIMEOUT = 258,
    MAIL_CURL_BASE = 1000, // + the CURLcode when no SMTP reply says why
};

// Decodes standard Base64 with '=' padding into out (size bytes, not terminated). 1 on
// success; 0 for a missing input or output, a length not a multiple of 4, a character outside
// the alphabet, misplaced padding or an output too small. An empty input gives 1.
int DecodeBase64(const char* text, unsigned char* out, std::size_t size);
// Encodes bytes as standard Base64 with '=' padding (the form of "MailLogin" and "MailPwd").
std::string EncodeBase64(std::string_view bytes);

// Sends body with subject to one recipient: 0 sent; 2 no server configured; 13 no recipient,
// a recipient, sender or subject with line breaks or control characters, or a login without a
// password or the reverse; 258 when the server did not answer in time; the server's SMTP reply
// code when it refused; 1000 + CURLcode otherwise.
int SendMailViaBlat(const std::string& body, const std::string& subject, const std::string& to);
// The same with a file attached (the crash report).
int SendMailWithAttachment(const std::string& body, const std::string& subject, const std::string& to,
                           const std::string& attachment);

// Tests: the time limit of one mail (ms; 0 restores 20 s) and the wait before the next mail
// (null restores the real sleep).
void SetMailTimeoutMs(int ms);
void SetMailSleeper(std::function<void(int ms)> sleep);
