#pragma once
// Which slots of a store hold a sample: one bit a slot, for the 8640 slots of a day store or the
// 8784 of a year store. Day and year files keep only values, and an empty slot is 0: a slot of a
// file holds a sample where it is not 0 (IsFilledSlot). The marks tell more: a slot recorded into
// holds a sample whatever its value, a zero reading included, and an hour of a year file holds a
// mean where its hour held a sample, a mean of 0 included. They live in the shared memory of a
// live store (beside its slots and its hand-over area), in private memory of a stored day or
// year, and in the marks file beside a day or year file (StoreFiles.h).

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

// True when the slot of that width (2 or 4 bytes) is not 0: what a file can show of a sample.
inline bool IsFilledSlot(const std::uint8_t* pSlot, int nSlotWidth) {
    return std::any_of(pSlot, pSlot + nSlotWidth, [](std::uint8_t b) { return b != 0; });
}

class CSampleMarks {
public:
    static constexpr int kSlots = 8784; // the slots of a year store, the most a store has
    static constexpr int kBytes = (kSlots + 31) / 32 * 4;

    // Other processes read the marks of a live store while its owner sets them: a byte at a time.
    void Set(int nSlot) {
        if (nSlot >= 0 && nSlot < kSlots)
            std::atomic_ref<std::uint8_t>(m_ab[nSlot / 8])
                .fetch_or(static_cast<std::uint8_t>(1u << (nSlot % 8)), std::memory_order_relaxed);
    }
    void Reset(int nSlot) {
        if (nSlot >= 0 && nSlot < kSlots)
            std::atomic_ref<std::uint8_t>(m_ab[nSlot / 8])
                .fetch_and(static_cast<std::uint8_t>(~(1u << (nSlot % 8))), std::memory_order_relaxed);
    }
    bool Test(int nSlot) const {
        if (nSlot < 0 || nSlot >= kSlots)
            return false;
        const std::uint8_t b =
            std::atomic_ref<std::uint8_t>(const_cast<std::uint8_t&>(m_ab[nSlot / 8])).load(std::memory_order_relaxed);
        return (b >> (nSlot % 8)) & 1;
    }
    void Clear() { std::memset(m_ab, 0, sizeof m_ab); }
    // Exactly the slots that are not 0 of nSlotCount slots of nSlotWidth bytes.
    void FromValues(const std::uint8_t* pSlots, int nSlotCount, int nSlotWidth) {
        Clear();
        for (int i = 0; i < std::min(nSlotCount, kSlots); ++i)
            if (IsFilledSlot(pSlots + std::size_t(i) * static_cast<std::size_t>(nSlotWidth), nSlotWidth))
                m_ab[i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
    }
    // Also the slots other marks.
    void Add(const CSampleMarks& other) {
        for (std::size_t i = 0; i < sizeof m_ab; ++i)
            m_ab[i] |= other.m_ab[i];
    }
    // Whether any of the first nSlotCount slots is marked and 0: a sample a file cannot show.
    bool MarksAnEmptySlot(const std::uint8_t* pSlots, int nSlotCount, int nSlotWidth) const {
        for (int i = 0; i < std::min(nSlotCount, kSlots); ++i)
            if (Test(i) && !IsFilledSlot(pSlots + std::size_t(i) * static_cast<std::size_t>(nSlotWidth), nSlotWidth))
                return true;
        return false;
    }
    // The bytes of the first nSlotCount slots' marks (the marks file's form).
    static constexpr std::size_t BytesFor(int nSlotCount) { return static_cast<std::size_t>(nSlotCount + 7) / 8; }
    const std::uint8_t* Bytes() const { return m_ab; }
    std::uint8_t* Bytes() { return m_ab; }

private:
    std::uint8_t m_ab[kBytes];
};
static_assert(std::is_trivially_copyable_v<CSampleMarks> && std::is_standard_layout_v<CSampleMarks>,
              "part of the shared memory's layout, copied as bytes");
static_assert(sizeof(CSampleMarks) == CSampleMarks::kBytes);
