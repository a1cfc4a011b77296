#pragma once
// The writer thread of the measurement stores. At an hour change every live store has its day
// file and one year slot to write; doing that on the thread that records the samples would stop
// it for as long as the disk takes for all of them. The stores hand their writes over instead,
// and this thread carries them out one after another in the order they came. So two writes of
// one file never overtake each other, and a reader that waits for the writes of its file reads
// what the last of them wrote.
//
// The thread starts with the first write handed over: a process that records nothing (a second
// instance, the history views) never starts it.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The files a write changes, in the form readers compare them in. Made once and shared by every
// write of the same files.
using StoreFileList = std::shared_ptr<const std::vector<std::string>>;
StoreFileList MakeStoreFileList(const std::vector<std::string>& paths);

// Queues a write of those files (readers of them wait for it). Returns its ticket, which grows
// with every write queued.
std::uint64_t QueueStoreWrite(std::function<void()> write, StoreFileList files);

// Queues work that runs on the same thread, in its order, but only while no write is queued: every
// write queued meanwhile goes first, and no write waits for more than the piece of work running.
// Work left when the run ends (ShutDownStoreWriter) is dropped, and none is taken after that
// until it has ended. Work may queue further work.
void QueueStoreBackgroundWork(std::function<void()> work);

// The number of the run: it grows with every ShutDownStoreWriter (the end of a run).
std::uint64_t StoreWriterRun();

// Waits until the write with that ticket has been carried out (at once for ticket 0).
void WaitForStoreWrite(std::uint64_t ticket);

// Waits until no queued write is left for that file. Readers of day and year files call it
// before they open the file.
void WaitForStoreFile(const std::string& path);

// Waits until no write and no background work is left (work queued by work included).
void FlushStoreWrites();

// Tests: while held, the thread carries out nothing (what a process that dies before its writes
// leaves behind). Flushing while held waits for ever.
void HoldStoreWrites(bool bHold);

// Carries out the writes still queued, drops the background work left and ends the thread, the
// end of a run: shut-down calls it after the stores are closed. A write queued later starts the
// thread again.
void ShutDownStoreWriter();
