/*
 * Turns the bytes a host writes into commands or SMS texts and builds the modem's replies. Respond
 * gets the pending bytes, cuts them at a CR, or at Ctrl-Z or ESC inside an SMS, and hands each
 * command to Answer, which picks the text from the current settings. m_inSms links the two: Answer
 * sets it along with the prompt, and Respond clears it when the text ends. Respond runs on the
 * device's thread while a test uses the setters, so both sides take m_lock, which is not
 * recursive.
 */
#include "SimModem.h"

#include <cctype>

namespace {

std::string Lower(std::string s) {
    // Bytes from 0x80 up are negative where char is signed, and std::tolower is undefined for
    // those, hence the cast.
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// compare clips its range to the end of s, so a text shorter than the prefix counts as different.
// An empty prefix matches every text.
bool Starts(const std::string& s, std::string_view prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

CSimModem::CSimModem() {
    m_device.Script().SetResponder(
        [this](std::string_view pending, std::size_t& consumed) { return Respond(pending, consumed); });
}

void CSimModem::SetImei(std::string imei) {
    std::lock_guard lock(m_lock);
    m_imei = std::move(imei);
}

void CSimModem::SetIdentity(std::string manufacturer, std::string model, std::string revision, std::string imsi) {
    std::lock_guard lock(m_lock);
    m_manufacturer = std::move(manufacturer);
    m_model = std::move(model);
    m_revision = std::move(revision);
    m_imsi = std::move(imsi);
}

void CSimModem::SetRegistration(int layout, std::string area, std::string cell) {
    std::lock_guard lock(m_lock);
    m_layout = layout;
    m_area = std::move(area);
    m_cell = std::move(cell);
}

void CSimModem::SetSignal(int signal) {
    std::lock_guard lock(m_lock);
    m_signal = signal;
}

void CSimModem::SetBattery(int charge) {
    std::lock_guard lock(m_lock);
    m_battery = charge;
}

void CSimModem::StoreSms(int index, std::string pdu) {
    std::lock_guard lock(m_lock);
    m_sms[index] = std::move(pdu);
}

bool CSimModem::HasSms(int index) const {
    std::lock_guard lock(m_lock);
    return m_sms.contains(index);
}

void CSimModem::SetSilent(bool silent) {
    std::lock_guard lock(m_lock);
    m_silent = silent;
}

void CSimModem::SetSmsAnswer(std::string answer) {
    std::lock_guard lock(m_lock);
    m_smsAnswer = std::move(answer);
}

void CSimModem::SetPrompt(bool prompt) {
    std::lock_guard lock(m_lock);
    m_prompt = prompt;
}

// The prefix has to be in lower case, because Answer compares it with the lower-cased command. One
// injection is held at a time: a second call before the first has fired replaces it.
void CSimModem::InjectBeforeAnswer(std::string commandPrefix, std::string text) {
    std::lock_guard lock(m_lock);
    m_injectPrefix = std::move(commandPrefix);
    m_injectText = std::move(text);
}

void CSimModem::OnCommand(std::function<void(const std::string&)> callback) {
    std::lock_guard lock(m_lock);
    m_onCommand = std::move(callback);
}

void CSimModem::Push(const std::string& bytes) {
    // Counted before sending, so a host that already holds the bytes cannot be ahead of SentBytes.
    m_sent += bytes.size();
    m_device.Send(bytes);
}

std::vector<std::string> CSimModem::Commands() const {
    std::lock_guard lock(m_lock);
    return m_commands;
}

std::vector<std::string> CSimModem::Pdus() const {
    std::lock_guard lock(m_lock);
    return m_pdus;
}

void CSimModem::ClearLog() {
    std::lock_guard lock(m_lock);
    m_commands.clear();
    m_pdus.clear();
}

std::string CSimModem::Respond(std::string_view pending, std::size_t& consumed) {
    std::string reply;
    consumed = 0;
    while (consumed < pending.size()) {
        std::string_view rest = pending.substr(consumed);
        // Read afresh in each round, since one batch can hold a command and its text. With the
        // prompt on, "at+cmgs=20\r0011\x1A" takes 11 bytes in the first round and sets m_inSms;
        // the second takes "0011" as the PDU, and consumed ends at 16.
        bool inSms;
        {
            std::lock_guard lock(m_lock);
            inSms = m_inSms;
        }
        if (inSms) {
            const std::size_t end = rest.find_first_of("\x1A\x1B");
            if (end == std::string_view::npos)
                break;
            const std::string pdu(rest.substr(0, end));
            const bool sent = rest[end] == '\x1A';
            consumed += end + 1;
            std::lock_guard lock(m_lock);
            m_inSms = false;
            if (sent) {
                m_pdus.push_back(pdu);
                // A "+CMGS" answer is followed by OK, while an error text stands alone. A silent
                // modem has still logged the PDU.
                if (!m_silent)
                    reply += "\r\n" + m_smsAnswer + "\r\n" + (Starts(m_smsAnswer, "+CMGS") ? "\r\nOK\r\n" : "");
            }
            continue;
        }
        if (rest.front() == '\x1B') { // leaving a text entry that never began
            ++consumed;
            continue;
        }
        const std::size_t cr = rest.find('\r');
        if (cr == std::string_view::npos)
            break;
        const std::string command(rest.substr(0, cr));
        consumed += cr + 1;
        // Copied under the lock but called without it, so the callback can use the setters without
        // blocking itself. It runs before Answer, so a setting it changes already applies to this
        // command.
        std::function<void(const std::string&)> callback;
        {
            std::lock_guard lock(m_lock);
            m_commands.push_back(command);
            callback = m_onCommand;
        }
        if (callback)
            callback(command);
        reply += Answer(command);
    }
    // The reply is counted before the bytes it answers: a test that waits until the modem took
    // every byte and the driver got every reply byte must never see the one without the other.
    m_sent += reply.size();
    m_received += consumed;
    return reply;
}

std::string CSimModem::Answer(const std::string& command) {
    std::lock_guard lock(m_lock);
    // Silence drops the echo too, and at+cmgs then leaves m_inSms unset.
    if (m_silent)
        return {};
    const std::string c = Lower(command);
    std::string out = m_echo ? command + "\r" : "";
    if (!m_injectPrefix.empty() && Starts(c, m_injectPrefix)) {
        out += m_injectText;
        m_injectPrefix.clear();
    }
    auto line = [&](const std::string& text) { out += "\r\n" + text + "\r\n"; };
    const std::string ok = "\r\nOK\r\n";
    if (c == "atz" || c == "ate1") {
        m_echo = true;
    } else if (c == "ate0") {
        m_echo = false;
        out = command + "\r"; // the echo of ate0 itself still comes
    } else if (c == "at+cgmi") {
        line(m_manufacturer);
    } else if (c == "at+cgmm") {
        line(m_model);
    } else if (c == "at+cgmr") {
        line(m_revision);
    } else if (c == "at+cgsn") {
        line(m_imei);
    } else if (c == "at+cimi") {
        line(m_imsi);
    } else if (c == "at+csq") {
        line("+CSQ: " + std::to_string(m_signal) + ",0");
    } else if (c == "at+cbc") {
        line("+CBC: 0," + std::to_string(m_battery));
    } else if (c == "at+creg?") {
        static const char* const kLayouts[] = {"+CREG: 2,1, %A, %C", "+CREG: 1,\"%A\",\"%C\"",
                                               "+CREG: 1, \"%A\",\"%C\"", "+CREG: 2,1,\"%A\",\"%C\""};
        // The mask keeps the index within the four layouts: 5 picks layout 1.
        std::string text = kLayouts[m_layout & 3];
        text.replace(text.find("%A"), 2, m_area);
        text.replace(text.find("%C"), 2, m_cell);
        line(text);
    } else if (c == "at+cops?") {
        line("+COPS: 0,0,\"Tarvel Net\"");
    } else if (Starts(c, "at+cmgr=")) {
        const int index = std::atoi(c.c_str() + 8);
        const auto it = m_sms.find(index);
        if (it == m_sms.end()) {
            return out + "\r\n+CMS ERROR: 321\r\n";
        }
        // Two hex digits make one byte, so a stored PDU of 60 digits is announced as 60 / 2 - 8 =
        // 22.
        line("+CMGR: 0,," + std::to_string(it->second.size() / 2 - 8));
        out += it->second + "\r\n";
    } else if (Starts(c, "at+cmgd=")) {
        m_sms.erase(std::atoi(c.c_str() + 8));
    } else if (Starts(c, "at+cmgs=")) {
        // Without the prompt m_inSms stays false, so Respond goes on reading the host's next bytes
        // as commands.
        if (!m_prompt)
            return out;
        m_inSms = true;
        return out + "\r\n> ";
    }
    // Commands that no branch knows also end here and get a plain OK.
    return out + ok;
}
