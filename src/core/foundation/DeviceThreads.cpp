/*
 * Keeps started threads in a list and ends them in two steps: Take moves the chosen entries out
 * under the lock, then JoinTaken asks them to stop, waits for their end marks and joins them. Each
 * thread sets its own mark under the same lock and wakes the waiting joins. Reap, Join and JoinAll
 * differ only in what they let Take choose.
 */
#include "core/foundation/DeviceThreads.h"

#include <cerrno>
#include <system_error>
#include <vector>

CThreadOwner::CThreadOwner(std::chrono::milliseconds limit, LateReport report)
    : m_limit(limit), m_report(std::move(report)) {}

// Joins before the members go, since ending threads still use the lock and the condition variable.
CThreadOwner::~CThreadOwner() {
    JoinAll();
}

void CThreadOwner::Launch(const std::string& group, std::function<void(std::stop_token)> body) {
    std::lock_guard lock(m_lock);
    SEntry& entry = m_threads.emplace_back();
    entry.group = group;
    try {
        if (m_refuse && m_refuse(group)) // a test's stand-in for a creation the system refuses
            throw std::system_error(EAGAIN, std::generic_category(), "thread of " + group + " not started");
        // The thread cannot mark its end before the entry holds it: the mark takes the lock held
        // here.
        entry.thread = std::jthread([this, &entry, body = std::move(body)](std::stop_token stop) {
            body(std::move(stop));
            {
                std::lock_guard ended(m_lock);
                entry.done = true;
            }
            // The thread still touches the owner after its mark is set, so done alone does not
            // replace the join.
            m_ended.notify_all();
        });
    } catch (...) {
        // No thread: an entry left behind would never end, and a join would wait for it.
        m_threads.pop_back();
        throw;
    }
}

std::list<CThreadOwner::SEntry> CThreadOwner::Take(const std::string* group, bool onlyDone) {
    // A thread that joined itself would wait forever, so the caller's own entry is passed over.
    const auto self = std::this_thread::get_id();
    std::list<SEntry> taken;
    std::lock_guard lock(m_lock);
    for (auto it = m_threads.begin(); it != m_threads.end();) {
        const auto next = std::next(it);
        if ((!group || it->group == *group) && (!onlyDone || it->done) && it->thread.get_id() != self)
            taken.splice(taken.end(), m_threads, it); // the node stays where its thread marks its end
        it = next;
    }
    return taken;
}

int CThreadOwner::JoinTaken(std::list<SEntry> taken) {
    // All are asked to stop before any is waited for, so they wind down side by side.
    for (SEntry& entry : taken)
        entry.thread.request_stop();
    std::vector<std::string> late;
    LateReport report;
    std::chrono::milliseconds waited{};
    {
        std::unique_lock lock(m_lock);
        // One deadline serves the whole list: three slow threads under a limit of 10 s are
        // reported after 10 s, not 30.
        const auto limit = std::chrono::steady_clock::now() + m_limit;
        const auto allDone = [&] {
            for (const SEntry& entry : taken)
                if (!entry.done)
                    return false;
            return true;
        };
        // The wait gives up the lock while it sleeps; otherwise no thread could set its mark.
        if (!m_ended.wait_until(lock, limit, allDone)) {
            for (const SEntry& entry : taken)
                if (!entry.done)
                    late.push_back(entry.group);
            // Copied under the lock because SetLateReport may replace it; the calls below run
            // unlocked, so a report may use the owner.
            report = m_report;
            waited = m_limit;
        }
    }
    for (const std::string& group : late)
        if (report)
            report("A " + group + " thread did not end within " + std::to_string(waited.count()) +
                   " ms; waiting for it\n");
    for (SEntry& entry : taken)
        entry.thread.join();
    return static_cast<int>(taken.size());
}

// The entries taken are marked as done, so the wait ends at once and the join covers only a
// thread's last steps.
void CThreadOwner::Reap(const std::string& group) {
    JoinTaken(Take(&group, true));
}

int CThreadOwner::Join(const std::string& group) {
    return JoinTaken(Take(&group, false));
}

int CThreadOwner::JoinAll() {
    return JoinTaken(Take(nullptr, false));
}

// Entries a running join has already taken out are no longer counted.
int CThreadOwner::Count(const std::string& group) const {
    std::lock_guard lock(m_lock);
    int n = 0;
    for (const SEntry& entry : m_threads)
        n += entry.group == group ? 1 : 0;
    return n;
}

int CThreadOwner::Running(const std::string& group) const {
    std::lock_guard lock(m_lock);
    int n = 0;
    for (const SEntry& entry : m_threads)
        n += entry.group == group && !entry.done ? 1 : 0;
    return n;
}

// A join that is already waiting keeps the deadline it worked out before.
void CThreadOwner::SetLateReport(LateReport report, std::chrono::milliseconds limit) {
    std::lock_guard lock(m_lock);
    m_report = std::move(report);
    m_limit = limit;
}

void CThreadOwner::SetStartRefusal(StartRefusal refuse) {
    std::lock_guard lock(m_lock);
    m_refuse = std::move(refuse);
}

CThreadOwner& DeviceThreads() {
    static CThreadOwner owner;
    return owner;
}
