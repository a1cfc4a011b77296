#include "ports/PortKeep.h"

#include <cerrno>
#include <fcntl.h>
#include <initializer_list>
#include <mutex>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/foundation/StopFlag.h"
#include "core/log/DebugOut.h"
#include "core/logfiles/Log.h"
#include "core/system/ResourceMeters.h"
#include "ports/ComMap.h"
#include "ports/IrdaPort.h"
#include "ports/SerialBackend.h"

namespace {

// The keep of one COM port. The lock guards the fields only: nothing is opened or waited for
// under it, and it is taken inside the port layer's open and close serialisation, never around it.
struct SKeepSlot {
    std::mutex lock;
    int hKept = -1;          // the closed port's descriptor, open and locked
    int hLent = -1;          // the port's descriptor while a user that talks without the port has it
    int nSearchKeeps = 0;    // searches probing the port right now
    int nAwaitedThreads = 0; // devices found on the port whose thread has not started yet
    int nDeviceKeeps = 0;    // device threads serving the port right now
};

SKeepSlot g_keeps[COM_PORT_LAST + 1];

SKeepSlot* Slot(int port) {
    return IsComPortNumber(port) ? &g_keeps[port] : nullptr;
}

bool Served(const SKeepSlot& slot) {
    return slot.nDeviceKeeps > 0 || slot.nAwaitedThreads > 0;
}

bool Kept(const SKeepSlot& slot) {
    return slot.nSearchKeeps > 0 || Served(slot);
}

// True when the descriptor is open on the device at path (the port may name another device now).
bool SameDevice(int fd, const std::string& path) {
    struct stat open {
    }, named{};
    return !path.empty() && ::fstat(fd, &open) == 0 && ::stat(path.c_str(), &named) == 0 &&
           open.st_rdev == named.st_rdev;
}

// Only a descriptor the port reads and writes through is handed on to the port's next open: one
// opened for reading only (a lock holder) would make every write of the port fail.
bool ReadWrite(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && (flags & O_ACCMODE) == O_RDWR;
}

// True when fd may stay open for the port after its close. Under the slot's lock.
bool Keepable(int port, const SKeepSlot& slot, int fd) {
    return Kept(slot) && IsPortUsed(port) && !IsStopping() && ReadWrite(fd) && !LineHungUp(fd);
}

// Makes fd the kept descriptor and closes the one kept before, if another.
void StoreKept(SKeepSlot& slot, std::unique_lock<std::mutex>& lock, int fd) {
    const int old = std::exchange(slot.hKept, fd);
    lock.unlock();
    if (old > 0 && old != fd)
        SerialBackend().Close(old);
}

void BeginKeep(int port, int SKeepSlot::*count) {
    if (SKeepSlot* slot = Slot(port)) {
        std::lock_guard lock(slot->lock);
        ++(slot->*count);
    }
}

// Ends one keep of each of the kinds given that the port has. True when a keep ended and the port
// is kept no more: the kept descriptor is closed then.
bool EndKeeps(int port, std::initializer_list<int SKeepSlot::*> counts) {
    SKeepSlot* slot = Slot(port);
    if (!slot)
        return false;
    int dropped = -1;
    {
        std::lock_guard lock(slot->lock);
        bool ended = false;
        for (int SKeepSlot::*count : counts) {
            if (slot->*count > 0) {
                --(slot->*count);
                ended = true;
            }
        }
        if (!ended || Kept(*slot))
            return false;
        dropped = std::exchange(slot->hKept, -1);
    }
    if (dropped > 0)
        SerialBackend().Close(dropped);
    return true;
}

} // namespace

bool LineHungUp(int fd) {
    pollfd p{fd, 0, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

bool BeginSearchKeep(int port) {
    SKeepSlot* slot = Slot(port);
    if (!slot)
        return true;
    std::lock_guard lock(slot->lock);
    if (Served(*slot))
        return false;
    ++slot->nSearchKeeps;
    return true;
}

void EndSearchKeep(int port) {
    // A port the search leaves open with nothing keeping it is no port of a device this program
    // serves: it is given up with its lock.
    if (EndKeeps(port, {&SKeepSlot::nSearchKeeps}))
        ReleaseUnkeptPort(port);
}

void AwaitPortThread(int port) {
    BeginKeep(port, &SKeepSlot::nAwaitedThreads);
}

void HandOverAwaitedKeep(int port) {
    // The thread keeps the port already; when it has ended meanwhile, this was the last keep.
    if (EndKeeps(port, {&SKeepSlot::nAwaitedThreads}))
        ReleaseUnkeptPort(port);
}

void EndKeepOfUnstartedThread(const std::string& group, int port, int error) {
    DebugOut("--Thread %s Port %d not started, Error %d\n", group.c_str(), port, error);
    const std::string what = IsComPortNumber(port) ? group + ", COM" + std::to_string(port) : group;
    WriteLogEntry("ERR", "beginthreadfailure..", what.c_str(), error);
    // Nothing serves the port now: the device found for the thread no longer keeps it either, and
    // a port that nothing keeps any more is given up, as at a search's end.
    if (EndKeeps(port, {&SKeepSlot::nDeviceKeeps, &SKeepSlot::nAwaitedThreads}))
        ReleaseUnkeptPort(port);
}

void BeginDeviceKeep(int port) {
    BeginKeep(port, &SKeepSlot::nDeviceKeeps);
}

void EndDeviceKeep(int port) {
    // The thread closed its port before it ended; only the descriptor kept for it goes.
    EndKeeps(port, {&SKeepSlot::nDeviceKeeps});
}

bool IsPortKept(int port) {
    SKeepSlot* slot = Slot(port);
    if (!slot)
        return false;
    std::lock_guard lock(slot->lock);
    return Kept(*slot);
}

bool IsPortServed(int port) {
    SKeepSlot* slot = Slot(port);
    if (!slot)
        return false;
    std::lock_guard lock(slot->lock);
    return Served(*slot);
}

int TakeBackKeptDescriptor(int port, const std::string& path) {
    SKeepSlot* slot = Slot(port);
    if (!slot)
        return -1;
    int kept = -1;
    {
        std::lock_guard lock(slot->lock);
        kept = std::exchange(slot->hKept, -1);
    }
    if (kept <= 0)
        return -1;
    if (!LineHungUp(kept) && SameDevice(kept, path))
        return kept; // still open and locked since the port's last close
    SerialBackend().Close(kept);
    return -1;
}

bool KeepClosedDescriptor(int port, int fd) {
    SKeepSlot* slot = Slot(port);
    if (!slot || fd <= 0)
        return false;
    std::unique_lock lock(slot->lock);
    if (fd == slot->hLent)
        return true; // its user closes it or gives it back
    if (!Keepable(port, *slot, fd))
        return false;
    StoreKept(*slot, lock, fd);
    return true;
}

bool IsLentDescriptor(int port, int fd) {
    SKeepSlot* slot = Slot(port);
    if (!slot || fd <= 0)
        return false;
    std::lock_guard lock(slot->lock);
    return fd == slot->hLent;
}

int TakePortDescriptor(int port, bool ownOpen) {
    SKeepSlot* slot = Slot(port);
    if (!slot)
        return -EINVAL;
    const std::string path = GetComDevicePath(port);
    int fd = TakeBackKeptDescriptor(port, path);
    if (fd <= 0)
        fd = path.empty() ? -ENOENT : SerialBackend().Open(path, true);
    if (fd < 0)
        return fd;
    if (ownOpen)
        ::ioctl(fd, TIOCNXCL); // the user's own open of the device must pass; the lock stays
    std::lock_guard lock(slot->lock);
    slot->hLent = fd;
    return fd;
}

void ReturnPortDescriptor(int port, int fd) {
    if (fd < 0)
        return;
    if (SKeepSlot* slot = Slot(port)) {
        std::unique_lock lock(slot->lock);
        if (fd == slot->hLent) {
            slot->hLent = -1;
            if (Keepable(port, *slot, fd)) {
                ::ioctl(fd, TIOCEXCL);
                StoreKept(*slot, lock, fd);
            } else {
                lock.unlock();
                SerialBackend().Close(fd);
            }
            return;
        }
    }
    // Not the port's descriptor (a user's own lock holder, say): it never becomes the port's.
    ::close(fd);
}
