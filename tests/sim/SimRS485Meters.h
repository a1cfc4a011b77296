#pragma once
// RS485 meters that answer the program's own frames, for a CPtyDevice's script:
// - a Modbus meter (slave 1) answering function-04 reads of two registers with a float, most
//   significant byte first, from a register map;
// - a DL/T 645-1997 meter answering reads to the broadcast address by identifier wire bytes,
//   with value bytes given as sent (each BCD pair plus 0x33), an abnormal answer (control 0xC1)
//   for identifiers it is told to refuse, and the 17-byte answer to the time request; every
//   answer after as many wake-up bytes 0xFE as it is told to send (none at first).
// Both ignore bytes that do not start a frame they know. The CRC and the check sum are computed
// here on their own, so the tests compare against an independent reckoning.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "DeviceScript.h"

std::uint16_t SimModbusCrc(const std::string& bytes); // CRC-16/MODBUS as a number (low byte first on the wire)

class CSimModbusOwnMeter {
public:
    CSimModbusOwnMeter() = default;
    // Takes the responder off the script again: the pty's thread may still feed it bytes.
    ~CSimModbusOwnMeter() {
        if (m_pScript)
            m_pScript->SetResponder({});
    }
    CSimModbusOwnMeter(const CSimModbusOwnMeter&) = delete;
    CSimModbusOwnMeter& operator=(const CSimModbusOwnMeter&) = delete;
    // Installs the responder on the script.
    void Attach(CDeviceScript& script);
    void SetRegister(int reg, float value);
    void SetSilent(bool silent);
    // How many reads of the register it answered so far.
    int Answered(int reg);

private:
    CDeviceScript* m_pScript = nullptr; // the script the responder is on
    std::mutex m_lock;
    std::map<int, float> m_registers;
    std::map<int, int> m_answered;
    bool m_bSilent = false;
};

class CSimDLT645Meter {
public:
    CSimDLT645Meter() = default;
    // Takes the responder off the script again: the pty's thread may still feed it bytes.
    ~CSimDLT645Meter() {
        if (m_pScript)
            m_pScript->SetResponder({});
    }
    CSimDLT645Meter(const CSimDLT645Meter&) = delete;
    CSimDLT645Meter& operator=(const CSimDLT645Meter&) = delete;
    void Attach(CDeviceScript& script);
    // Value bytes of an identifier (wire form: each byte already plus 0x33).
    void SetValue(std::uint8_t di0, std::uint8_t di1, std::string valueBytes);
    void Refuse(std::uint8_t di0, std::uint8_t di1); // answers with control 0xC1
    void SetAnswerTime(bool answer);
    void SetWakeUpBytes(int count);

private:
    CDeviceScript* m_pScript = nullptr; // the script the responder is on
    std::mutex m_lock;
    std::map<std::pair<int, int>, std::string> m_values;
    std::map<std::pair<int, int>, bool> m_refused;
    bool m_bTime = true;
    int m_nWakeUp = 0;
};

// A DL/T 645 answer frame (head, data, check sum, 0x16).
std::string SimDLT645Frame(std::uint8_t control, const std::string& data);
