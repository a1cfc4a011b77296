#pragma once
// The S0 input of the house: an adapter on the modem lines of a USB serial converter, with an
// electricity meter's pulse contact on it.
//
// A pseudo-terminal has no modem lines; the program gets them from a small file this simulator
// shares with the library preloaded into it (tests/sim/ModemLinesFile.h,
// tests/sim/preload/ModemLinesPreload.cpp). The adapter is wired as the search expects an S0
// adapter: CTS follows RTS, DSR and DCD follow DTR. The meter's contact puts DTR on RI while it
// is closed (the positive wiring: DTR feeds, a pulse ends with RI going off).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ServiceUnderTest.h"
#include "sim/ModemLinesFile.h"
#include "sim/PtyDevice.h"
#include "sim/TestSupport.h"

namespace tlnsys {

// The converter identity of the adapter's port: an FTDI chip with a serial number (the search
// takes an S0 adapter only behind one), and the port kind an earlier search stored for it (70, an
// S0 adapter). With the stored kind the probes of other kinds pass the port by, so the search
// reaches the loop tests within the service's search time; they still decide.
inline constexpr SComIdentity kS0Converter{"0403", "6001", "FTS00001", "70"};

class CS0Adapter {
public:
    CS0Adapter();
    ~CS0Adapter();
    CS0Adapter(const CS0Adapter&) = delete;
    CS0Adapter& operator=(const CS0Adapter&) = delete;

    bool IsReady() const { return m_lines != nullptr; }
    const std::string& Path() const { return m_device.SlavePath(); }
    // What the program's environment needs for the lines: LD_PRELOAD (the sanitizer runtime of
    // this process first, when it has one as a library, as that runtime has to come first) and
    // TLN_SIM_MODEM_LINES.
    std::vector<std::string> Environment() const;

    // The program's outputs as it set them last.
    bool Dtr() const;
    bool Rts() const;
    // Waits until the program feeds the contact (DTR on, RTS off) and has not changed its outputs
    // for `steady`: its line tests toggle them every 100 ms, its counting leaves them alone.
    bool WaitFed(std::chrono::milliseconds steady, std::chrono::seconds limit) const;

    // One pulse: the contact closes for kPulseMs and opens.
    void Pulse();
    // One pulse once the contact has been open for `quiet` since the last pulse ended (a meter
    // under a lower load), at once when it has been already.
    void PulseAfterQuiet(std::chrono::milliseconds quiet);
    // A pulse once every period from now on, until StopPulses (which returns after the pulse
    // under way).
    void StartPulses(std::chrono::milliseconds period);
    void StopPulses();
    // The pulses that ended while DTR fed the contact (the ones the program can count).
    int Given() const { return m_given.load(); }

    static constexpr std::chrono::milliseconds kPulseMs{100};

private:
    void SetContact(bool closed);

    tlntest::CTempDir m_dir{"tln-s0"};
    std::string m_linesPath;
    CPtyDevice m_device;
    SModemLinesFile* m_lines = nullptr;
    std::atomic<int> m_given{0};
    std::atomic<std::chrono::steady_clock::time_point> m_lastPulseEnd{};
    std::mutex m_stopLock;
    std::condition_variable_any m_stopWake;
    std::jthread m_pulser; // last: it ends before the lines go
};

// The input's rows on the list page by the end of their chart key: "01" its power in W (pulses an
// hour, as a pulse is a watt hour), "01.1" its energy in kWh (a thousandth of the pulses counted).
std::string S0Row(const std::string& page, const std::string& row);

// Whether the event log holds the search's "S0-Adapter" line of that COM number (the log's lines
// end with CR LF).
bool LogsS0AdapterOn(const std::string& log, int com);

// The pulses of the open window go to the total when the window closes: the meter gives one more
// after a quiet while (a lower load), which closes it. Should the input have taken the last pulse
// late, its window began later than the pulse, and the next quiet pulse closes it. True once the
// energy row shows every pulse given (at most three more pulses); page holds the last list page.
bool PulsesCounted(CServiceHome& home, CS0Adapter& adapter, std::string& page);

} // namespace tlnsys
