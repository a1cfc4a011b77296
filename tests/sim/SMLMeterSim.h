#pragma once
// An SML meter that sends its file only when asked, on a pseudo-terminal: each request file it
// receives (up to its end escape 1B 1B 1B 1B 1A, the fill count and the two CRC bytes) is
// answered with the next file of its list; once the list is used up it repeats the last one ("" sends
// nothing).
//
// While it lives it holds the port layer's read hook: a read of its port first waits until the
// meter has taken and answered everything the host sent, so the answer is there when the host
// looks, however slowly the machine runs. Make it while no port operation runs.

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "PtyDevice.h"

class CSMLMeterSim {
public:
    CSMLMeterSim(CPtyDevice& device, int port, std::vector<std::string> files);
    ~CSMLMeterSim();
    CSMLMeterSim(const CSMLMeterSim&) = delete;
    CSMLMeterSim& operator=(const CSMLMeterSim&) = delete;

    // Requests answered so far.
    int Requests() const { return m_requests.load(); }
    // The last request as it came.
    std::string LastRequest() const;

private:
    std::string Answer(std::string_view pending, std::size_t& consumed);

    CPtyDevice& m_device;
    int m_port;
    std::vector<std::string> m_files;
    std::atomic<int> m_requests{0};
    mutable std::mutex m_lock;
    std::string m_lastRequest;
};
