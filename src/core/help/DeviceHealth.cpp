/*
 * Turns the outcome of device reads into loss and return events. Each report stores the new age
 * first, if it changes it, and then tries to flip the loss mark; only the call that really flips
 * it tells the event. Age and mark live in the caller's storage when that is given, otherwise in
 * the object itself.
 */
#include "core/help/DeviceHealth.h"

#include <algorithm>
#include <utility>

#include "core/help/WinHelp.h"

bool CLossMark::IsSet() const {
    if (m_word)
        return (m_word->load() & m_bit) != 0;
    return m_flag && std::atomic_ref<std::int32_t>(*m_flag).load() != 0;
}

bool CLossMark::Set() const {
    // fetch_or returns the old word, so of several threads setting the bit at once just one sees
    // it clear and gets true; the other bits stay as they are.
    if (m_word)
        return (m_word->fetch_or(m_bit) & m_bit) == 0;
    return m_flag && std::atomic_ref<std::int32_t>(*m_flag).exchange(1) == 0;
}

bool CLossMark::Clear() const {
    if (m_word)
        return (m_word->fetch_and(~m_bit) & m_bit) != 0;
    return m_flag && std::atomic_ref<std::int32_t>(*m_flag).exchange(0) != 0;
}

bool TellLostOnce(const CLossMark& mark, const DeviceTell& tell) {
    if (!mark.Set())
        return false;
    if (tell)
        tell(kDeviceLost);
    return true;
}

bool TellBackOnce(const CLossMark& mark, const DeviceTell& tell) {
    if (!mark.Clear())
        return false;
    if (tell)
        tell(kDeviceBack);
    return true;
}

CDeviceHealth::CDeviceHealth(DeviceTell tell, CLossMark mark, std::int32_t* age)
    : m_tell(std::move(tell)), m_mark(mark), m_age(age) {}

CLossMark CDeviceHealth::Mark() const {
    return m_mark.Bound() ? m_mark : CLossMark(m_ownMark);
}

int CDeviceHealth::FailedReads() const {
    return m_age ? std::atomic_ref<std::int32_t>(*m_age).load(std::memory_order_relaxed) : m_ownAge;
}

bool CDeviceHealth::LossTold() const {
    return Mark().IsSet();
}

void CDeviceHealth::StoreAge(int age) {
    if (m_age)
        std::atomic_ref<std::int32_t>(*m_age).store(age, std::memory_order_relaxed);
    else
        m_ownAge = age;
}

void CDeviceHealth::Answered() {
    StoreAge(0);
    TellBackOnce(Mark(), m_tell);
}

int CDeviceHealth::Failed() {
    // Clamping to one below the cap before adding keeps the age in 1..1000000: a stored -5 gives
    // 1, and 1000000 stays 1000000.
    const int age = std::clamp(FailedReads(), 0, kMostFailedReads - 1) + 1;
    FailedReadsAre(age);
    return age;
}

void CDeviceHealth::FailedReadsAre(int failed) {
    failed = std::clamp(failed, 0, kMostFailedReads);
    StoreAge(failed);
    if (!FreshAt(failed))
        TellLostOnce(Mark(), m_tell);
}

void CDeviceHealth::Lost() {
    TellLostOnce(Mark(), m_tell);
}
