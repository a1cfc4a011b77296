#include "grid/TreeLock.h"

void CTreeLock::lock() {
    if (IsHeldExclusivelyByMe()) {
        ++m_nDepth;
        return;
    }
    m_mutex.lock();
    m_owner.store(std::this_thread::get_id(), std::memory_order_release);
    m_nDepth = 1;
}

void CTreeLock::unlock() {
    if (--m_nDepth > 0)
        return;
    m_nDepth = 0;
    m_owner.store(std::thread::id{}, std::memory_order_release);
    m_mutex.unlock();
}
