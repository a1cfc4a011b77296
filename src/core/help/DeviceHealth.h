#pragma once
// One rule for every device thread: how a device's failed reads make its values stale, and how its
// loss and its return are told.
//
// A device's age is its failed reads in a row; it is stale from kStaleReads on (FreshAt,
// StaleRule.h), which is where its rows stop taking its values and turn grey. Its loss is told
// once: when it turns stale, or earlier when it is plainly gone (its port or handle cannot be
// opened, its board does not answer). Its return is told once, with its next good read, and only
// after a loss was told; an open port or a board found again is no read. So "Device lost" and
// "Device back" alternate, one each per loss.
//
// The mark that a loss was told can live where others read it (a port's flag word, a record's
// word), so a thread started again for the same device goes on from it; the age can live in the
// device's record, which its rows read. Without them the health keeps both itself.

#include <atomic>
#include <cstdint>
#include <functional>

#include "core/state/StaleRule.h"

// The state a device event is told with: kDeviceLost (WinHelp.h) or kDeviceBack.
constexpr int kDeviceBack = 0;

// Where a device's "loss told" mark lives: one bit of an atomic flag word (a port's flags), or a
// record word that is not 0 while the loss is told. A default mark is unbound.
class CLossMark {
public:
    CLossMark() = default;
    CLossMark(std::atomic<std::uint32_t>& word, std::uint32_t bit) : m_word(&word), m_bit(bit) {}
    explicit CLossMark(std::int32_t& flag) : m_flag(&flag) {}

    bool Bound() const { return m_word || m_flag; }
    bool IsSet() const;
    bool Set() const;   // true when the mark was clear
    bool Clear() const; // true when the mark was set

private:
    std::atomic<std::uint32_t>* m_word = nullptr;
    std::uint32_t m_bit = 0;
    std::int32_t* m_flag = nullptr;
};

// Tells a device event: kDeviceLost or kDeviceBack.
using DeviceTell = std::function<void(int state)>;

// The loss told once per loss: sets the mark and tells the loss when the mark was clear. True when
// this call told it.
bool TellLostOnce(const CLossMark& mark, const DeviceTell& tell);
// The return told once per loss: clears the mark and tells the return when the mark was set.
bool TellBackOnce(const CLossMark& mark, const DeviceTell& tell);

// The health of one device, kept by its thread (the thread is the only writer of its age).
class CDeviceHealth {
public:
    // mark unbound: a mark of its own; age null: an age of its own.
    explicit CDeviceHealth(DeviceTell tell, CLossMark mark = {}, std::int32_t* age = nullptr);

    // A good read: the age is 0 and a loss that was told is told back.
    void Answered();
    // A read that failed: the age one more; at the stale point the loss is told. The new age.
    int Failed();
    // The age counted otherwise (read periods since the last good read); at the stale point the
    // loss is told.
    void FailedReadsAre(int failed);
    // The device is plainly gone: its loss is told now (once). Its failed read is counted apart.
    void Lost();

    int FailedReads() const;
    bool Fresh() const { return FreshAt(FailedReads()); }
    bool LossTold() const;

private:
    static constexpr int kMostFailedReads = 1000000; // the age stops growing here
    void StoreAge(int age);
    CLossMark Mark() const;

    DeviceTell m_tell;
    CLossMark m_mark;
    std::int32_t* m_age;
    std::int32_t m_ownAge = 0;
    mutable std::int32_t m_ownMark = 0;
};
