#pragma once
// The owner of the device threads. Every thread a device, port, adapter or search starts is kept
// here under the name of the group that started it, until a join of that group (or of all) ends
// it: the group's threads are asked to stop through their stop tokens (the global stop flag, set
// before a shut-down, still ends the bodies that watch it), then joined. A thread that has not
// ended when the owner's limit runs out is reported and still joined: no thread is ever
// detached, so none outlives the objects it uses.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

class CThreadOwner {
public:
    // Receives one line for every thread that did not end within the limit.
    using LateReport = std::function<void(const std::string& line)>;

    explicit CThreadOwner(std::chrono::milliseconds limit = std::chrono::seconds(10), LateReport report = {});
    ~CThreadOwner(); // joins every thread still kept
    CThreadOwner(const CThreadOwner&) = delete;
    CThreadOwner& operator=(const CThreadOwner&) = delete;

    // Starts body on a new thread of the group; body takes the thread's std::stop_token or
    // nothing. A thread the system cannot create throws std::system_error and leaves nothing
    // kept.
    template <class F> void Start(const std::string& group, F body) {
        if constexpr (std::is_invocable_v<F&, std::stop_token>)
            Launch(group, std::function<void(std::stop_token)>(std::move(body)));
        else
            Launch(group, [body = std::move(body)](std::stop_token) mutable { body(); });
    }

    // Joins the threads of the group that ended already; never waits for one that runs. Code
    // that starts threads again and again reaps before each start, so ended ones do not pile up.
    void Reap(const std::string& group);
    // Asks the group's threads to stop and joins them; the number joined. A thread never joins
    // itself: one that asks for its own group stays kept for a later join.
    int Join(const std::string& group);
    // Join for every group.
    int JoinAll();
    // The threads kept in the group, those that ended but were not joined yet included.
    int Count(const std::string& group) const;
    // The threads of the group still running.
    int Running(const std::string& group) const;
    // Where late threads are reported and how long a join waits before it reports one.
    void SetLateReport(LateReport report, std::chrono::milliseconds limit = std::chrono::seconds(10));
    // For tests: the starts of the groups for which refuse says true fail as a start the system
    // refuses (std::system_error, EAGAIN). Called under the owner's lock: it must not call the
    // owner. Empty: nothing refused.
    using StartRefusal = std::function<bool(const std::string& group)>;
    void SetStartRefusal(StartRefusal refuse);

private:
    struct SEntry {
        std::string group;
        std::jthread thread;
        bool done = false; // the body returned (guarded by m_lock)
    };

    void Launch(const std::string& group, std::function<void(std::stop_token)> body);
    // Takes the entries of a group (all when null) out of the kept ones, those still running
    // too unless onlyDone; never the calling thread's own.
    std::list<SEntry> Take(const std::string* group, bool onlyDone);
    int JoinTaken(std::list<SEntry> taken);

    mutable std::mutex m_lock;
    std::condition_variable m_ended;
    std::list<SEntry> m_threads; // a list: an entry stays where it is while its thread runs
    std::chrono::milliseconds m_limit;
    LateReport m_report;
    StartRefusal m_refuse;
};

// The program's owner of the device threads.
CThreadOwner& DeviceThreads();
