#pragma once
// A simulated serial device on a pseudo-terminal pair. The port layer opens the slave side like
// a serial port (map it to a COM number with MapComPortPath(port, device.SlavePath())); the
// device runs on the master side in its own thread and answers by its CDeviceScript. Tests can
// also push bytes to the host at any time, and make the device vanish.
//
// A pseudo-terminal carries bytes only: modem lines, breaks and line errors need the fake
// serial backend (FakeSerialBackend.h) on top.

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "DeviceScript.h"

class CPtyDevice {
public:
    CPtyDevice();  // opens the pair in raw mode and starts the device thread
    ~CPtyDevice(); // stops the thread, closes both sides
    CPtyDevice(const CPtyDevice&) = delete;
    CPtyDevice& operator=(const CPtyDevice&) = delete;

    bool IsOpen() const { return m_master >= 0; }
    const std::string& SlavePath() const { return m_slavePath; }
    CDeviceScript& Script() { return m_script; }
    // The device's own descriptor of the host's side (-1 once pulled out for good): the line
    // settings the host made can be read through it without opening the terminal again.
    int HostSide() const { return m_slave; }

    // The opens of the terminal's path since the device was made, by any process: the kernel's
    // open notices of the path (inotify IN_OPEN). The device itself opens it only in PlugIn, which
    // is not counted. An open refused by the kernel (the terminal held exclusively) is none.
    // The kernel merges a notice into the one before it while both are unread, so two opens with
    // no close between them may count once: the count says whether and roughly how often, not
    // exactly how often, the terminal was opened.
    int HostOpens();

    // Sends bytes to the host now.
    void Send(std::string_view bytes);
    // Closes the device side: the host's reads fail from now on and the slave's path goes away
    // (a device pulled out). The terminal's number stays taken until the device is destroyed or
    // plugged in again, so no other program's new terminal gets that number while a host may
    // still open the old path: its bytes would go to a stranger.
    void Hangup();
    // A converter pulled out and plugged in again, which the system gives its old device name:
    // PullOut hangs up as Hangup does (an open of the path fails meanwhile); PlugIn gives the
    // number up and takes it back at once under the same path with the same script, and starts
    // the device thread again. The number comes back only once the host has closed its side:
    // PlugIn waits for that until the limit, false when the path did not come back.
    void PullOut();
    bool PlugIn(std::chrono::steady_clock::duration limit);
    // True when the device has taken everything the host sent so far and sent its answers: a read
    // of the host's side from now on finds them all. Not to be asked while Hangup runs.
    bool Idle() const;

private:
    void Run(std::stop_token stop);
    void WatchOpens();
    void TakeOpenNoticesLocked(); // under m_notices

    int m_master = -1;
    // Kept open so the line stays up between the host's opens, and after a hang-up so that the
    // terminal's number stays ours.
    int m_slave = -1;
    int m_wake = -1;
    std::string m_slavePath;
    std::atomic<bool> m_busy{false}; // the device thread has taken bytes it has not answered yet
    std::mutex m_notices;            // the two below
    int m_notify = -1;               // inotify descriptor watching the path's opens and closes
    int m_opens = 0;
    CDeviceScript m_script;
    std::jthread m_thread;
};
