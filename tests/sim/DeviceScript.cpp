/*
 * Keeps what the host sent twice: m_received as the record that is searched and waited on, and
 * m_pending, from which Feed cuts whatever has been answered. The responder runs with m_lock held,
 * so it must not call back into the script.
 */
#include "DeviceScript.h"

void CDeviceScript::OnRequest(std::string request, std::string reply) {
    std::lock_guard lock(m_lock);
    m_rules.push_back({std::move(request), std::move(reply)});
}

void CDeviceScript::SetResponder(Responder responder) {
    std::lock_guard lock(m_lock);
    m_responder = std::move(responder);
}

std::string CDeviceScript::Received() const {
    std::lock_guard lock(m_lock);
    return m_received;
}

// Drops the pending bytes too, so half a request sent earlier cannot be completed by later bytes.
void CDeviceScript::ClearReceived() {
    std::lock_guard lock(m_lock);
    m_received.clear();
    m_pending.clear();
}

bool CDeviceScript::WaitReceived(std::string_view what, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_lock);
    // The condition is tested before waiting, so text that already arrived returns at once.
    return m_changed.wait_for(lock, timeout, [&] { return m_received.find(what) != std::string::npos; });
}

std::string CDeviceScript::Feed(std::string_view bytes) {
    std::string answer;
    {
        std::lock_guard lock(m_lock);
        m_received.append(bytes);
        m_pending.append(bytes);
        if (m_responder) {
            std::size_t consumed = 0;
            answer = m_responder(m_pending, consumed);
            m_pending.erase(0, std::min(consumed, m_pending.size()));
        } else {
            // Fire rules in the order their requests appear in the pending bytes.
            for (;;) {
                std::size_t best = std::string::npos;
                const SRule* rule = nullptr;
                for (const SRule& r : m_rules) {
                    const std::size_t at = m_pending.find(r.request);
                    // The strict comparison lets the rule added first win when two requests start
                    // at the same place.
                    if (at != std::string::npos && (best == std::string::npos || at < best)) {
                        best = at;
                        rule = &r;
                    }
                }
                if (!rule)
                    break;
                answer += rule->reply;
                m_pending.erase(0, best + rule->request.size());
            }
        }
    }
    m_changed.notify_all();
    return answer;
}
