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

// Waits until the write with that ticket has been carried out (at once for ticket 0).
void WaitForStoreWrite(std::uint64_t ticket);

// Waits until no queued write is left for that file. Readers of day and year files call it
// before they open the file.
void WaitForStoreFile(const std::string& path);

// Waits until every write queued so far has been carried out.
void FlushStoreWrites();

// Tests: while held, the thread carries out nothing (what a process that dies before its writes
// leaves behind). Flushing while held waits for ever.
void HoldStoreWrites(bool bHold);

// Carries out what is still queued and ends the thread: shut-down calls it after the stores are
// closed. A write queued later starts the thread again.
void ShutDownStoreWriter();
