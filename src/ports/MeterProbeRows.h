#pragma once
// Rows of the meter table that the meter probes decode into while they test a port. Several ports
// are searched at once: a probe that read a meter into the next free row could find that row
// taken by another meter before it registers its own, and two meters would share a record. Each
// probe therefore reads into a row of its own, reserved above the registered meters, and moves
// what it read into the slot it takes when it registers the meter.

// Reserves a free row at or above the registered meters (the highest free one); -1 when none is
// free. The Locked forms expect the caller to hold the detection lock (_critSectionCPT); the
// others take it.
int ReserveMeterProbeRow();
int ReserveMeterProbeRowLocked();
// Clears the row and gives it back.
void ReleaseMeterProbeRow(int row);
void ReleaseMeterProbeRowLocked(int row);
// True when the row is reserved by a probe (a slot that must not be registered).
bool IsMeterProbeRowLocked(int row);

// Moves the record read into row to slot and clears row; with row -1 the slot is only cleared.
// The caller holds the detection lock, and no thread serves either record yet.
void MoveMeterProbeRowLocked(int row, int slot);

// A row reserved for the life of the object.
class CMeterProbeRow {
public:
    CMeterProbeRow() : m_row(ReserveMeterProbeRow()) {}
    ~CMeterProbeRow() {
        if (m_row >= 0)
            ReleaseMeterProbeRow(m_row);
    }
    CMeterProbeRow(const CMeterProbeRow&) = delete;
    CMeterProbeRow& operator=(const CMeterProbeRow&) = delete;

    int Row() const { return m_row; }

private:
    int m_row;
};
