#pragma once
// Relaxed atomic access to a plain word of a shared record: device threads write the records'
// words while the UI thread, the web server and the refresh pass read them. Each word is read
// and written whole; no order between words is promised.

#include <atomic>

template <class T> T LoadRelaxed(const T& word) {
    return std::atomic_ref<T>(const_cast<T&>(word)).load(std::memory_order_relaxed);
}

template <class T> void StoreRelaxed(T& word, T value) {
    std::atomic_ref<T>(word).store(value, std::memory_order_relaxed);
}
