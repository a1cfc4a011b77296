#pragma once
// The process-wide 1-Wire lock. It guards the choice of the next USB number and the filling of a
// USB adapter slot, the reading of an adapter's index when a thread or a USB read cycle starts,
// and the DS2423 counter read with its time stamp. Its users are counted in gTVS.nOwLockUsers.

#include <mutex>

// The lock itself; it exists for the whole process.
std::mutex& OwLock();

// Called once by start-up before any adapter is opened; counts a user. Returns 1.
int InitCritSectionOW();

// Called once at exit; releases a user. Returns 1, or 0 for a release without a user on the
// newer system classes (nOSClass 9 and above), which changes nothing.
int DeleteCritSectionOW();
