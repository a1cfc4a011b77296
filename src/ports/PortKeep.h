#pragma once
// Keeping a COM port. The lock on a port's device (ports/DeviceLock.h) lasts as long as its
// descriptor, and the search and the drivers close and open a port many times: between a probe
// and the next, between the probe that finds a device and its driver's first open, between two
// polling runs of a driver. While a port is kept, a close keeps its descriptor open (and locked)
// and the next open takes it back, so no other program (a viewer of the same data root, a
// program of another one) can take the port in between.
//
// A keep has an owner, and the port is kept while any owner keeps it:
// - a search, from its first probe of the port to its end (CSearchPortKeep);
// - a device found on the port whose thread starts later (an S0 adapter, whose thread starts when
//   the search ends), from its registration until that thread has started (AwaitPortThread);
// - a device thread, from its start to its end (StartPortThread starts it, and takes over the
//   keep of the device found for it first, so the port is never without a keeper in between).
// When the last keep ends, the kept descriptor is closed. At a search's end a port that is still
// open and that nothing keeps any more (a device the search found but no thread of this program
// serves, a probe that returned with the port open) is given up as well: only a port this
// program uses stays locked.
//
// A port that a device thread of this program serves, or whose device waits for its thread, is
// no port to search: a search passes it over (CSearchPortKeep::Searchable) and neither writes to
// it, reads from it nor closes it, which would take the thread's answers and reach its device in
// the middle of an exchange.
//
// A port is not kept over a close once it is left out of the ports used, the program stops or
// the device hung up (a converter pulled out: its name must be free for it to come back).

#include <string>
#include <system_error>
#include <utility>

#include "core/foundation/DeviceThreads.h"

// Begins a search's keep of the port; false, with nothing begun, when the port is served (see
// IsPortServed): the search passes it over. A port number that names no COM port is searchable
// and keeps nothing.
bool BeginSearchKeep(int port);
void EndSearchKeep(int port);
void BeginDeviceKeep(int port);
void EndDeviceKeep(int port);
// A device was found on the port and registered, and its thread starts later: the port stays kept
// until StartPortThread hands it to that thread (or the start fails). Called while the search
// that found it still keeps the port.
void AwaitPortThread(int port);
// True while a search, a device waiting for its thread or a device thread keeps the port.
bool IsPortKept(int port);
// True while a device thread of this program serves the port or a device found there waits for
// its thread.
bool IsPortServed(int port);

// A search's keep of its port for the scope; none when the port is served.
class CSearchPortKeep {
public:
    explicit CSearchPortKeep(int port) : m_port(port), m_bKept(BeginSearchKeep(port)) {}
    ~CSearchPortKeep() {
        if (m_bKept)
            EndSearchKeep(m_port);
    }
    CSearchPortKeep(const CSearchPortKeep&) = delete;
    CSearchPortKeep& operator=(const CSearchPortKeep&) = delete;

    // False when a device thread of this program serves the port (or its device waits for its
    // thread): the search must not touch it.
    bool Searchable() const { return m_bKept; }

private:
    int m_port;
    bool m_bKept;
};

// The thread for a device on port has started: it keeps the port now, and the keep of the device
// found for it, if any, ends.
void HandOverAwaitedKeep(int port);
// The thread of the group for port could not be created (error: its errno): the keep begun for
// it ends, and the keep of the device found for it too (nothing will serve the port; when no
// search keeps it either, it is given up), and the failure goes to the event log.
void EndKeepOfUnstartedThread(const std::string& group, int port, int error);

// Starts body as a device thread of the group (of the device-thread owner) that serves port, and
// keeps the port for it: the keep begins now, as the thread is started (the search that starts
// it, or the device found for it, hands the port over without a gap), and ends when the body
// returns. A port number that names no COM port (a USB adapter, a TCP port) keeps nothing.
// False when the thread could not be created: its keep has ended and the failure is logged.
template <class F> [[nodiscard]] bool StartPortThread(const std::string& group, int port, F body) {
    BeginDeviceKeep(port);
    try {
        DeviceThreads().Start(group, [port, body = std::move(body)]() mutable {
            struct SEnd {
                int port;
                ~SEnd() { EndDeviceKeep(port); }
            } const end{port};
            body();
        });
    } catch (const std::system_error& e) {
        EndKeepOfUnstartedThread(group, port, e.code().value());
        return false;
    }
    HandOverAwaitedKeep(port);
    return true;
}

// For a user that talks to the device without the port layer (the modem's port, the Modbus
// library master): the port's descriptor, lent until ReturnPortDescriptor. It is the one the
// closed port keeps or, when it keeps none, one opened as the port layer opens its ports
// (read/write, the device's lock taken, exclusive); -errno when the device cannot be opened.
// With ownOpen (a user that opens the device once more by itself) the exclusive mode is cleared,
// so that open passes; the lock stays.
[[nodiscard]] int TakePortDescriptor(int port, bool ownOpen);
// Gives a descriptor that TakePortDescriptor lent back: kept again while the port is kept, closed
// otherwise. Any other descriptor is closed: only the port's own read/write descriptor is ever
// kept and handed on to the port's next open.
void ReturnPortDescriptor(int port, int fd);

// --- the port layer's side (IrdaPort.cpp), under the port's open and close serialisation ---

// True when the device behind the descriptor has hung up: a converter pulled out, a terminal
// whose other side closed.
bool LineHungUp(int fd);
// The descriptor the closed port keeps, taken back for an open of the device at path; -1 when it
// keeps none or the one it kept is no longer usable (hung up, or another device has the name
// now: it is closed).
[[nodiscard]] int TakeBackKeptDescriptor(int port, const std::string& path);
// Offers fd, the port layer's descriptor a close of the port ends with: kept when the port stays
// this program's (it is kept, still used, the program goes on, the device did not hang up).
// True when the caller must not close it: kept (the keep owns it then), or lent (its user closes
// it or gives it back); false: the caller closes it.
bool KeepClosedDescriptor(int port, int fd);
// True when fd is the descriptor lent to a user of the port (that user closes it, not the port).
bool IsLentDescriptor(int port, int fd);
