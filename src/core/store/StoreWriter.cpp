#include "core/store/StoreWriter.h"

#include <condition_variable>
#include <deque>
#include <filesystem>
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
    return std::filesystem::path(path).lexically_normal().string();
}

class CStoreWriter {
public:
    ~CStoreWriter() { ShutDown(); }

    std::uint64_t Queue(std::function<void()> write, std::vector<std::string> paths) {
        std::lock_guard lock(m_mutex);
        if (!m_bRunning) {
            if (m_thread.joinable())
                m_thread.join(); // an earlier thread that has ended
            m_bRunning = true;
            m_thread = std::jthread([this] { Writer_ThreadProc(); });
        }
        for (std::string& path : paths) {
            path = PathKey(path);
            ++m_pending[path];
        }
        m_jobs.push_back({std::move(write), std::move(paths)});
        m_cvWork.notify_one();
        return ++m_nQueued;
    }

    void Wait(std::uint64_t ticket) {
        std::unique_lock lock(m_mutex);
        m_cvDone.wait(lock, [&] { return m_nDone >= ticket; });
    }

    void WaitForFile(const std::string& path) {
        const std::string key = PathKey(path);
        std::unique_lock lock(m_mutex);
        m_cvDone.wait(lock, [&] { return m_pending.find(key) == m_pending.end(); });
    }

    void Flush() {
        std::unique_lock lock(m_mutex);
        const std::uint64_t last = m_nQueued;
        m_cvDone.wait(lock, [&] { return m_nDone >= last; });
    }

    void Hold(bool bHold) {
        std::lock_guard lock(m_mutex);
        m_bHeld = bHold;
        m_cvWork.notify_one();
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
        m_bStopping = false;
    }

private:
    struct SJob {
        std::function<void()> write;
        std::vector<std::string> paths;
    };

    // Runs the writes in their order; ends when asked to and nothing is left.
    void Writer_ThreadProc() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_cvWork.wait(lock, [&] { return (!m_jobs.empty() && !m_bHeld) || (m_bStopping && m_jobs.empty()); });
            if (m_jobs.empty())
                break;
            SJob job = std::move(m_jobs.front());
            m_jobs.pop_front();
            lock.unlock();
            try {
                job.write();
            } catch (const std::exception& e) {
                StoreDebugTrace("--StoreWriter %s\n", e.what());
            }
            lock.lock();
            for (const std::string& path : job.paths)
                if (--m_pending[path] == 0)
                    m_pending.erase(path);
            ++m_nDone;
            m_cvDone.notify_all();
        }
        m_bRunning = false;
    }

    std::mutex m_mutex;
    std::condition_variable m_cvWork;
    std::condition_variable m_cvDone;
    std::deque<SJob> m_jobs;
    std::unordered_map<std::string, int> m_pending; // queued writes per file
    std::uint64_t m_nQueued = 0;
    std::uint64_t m_nDone = 0;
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
        new (&writer) CStoreWriter();
    });
    (void)s_atFork;
    return writer;
}

} // namespace

std::uint64_t QueueStoreWrite(std::function<void()> write, std::vector<std::string> paths) {
    return Writer().Queue(std::move(write), std::move(paths));
}

void WaitForStoreWrite(std::uint64_t ticket) {
    if (ticket)
        Writer().Wait(ticket);
}

void WaitForStoreFile(const std::string& path) {
    Writer().WaitForFile(path);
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
