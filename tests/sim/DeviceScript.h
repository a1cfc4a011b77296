#pragma once
// The behaviour of a simulated device, shared by the pseudo-terminal and TCP simulators: it
// collects what the host sent and answers by rules. A rule fires when the bytes received since
// the last rule fired contain its request; its reply goes back to the host at once. A responder
// function can take the place of the rules for devices with state.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class CDeviceScript {
public:
    // Answers request with reply (every time it is seen).
    void OnRequest(std::string request, std::string reply);
    // Called with all bytes received since the last answer; returns the bytes to send (may be
    // empty) and how many of the received bytes it consumed (0: keep them for later).
    using Responder = std::function<std::string(std::string_view pending, std::size_t& consumed)>;
    void SetResponder(Responder responder);

    // Everything the host sent so far.
    std::string Received() const;
    void ClearReceived();
    // Waits until the host has sent text containing what; false on time-out.
    bool WaitReceived(std::string_view what, std::chrono::milliseconds timeout) const;

    // For the transports: records bytes from the host and returns the answer to send.
    std::string Feed(std::string_view bytes);

private:
    struct SRule {
        std::string request;
        std::string reply;
    };
    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    std::vector<SRule> m_rules;
    Responder m_responder;
    std::string m_received;
    std::string m_pending; // received since the last answer
};
