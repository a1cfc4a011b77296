#pragma once
// A simulated GSM modem on a pseudo-terminal: it answers AT commands the way modems do (echo on
// and off, identity answers, the registration answer in the layouts modems use, signal and
// battery, reading and deleting stored SMS in PDU form, the SMS dialogue with its "> " prompt)
// and lets a test push unsolicited lines (+CMTI, +CLIP, RING) at any time, put a RING between a
// command and its answer, refuse SMS, withhold the prompt, or fall silent.
//
// Counters of the bytes each side sent let a test wait until both sides have taken everything
// (Quiet), instead of sleeping.

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "PtyDevice.h"

class CSimModem {
public:
    CSimModem();
    ~CSimModem() = default;

    const std::string& SlavePath() const { return m_device.SlavePath(); }

    // --- what the modem is ---
    void SetImei(std::string imei);
    void SetIdentity(std::string manufacturer, std::string model, std::string revision, std::string imsi);
    // Registration layout of the answer to "at+creg?": 0 "+CREG: 2,1, AAAA, CCCC", 1 the
    // unsolicited form "+CREG: 1,\"AAAA\",\"CCCC\"", 2 the same with a blank, 3 the usual
    // "+CREG: 2,1,\"AAAA\",\"CCCC\"".
    void SetRegistration(int layout, std::string area, std::string cell);
    void SetSignal(int signal);
    void SetBattery(int charge);
    void StoreSms(int index, std::string pdu);
    bool HasSms(int index) const;

    // --- behaviour ---
    void SetSilent(bool silent);           // answers nothing (a modem that stopped)
    void SetSmsAnswer(std::string answer); // after the PDU: "+CMGS: 17" (default) or an error
    void SetPrompt(bool prompt);           // whether "at+cmgs" gets its prompt
    // The answer to the next command that starts with prefix is preceded by this text.
    void InjectBeforeAnswer(std::string commandPrefix, std::string text);
    // Called with every command received (without CR), on the device's thread.
    void OnCommand(std::function<void(const std::string&)> callback);

    // Pushes bytes to the host now (unsolicited lines).
    void Push(const std::string& bytes);

    // --- what the host did ---
    std::vector<std::string> Commands() const; // every command, in order, without CR
    std::vector<std::string> Pdus() const;     // PDUs received in SMS dialogues
    void ClearLog();
    bool Echo() const { return m_echo; }

    // Bytes the modem sent, and bytes it received.
    std::size_t SentBytes() const { return m_sent.load(); }
    std::size_t ReceivedBytes() const { return m_received.load(); }

private:
    std::string Respond(std::string_view pending, std::size_t& consumed);
    std::string Answer(const std::string& command);

    mutable std::mutex m_lock;
    std::string m_imei = "351234027654321";
    std::string m_manufacturer = "SIMTEC", m_model = "SM-1", m_revision = "R01.23.45", m_imsi = "262011234567890";
    int m_layout = 3;
    std::string m_area = "1A2B", m_cell = "01C3";
    int m_signal = 21, m_battery = 80;
    std::map<int, std::string> m_sms;
    bool m_silent = false;
    std::string m_smsAnswer = "+CMGS: 17";
    bool m_prompt = true;
    std::string m_injectPrefix, m_injectText;
    std::function<void(const std::string&)> m_onCommand;
    std::vector<std::string> m_commands;
    std::vector<std::string> m_pdus;
    std::atomic<bool> m_echo{true};
    bool m_inSms = false;
    std::atomic<std::size_t> m_sent{0};
    std::atomic<std::size_t> m_received{0};
    CPtyDevice m_device; // last: its thread stops before the members above go
};
