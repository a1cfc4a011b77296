// The mail sender against a local SMTP peer (python3-aiosmtpd: STARTTLS with the certificate in
// tests/fixtures/mail, AUTH required).

#include "phone/MailSender.h"
#include "core/foundation/Clock.h"
#include "core/log/DebugOut.h"
#include "core/settings/Registry.h"
#include "core/settings/SettingsStore.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

// Declared outside the unnamed namespace: inside it, the name would mean a separate variable and
// not the C library's environment.
extern char** environ;

namespace {

const std::string kSource = TLN_SOURCE_DIR;
// Contains a quote, a space and shell syntax, so it reaches the peer unchanged only if nothing on
// the way interprets it. Its first word is what RefusalsAndFailures looks for in traces and
// command lines.
constexpr const char* kPassword = "Geheim\"42 $(id)";

// Reads through the stream and not by file size, because files under /proc report a size of 0. A
// file that cannot be opened gives an empty string.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs the real sender against a child process on this machine. The peer writes each accepted mail
// into m_dir as numbered files, which the tests read back through Received.
class MailSenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetSettingsStore(CreateMemorySettingsStore());
        // The process id keeps test programs running at the same time apart, and the removal
        // clears what an earlier process with the same id may have left.
        m_dir = std::filesystem::temp_directory_path() / ("tln_mail_" + std::to_string(getpid()));
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir);
        StartPeer(false);
        // A failed ASSERT in StartPeer only leaves StartPeer, so SetUp has to check for it;
        // otherwise it would go on with port 0.
        if (HasFatalFailure())
            return;

        SetRegTextValue(REG_APPLICATION, "MS", nullptr, "localhost");
        SetRegTextValue(REG_APPLICATION, "UI", nullptr, "anlage@example.org");
        SetRegIntValue(REG_APPLICATION, "MailPort", nullptr, m_port);
        SetRegTextValue(REG_APPLICATION, "MailLogin", nullptr, "bWVzc3dhcnQ="); // "messwart"
        SetRegTextValue(REG_APPLICATION, "MailPwd", nullptr, Base64Of(kPassword));
        // The sender is given the same certificate the peer is started with, so its check of the
        // peer can succeed without the system's own certificates.
        SetRegTextValue(REG_APPLICATION, "MailCAFile", nullptr, m_cert);
        SetDebugSink([this](const std::string& t) {
            std::lock_guard lock(m_lock);
            m_traces += t;
        });
        // Records the pauses instead of sleeping, so the spacing between mails can be checked
        // without waiting for it.
        SetMailSleeper([this](int ms) { m_sleeps.push_back(ms); });
    }
    // The sleeper and the sink refer to this object, so they are removed before it goes. The
    // timeout is reset for the next test, and the peer is stopped before the directory it writes
    // to is deleted.
    void TearDown() override {
        SetMailSleeper(nullptr);
        SetMailTimeoutMs(0);
        SetDebugSink(nullptr);
        StopPeer();
        std::filesystem::remove_all(m_dir);
    }
    // Starts the SMTP peer (STARTTLS, or TLS from the first byte) and notes its port.
    void StartPeer(bool implicitTls) {
        // The child's standard output becomes this pipe, and the first line the peer prints is its
        // port number.
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        const std::string script = kSource + "/tests/remote/smtp_peer.py";
        const std::string key = kSource + "/tests/fixtures/mail/server.key";
        const std::string dir = m_dir.string();
        std::vector<std::string> args = {"/usr/bin/python3", script, dir, m_cert, key, "messwart"};
        if (implicitTls)
            args.emplace_back("implicit");
        // These pointers lead into the strings of args, so args must be complete, with the
        // optional last entry, before they are collected, and must not change until the spawn. The
        // null pointer marks the end of the list.
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // The peer learns the password from its environment, so no command line holds it.
        std::vector<std::string> env = {std::string("SMTP_PEER_PASSWORD=") + kPassword};
        for (char** e = environ; *e; ++e)
            env.emplace_back(*e);
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        // posix_spawn returns the error number itself, so 0 is success.
        ASSERT_EQ(posix_spawn(&m_pid, argv[0], &fa, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&fa);
        // The parent must close its own copy of the write end. Otherwise a peer that dies before
        // printing would never bring an end of file, and the read loop below would wait forever.
        close(out[1]);
        std::string line;
        char c;
        // Blocks until the peer has printed a whole line, so no mail is tried before the port is
        // known. If the output ends early, the line stays empty and the next check reports it.
        while (read(out[0], &c, 1) == 1 && c != '\n')
            line += c;
        close(out[0]);
        ASSERT_FALSE(line.empty()) << "the SMTP peer did not start";
        m_port = std::stoi(line);
    }
    // May be called again after the peer is gone, since m_pid is then 0; a test can stop the peer
    // itself and leave TearDown nothing to do. Waiting for the child keeps it from staying behind
    // as a zombie.
    void StopPeer() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            int status = 0;
            waitpid(m_pid, &status, 0);
        }
        m_pid = 0;
    }
    // Turns every three bytes into four characters of six bits each. The eight bytes of "messwart"
    // make groups of 3, 3 and 2; the last one, "rt", becomes "cnQ=", with "=" for the absent third
    // byte.
    static std::string Base64Of(const std::string& s) {
        static constexpr char k[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string out;
        for (std::size_t i = 0; i < s.size(); i += 3) {
            // The cast keeps bytes above 127, as in UTF-8 text, from being sign-extended. The
            // group thus stays below 2^24, and the unmasked index g >> 18 stays below 64.
            std::uint32_t g = static_cast<unsigned char>(s[i]) << 16;
            if (i + 1 < s.size())
                g |= static_cast<unsigned char>(s[i + 1]) << 8;
            if (i + 2 < s.size())
                g |= static_cast<unsigned char>(s[i + 2]);
            out += k[g >> 18];
            out += k[(g >> 12) & 63];
            out += i + 1 < s.size() ? k[(g >> 6) & 63] : '=';
            out += i + 2 < s.size() ? k[g & 63] : '=';
        }
        return out;
    }
    // Mails are numbered from 0 with three digits, so the subject of the second one is in
    // "001.subject". A mail that never arrived reads as empty text.
    std::string Received(int n, const char* part) {
        char name[32];
        std::snprintf(name, sizeof name, "%03d.%s", n, part);
        return ReadFile((m_dir / name).string());
    }

    const std::string m_cert = kSource + "/tests/fixtures/mail/server.crt";
    std::filesystem::path m_dir;
    pid_t m_pid = 0;
    int m_port = 0;
    std::mutex m_lock;
    std::string m_traces;
    std::vector<int> m_sleeps;
};

TEST_F(MailSenderTest, MailsArriveWholeAndInOrder) {
    CManualClock clock(1700000000);
    CProgramClockScope scope(clock);
    const std::string report = (m_dir / "crash-report.txt").string();
    // The temporary stream closes at the end of the statement, so the report is completely on disk
    // before the mail attaches it.
    std::ofstream(report) << "Absturz bei 0x1234\n";
    // The body has quotes, a non-ASCII character and a line with a single dot. SMTP ends a message
    // at such a line, so it arrives whole only if the dot is escaped on the way.
    const std::string body = "Wert \"zu hoch\": 23,5 °C\n.\nEnde";
    ASSERT_EQ(SendMailWithAttachment(body, "Störung Kessel", "wart@example.org", report), MAIL_SENT);
    // Forgets any pause of the first mail, so that the check at the end sees only the second
    // one's.
    m_sleeps.clear();
    ASSERT_EQ(SendMailViaBlat("zweite", "Zwei", "wart@example.org"), MAIL_SENT);
    EXPECT_EQ(Received(0, "subject"), "Störung Kessel");
    std::string got = Received(0, "body");
    std::erase(got, '\r'); // lines travel with CRLF
    EXPECT_EQ(got, body);
    EXPECT_EQ(Received(0, "attachment"), "Absturz bei 0x1234\n");
    const std::string headers = Received(0, "headers");
    // The last entry includes its line end, so a further recipient on that line would fail the
    // test.
    for (const char* h : {"From: anlage@example.org", "To: wart@example.org", "Date: ", "Message-ID: <",
                          "X-Envelope-To: wart@example.org\n"})
        EXPECT_NE(headers.find(h), std::string::npos) << h << "\n" << headers;
    EXPECT_EQ(Received(1, "subject"), "Zwei");
    // The clock stood still, so the second mail waited the whole spacing.
    EXPECT_EQ(m_sleeps, std::vector<int>{500});
}

// "MailTls" 2 speaks TLS from the first byte: it reaches a peer that does so, and neither mode
// falls back to the other one's handshake.
TEST_F(MailSenderTest, TlsFromTheStartNeedsAPeerThatSpeaksIt) {
    SetRegIntValue(REG_APPLICATION, "MailTls", nullptr, 2);
    EXPECT_NE(SendMailViaBlat("b", "s", "wart@example.org"), MAIL_SENT); // the peer waits for STARTTLS
    StopPeer();
    StartPeer(true);
    // The new peer listens on a port of its own, so the setting has to follow it.
    SetRegIntValue(REG_APPLICATION, "MailPort", nullptr, m_port);
    EXPECT_EQ(SendMailViaBlat("Über TLS", "Implizit", "wart@example.org"), MAIL_SENT);
    EXPECT_EQ(Received(0, "subject"), "Implizit");
    EXPECT_EQ(Received(0, "body"), "Über TLS");
    SetRegIntValue(REG_APPLICATION, "MailTls", nullptr, 1);
    SetMailTimeoutMs(1000); // the peer waits for a handshake that never comes
    EXPECT_EQ(SendMailViaBlat("b", "s", "wart@example.org"), MAIL_TIMEOUT); // STARTTLS to a TLS port
    SetMailTimeoutMs(0);
    SetRegIntValue(REG_APPLICATION, "MailTls", nullptr, 2);
    SetRegTextValue(REG_APPLICATION, "MailPwd", nullptr, Base64Of("falsch"));
    // 535 is the SMTP reply for a failed login, handed through as the result; the login is thus
    // checked on a connection encrypted from the start as well.
    EXPECT_EQ(SendMailViaBlat("b", "s", "wart@example.org"), 535);
}

// The steps share one set of settings and build on each other. Each value broken for a step is put
// right before a later one that needs it, so that a refusal has only the cause under test.
TEST_F(MailSenderTest, RefusalsAndFailures) {
    SetRegTextValue(REG_APPLICATION, "MailPwd", nullptr, Base64Of("falsch"));
    EXPECT_EQ(SendMailViaBlat("b", "s", "wart@example.org"), 535);
    SetRegTextValue(REG_APPLICATION, "MailPwd", nullptr, "");
    EXPECT_EQ(SendMailViaBlat("b", "s", "wart@example.org"), MAIL_BAD_REQUEST); // login without password
    SetRegTextValue(REG_APPLICATION, "MailPwd", nullptr, Base64Of(kPassword));
    // A line break in the subject would begin a new header line, here one with another recipient,
    // so the request is refused as malformed.
    EXPECT_EQ(SendMailViaBlat("b", "s\r\nBcc: x@y.de", "wart@example.org"), MAIL_BAD_REQUEST);
    EXPECT_EQ(SendMailViaBlat("b", "s", ""), MAIL_BAD_REQUEST);
    SetRegIntValue(REG_APPLICATION, "MailTls", nullptr, 0); // plain text only to loopback
    SetRegTextValue(REG_APPLICATION, "MS", nullptr, "mail.example.org");
    EXPECT_NE(SendMailViaBlat("b", "s", "wart@example.org"), MAIL_SENT);
    SetRegTextValue(REG_APPLICATION, "MS", nullptr, "");
    EXPECT_EQ(SendMailViaBlat("b", "s", "wart@example.org"), MAIL_NO_SERVER);
    SetRegIntValue(REG_APPLICATION, "MailTls", nullptr, 1);
    // A server that takes the connection and never answers.
    const int silent = socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address leaves the port at 0, which lets the system pick a free one; getsockname
    // then tells which.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // Listening is enough: the system completes incoming connections without accept, so the sender
    // connects and then waits in vain for the greeting until its 300 ms are over.
    ASSERT_EQ(listen(silent, 4), 0);
    socklen_t len = sizeof a;
    getsockname(silent, reinterpret_cast<sockaddr*>(&a), &len);
    SetRegTextValue(REG_APPLICATION, "MS", nullptr, "127.0.0.1");
    SetRegIntValue(REG_APPLICATION, "MailPort", nullptr, ntohs(a.sin_port));
    SetMailTimeoutMs(300);
    EXPECT_EQ(SendMailViaBlat("b", "s", "wart@example.org"), MAIL_TIMEOUT);
    close(silent);
    // The password is in no trace and on no command line.
    std::lock_guard lock(m_lock);
    EXPECT_EQ(m_traces.find("Geheim"), std::string::npos) << m_traces;
    // Goes through all of /proc while the peer is still running, so its command line is searched
    // too. Entries that are not processes, or have just ended, read as empty, and the search runs
    // on past the zero bytes between arguments.
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        const std::string cmdline = ReadFile((e.path() / "cmdline").string());
        EXPECT_EQ(cmdline.find("Geheim"), std::string::npos) << e.path();
    }
}

} // namespace
