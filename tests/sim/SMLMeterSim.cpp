/*
 * Answers requests on the device's thread, while the read hook holds back the host's reading
 * thread until the device is idle. Answer keeps the request under m_lock for LastRequest and picks
 * the file by a running count.
 */
#include "SMLMeterSim.h"

#include <chrono>
#include <thread>

#include "ports/IrdaPort.h"

namespace {

constexpr std::string_view kEndEscape = "\x1B\x1B\x1B\x1B\x1A";
constexpr std::size_t kAfterEndEscape = 3; // fill count and CRC

} // namespace

CSMLMeterSim::CSMLMeterSim(CPtyDevice& device, int port, std::vector<std::string> files)
    : m_device(device), m_port(port), m_files(std::move(files)) {
    m_device.Script().SetResponder(
        [this](std::string_view pending, std::size_t& consumed) { return Answer(pending, consumed); });
    SetPortReadHook([this](int read) {
        if (read != m_port)
            return;
        // Real time, not a test clock: after five seconds the read goes on even if the device is
        // still busy.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!m_device.Idle() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    });
}

CSMLMeterSim::~CSMLMeterSim() {
    SetPortReadHook(nullptr);
    // The device's thread may still be inside Answer: taking the responder back waits for it.
    m_device.Script().SetResponder({});
}

std::string CSMLMeterSim::LastRequest() const {
    std::lock_guard lock(m_lock);
    return m_lastRequest;
}

std::string CSMLMeterSim::Answer(std::string_view pending, std::size_t& consumed) {
    const auto at = pending.find(kEndEscape);
    // An escape at offset 10 needs 18 pending bytes: 10 + 5 + 3.
    if (at == std::string_view::npos || pending.size() < at + kEndEscape.size() + kAfterEndEscape) {
        consumed = 0;
        return {};
    }
    consumed = at + kEndEscape.size() + kAfterEndEscape;
    {
        std::lock_guard lock(m_lock);
        m_lastRequest.assign(pending.substr(0, consumed));
    }
    // The old value is the index, so the first request gets file 0. Requests count even when there
    // are no files.
    const int n = m_requests.fetch_add(1);
    // On an empty list, size() - 1 below would wrap round.
    if (m_files.empty())
        return {};
    return m_files[std::min(static_cast<std::size_t>(n), m_files.size() - 1)];
}
