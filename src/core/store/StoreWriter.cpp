#include "core/store/StoreWriter.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <pthread.h>
#include <thread>
#include <unordered_map>
#include <utility>

#include "core/store/DayFiles.h"

namespace {

// The same file reached by two spellings of its path ("a//b", "a/./b") is one file.
std::string PathKey(const std::string& path) {
    std::string key;
    key.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '/' && !key.empty() && key.back() == '/')
            continue; // "//"
        if (path[i] == '.' && !key.empty() && key.back() == '/' && (i + 1 == path.size() || path[i + 1] == '/'))
            continue; // "/./"
        key += path[i];
    }
    return key;
}

class CStoreWriter {
public:
    ~CStoreWriter() { ShutDown(); }

    std::uint64_t Queue(std::function<void()> write, StoreFileList files) {
        std::lock_guard lock(m_mutex);
        StartThread();
        // The thread waits only on an empty queue: a wake-up for every write of an hour change
        // would cost the recording thread more than the hand-over itself.
        const bool bWasEmpty = m_jobs.empty();
        if (files)
            for (const std::string& key : *files)
                ++m_pending[key];
        m_jobs.push_back({std::move(write), std::move(files)});
        if (bWasEmpty)
            m_cvWork.notify_one();
        return ++m_nQueued;
    }

    void QueueBackground(std::function<void()> work) {
        std::lock_guard lock(m_mutex);
        if (m_bStopping)
            return; // the run ends: what is left of it is dropped
        StartThread();
        const bool bWasIdle = m_jobs.empty() && m_background.empty();
        m_background.push_back(std::move(work));
        if (bWasIdle)
            m_cvWork.notify_one();
    }

    std::uint64_t Run() {
        std::lock_guard lock(m_mutex);
        return m_nRun;
    }

    void Wait(std::uint64_t ticket) {
        std::unique_lock lock(m_mutex);
        if (m_nDone >= ticket)
            return;
        ++m_nWaiters;
        m_cvDone.wait(lock, [&] { return m_nDone >= ticket; });
        --m_nWaiters;
    }

    void WaitForFile(const std::string& path) {
        const std::string key = PathKey(path);
        std::unique_lock lock(m_mutex);
        auto pending = [&] { return m_pending.count(key) != 0; };
        if (!pending())
            return;
        ++m_nWaiters;
        m_cvDone.wait(lock, [&] { return !pending(); });
        --m_nWaiters;
    }

    // Until nothing is queued and the thread is idle: background work queued by the work
    // itself is waited for too.
    void Flush() {
        std::unique_lock lock(m_mutex);
        auto idle = [&] { return m_jobs.empty() && m_background.empty() && !m_bBusy; };
        if (idle())
            return;
        ++m_nWaiters;
        m_cvDone.wait(lock, idle);
        --m_nWaiters;
    }

    void Hold(bool bHold) {
        std::lock_guard lock(m_mutex);
        m_bHeld = bHold;
        m_cvWork.notify_one();
    }

    // A child made by fork(): the writes queued so far are the parent's, whose thread and locks
    // the child has none of. The child's writer is a new one whose tickets go on from them, so
    // that a wait for one of the parent's (a store carried over by the fork) does not block.
    void RenewInChild() {
        const std::uint64_t queued = m_nQueued; // no other thread runs in the child
        const std::uint64_t run = m_nRun;
        new (this) CStoreWriter();
        m_nQueued = m_nDone = queued;
        m_nRun = run;
    }

    void ShutDown() {
        std::jthread thread;
        {
            std::lock_guard lock(m_mutex);
            m_bStopping = true;
            m_cvWork.notify_one();
            thread = std::move(m_thread);
        }
        if (thread.joinable())
            thread.join();
        std::lock_guard lock(m_mutex);
        m_background.clear();
        ++m_nRun;
        m_bStopping = false;
    }

private:
    struct SJob {
        std::function<void()> write;
        StoreFileList files;
    };

    void StartThread() {
        if (m_bRunning)
            return;
        if (m_thread.joinable())
            m_thread.join(); // an earlier thread that has ended
        m_bRunning = true;
        m_thread = std::jthread([this] { Writer_ThreadProc(); });
    }

    // Background work runs only while no write waits; at the end of a run it is dropped.
    void RunBackground(std::unique_lock<std::mutex>& lock) {
        std::function<void()> work = std::move(m_background.front());
        m_background.pop_front();
        m_bBusy = true;
        lock.unlock();
        try {
            work();
        } catch (const std::exception& e) {
            StoreDebugTrace("--StoreWriter %s\n", e.what());
        }
        lock.lock();
        m_bBusy = false;
        if (m_nWaiters)
            m_cvDone.notify_all();
    }

    // Runs the writes in their order; ends when asked to and no write is left.
    void Writer_ThreadProc() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_cvWork.wait(lock, [&] {
                return ((!m_jobs.empty() || !m_background.empty()) && !m_bHeld) || (m_bStopping && m_jobs.empty());
            });
            if (m_jobs.empty() && (m_bStopping || m_background.empty()))
                break;
            if (m_jobs.empty()) {
                RunBackground(lock);
                continue;
            }
            SJob job = std::move(m_jobs.front());
            m_jobs.pop_front();
            m_bBusy = true;
            lock.unlock();
            try {
                job.write();
            } catch (const std::exception& e) {
                StoreDebugTrace("--StoreWriter %s\n", e.what());
            }
            lock.lock();
            if (job.files)
                for (const std::string& key : *job.files)
                    if (const auto it = m_pending.find(key); it != m_pending.end() && --it->second == 0)
                        m_pending.erase(it);
            ++m_nDone;
            m_bBusy = false;
            if (m_nWaiters)
                m_cvDone.notify_all();
        }
        m_bRunning = false;
    }

    std::mutex m_mutex;
    std::condition_variable m_cvWork;
    std::condition_variable m_cvDone;
    std::deque<SJob> m_jobs;
    std::deque<std::function<void()>> m_background;
    std::unordered_map<std::string, int> m_pending; // queued or running writes per file
    std::uint64_t m_nQueued = 0;
    std::uint64_t m_nDone = 0;
    std::uint64_t m_nRun = 0; // counts the ends of runs (ShutDown)
    bool m_bBusy = false;     // a write or background work is being carried out
    int m_nWaiters = 0;
    bool m_bRunning = false;
    bool m_bStopping = false;
    bool m_bHeld = false;
    std::jthread m_thread;
};

CStoreWriter& Writer() {
    static CStoreWriter writer;
    static const int s_atFork = pthread_atfork(nullptr, nullptr, [] {
        // A child made by fork() has none of the parent's threads, and the parent's queue is the
        // parent's to write: the child starts with an empty writer of its own (the old one is
        // left as it is, its thread and locks belong to the parent).
        writer.RenewInChild();
    });
    (void)s_atFork;
    return writer;
}

} // namespace

StoreFileList MakeStoreFileList(const std::vector<std::string>& paths) {
    auto keys = std::make_shared<std::vector<std::string>>();
    for (const std::string& path : paths)
        keys->push_back(PathKey(path));
    return keys;
}

std::uint64_t QueueStoreWrite(std::function<void()> write, StoreFileList files) {
    return Writer().Queue(std::move(write), std::move(files));
}

void WaitForStoreWrite(std::uint64_t ticket) {
    if (ticket)
        Writer().Wait(ticket);
}

void WaitForStoreFile(const std::string& path) {
    Writer().WaitForFile(path);
}

void QueueStoreBackgroundWork(std::function<void()> work) {
    Writer().QueueBackground(std::move(work));
}

std::uint64_t StoreWriterRun() {
    return Writer().Run();
}

void FlushStoreWrites() {
    Writer().Flush();
}

void HoldStoreWrites(bool bHold) {
    Writer().Hold(bHold);
}

void ShutDownStoreWriter() {
    Writer().ShutDown();
}
