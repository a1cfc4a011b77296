#pragma once
// The lock of the grid's tree. The UI thread is the only thread that changes the tree; it
// holds the lock exclusively while it does (refresh pass, rebuild, sorting, edits). Web,
// command and export threads read the tree under a shared lock.
//
// - The exclusive side nests on its owning thread, so an operation that changes the tree may
//   call others that lock again.
// - The shared side nests per thread, and costs nothing on the thread that holds the lock
//   exclusively. The UI thread may also read without any lock (no one else writes).
// - Writers go first: once the UI thread waits for the lock, new readers wait behind it, so
//   readers that follow each other closely cannot keep the UI thread out.
//
// Rules: never wait for the UI thread while holding the shared lock, and never ask for the
// exclusive lock while holding only the shared one. Code that waits for the UI thread asks
// IsAnyHeldByThisThread() first: the UI thread's next pass needs the lock exclusively, so such a
// wait would never end.

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <thread>

class CTreeLock {
public:
    void lock();
    void unlock();
    bool IsHeldExclusivelyByMe() const { return m_owner.load(std::memory_order_acquire) == std::this_thread::get_id(); }

    void lock_shared();
    void unlock_shared();

    // Whether the calling thread holds any tree lock, shared or exclusive (a thread-local count,
    // so the question costs no lock).
    static bool IsAnyHeldByThisThread();

private:
    std::mutex m_turnstile; // held by a writer while it waits for the readers to leave
    std::shared_mutex m_mutex;
    std::atomic<std::thread::id> m_owner{};
    int m_nDepth = 0; // touched only by the owner
};

// Exclusive RAII holder (nests on the owning thread).
class CTreeWriteLock {
public:
    explicit CTreeWriteLock(CTreeLock& lock) : m_lock(lock) { m_lock.lock(); }
    ~CTreeWriteLock() { m_lock.unlock(); }
    CTreeWriteLock(const CTreeWriteLock&) = delete;
    CTreeWriteLock& operator=(const CTreeWriteLock&) = delete;

private:
    CTreeLock& m_lock;
};

// Shared RAII holder (nests; free on the thread that holds the lock exclusively).
class CTreeReadLock {
public:
    explicit CTreeReadLock(CTreeLock& lock) : m_lock(lock) { m_lock.lock_shared(); }
    ~CTreeReadLock() { m_lock.unlock_shared(); }
    CTreeReadLock(const CTreeReadLock&) = delete;
    CTreeReadLock& operator=(const CTreeReadLock&) = delete;

private:
    CTreeLock& m_lock;
};
