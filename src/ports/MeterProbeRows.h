#pragma once
// Rows of the meter table that the meter probes decode into while they test a port. Several ports
// are searched at once: a probe that read a meter into the next free row could find that row
// taken by another meter before it registers its own, and two meters would share a record. Each
// probe therefore reads into a row of its own, reserved above the registered meters, and moves
// what it read into the slot it takes when it registers the meter.

// Reserves a free row above the records meters had in this run (the highest free one), else the
// record of a meter that ended; -1 when none is free. The Locked forms expect the caller to hold the detection lock
// (_critSectionCPT); the others take it.
int ReserveMeterProbeRow();
int ReserveMeterProbeRowLocked();
// Clears the row and gives it back.
void ReleaseMeterProbeRow(int row);
void ReleaseMeterProbeRowLocked(int row);
// True when the row is reserved by a probe (a slot that must not be registered).
bool IsMeterProbeRowLocked(int row);

// The meter records the live tree shows: every record a meter had in this run, at least the
// counted meters. A meter that ended keeps its place, so the rows of one that runs never move.
int ShownMeterRecords();

// The record a meter found on port takes, under the detection lock: never the record of a meter
// whose thread runs (the meter count tells nothing of which records those are, once a meter
// before another one ended), nor a row another probe reserved (probeRow, the caller's own, may
// be taken). The record the meter on that port had earlier in the run, else the first never
// had, else the first whose meter ended; -1 when every record is taken. The caller registers
// the meter in it (FillMeterRecord marks it EDL_RECORD_RUNNING).
int TakeMeterRecordLocked(int port, int probeRow);
// The state a meter found on port is registered with in the record TakeMeterRecordLocked gave,
// asked before the record is filled: EDL_RECORD_TAKEN_OVER when the live tree shows the rows of
// a meter that ended on that record (a meter of another port, or one whose record a probe
// reserved and read into), else EDL_RECORD_RUNNING.
int MeterRecordStateFor(int slot, int port);
// False while the live tree's rows on the record are those of a meter that ended and another
// meter (or a probe) has the record now: they get none of its readings, which would go into the
// ended meter's files.
bool MeterRecordFeedsRows(int row);
// The build of the live tree begins: the records taken over get their own rows with it.
void BeginMeterRecordsBuild();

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
