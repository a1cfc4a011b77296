#pragma once
// The advisory lock on a device the program uses alone: an exclusive flock on the open
// descriptor, as terminal programs take on a serial line. The kernel's exclusive terminal mode
// (TIOCEXCL) keeps other users out, but not a process with CAP_SYS_ADMIN (root): the lock is what
// such a program finds, be it a second instance of this program, one of another data root or
// another terminal program. It lasts as long as the descriptor (and its duplicates) stay open.
// It belongs to the device file: another node of the same device (a /dev of its own in a
// container) has a lock of its own.
//
// A device whose lock another open holds is not opened at all when the kernel's list of locks
// shows the lock (/proc/locks): opening it, even only to find the lock, would reach a line that
// is in use. A lock the list does not show (one of a process in another PID namespace) is still
// found by the lock taken after the open.

#include <string>
#include <string_view>

// Opens the device at path with the open flags given (O_CLOEXEC among them as the caller wants)
// and takes the lock on the descriptor. The descriptor; -EBUSY when another open of the device
// holds its lock; another -errno when the device cannot be opened or locked.
[[nodiscard]] int OpenLockedDevice(const std::string& path, int flags);

// True when the text of the kernel's list of locks (/proc/locks) holds a flock lock, granted and
// not waiting, on the file of that device number (major, minor) and inode.
bool LocksListHoldsFlock(std::string_view locks, unsigned major, unsigned minor, unsigned long inode);
