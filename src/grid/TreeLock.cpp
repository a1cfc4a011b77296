#include "grid/TreeLock.h"

#include <algorithm>
#include <vector>

namespace {

// The shared holds of this thread: which lock, how deep, and whether the hold is a real
// shared lock (false: the thread held the lock exclusively when it asked).
struct SReadHold {
    const CTreeLock* pLock;
    int nDepth;
    bool bReal;
};
thread_local std::vector<SReadHold> t_readHolds;
// Every hold of any tree lock by this thread, nested ones included.
thread_local int t_nHolds = 0;

SReadHold* FindHold(const CTreeLock* lock) {
    auto it = std::find_if(t_readHolds.begin(), t_readHolds.end(), [&](const SReadHold& h) { return h.pLock == lock; });
    return it == t_readHolds.end() ? nullptr : &*it;
}

} // namespace

bool CTreeLock::IsAnyHeldByThisThread() {
    return t_nHolds > 0;
}

void CTreeLock::lock() {
    ++t_nHolds;
    if (IsHeldExclusivelyByMe()) {
        ++m_nDepth;
        return;
    }
    {
        std::lock_guard turnstile(m_turnstile);
        m_mutex.lock();
    }
    m_owner.store(std::this_thread::get_id(), std::memory_order_release);
    m_nDepth = 1;
}

void CTreeLock::unlock() {
    --t_nHolds;
    if (--m_nDepth > 0)
        return;
    m_nDepth = 0;
    m_owner.store(std::thread::id{}, std::memory_order_release);
    m_mutex.unlock();
}

void CTreeLock::lock_shared() {
    ++t_nHolds;
    if (SReadHold* hold = FindHold(this)) {
        ++hold->nDepth;
        return;
    }
    const bool real = !IsHeldExclusivelyByMe();
    if (real) {
        // Wait behind a writer that is waiting, then join the readers.
        { std::lock_guard turnstile(m_turnstile); }
        m_mutex.lock_shared();
    }
    t_readHolds.push_back(SReadHold{this, 1, real});
}

void CTreeLock::unlock_shared() {
    SReadHold* hold = FindHold(this);
    if (!hold)
        return;
    --t_nHolds;
    if (--hold->nDepth > 0)
        return;
    const bool real = hold->bReal;
    t_readHolds.erase(t_readHolds.begin() + (hold - t_readHolds.data()));
    if (real)
        m_mutex.unlock_shared();
}
