#pragma once
// The meter reader thread: one per meter row, owning the meter's port. It opens the port with
// the line settings of its type, polls the meter through the reader of that type, paces the
// polls by the meter's interval (a pushing meter by its own rhythm), closes and reopens the port
// after three bad polls, and reports the meter lost or back through the device event 0xF183.

#include <functional>
#include <memory>

// What the thread asks of the port layer and the program; the real one drives gTVS and the
// port layer, tests hand in a fake. The thread's pauses go through the port layer's pause, that is
// through the program clock (the interval too, a second at a time), which tests replace.
class IEDLThreadHost {
public:
    virtual ~IEDLThreadHost() = default;
    virtual bool Open(int port, int baud, int profile) = 0;
    virtual void Close(int port) = 0;
    virtual bool HasHandle(int port) = 0;      // a descriptor is recorded for the port
    virtual bool IsMarkedClosed(int port) = 0; // the port layer's closed bit
    virtual void ForgetHandle(int port) = 0;
    virtual void PrepareLine(int port) = 0; // 100 ms break, flush, purge, RTS and DTR on
    virtual bool IsPortUsed(int port) = 0;
    virtual void Report(int state, int port) = 0; // event 0xF183: 2 lost, 0 back
};

// The reader a port type polls with (port, row): the number of values, 0 or less on failure.
using EDLReader = std::function<int(int port, int row)>;
// The reader of a meter that pushes its telegrams: the thread tells it how long to wait for one
// (by the meter's rhythm).
using EDLPushedReader = std::function<int(int port, int row, int maxWaitMs)>;

// Readers that other parts of the meter subsystem supply; until one is installed its port types
// fail every poll.
struct SEDLReaders {
    EDLReader modeC;        // type 79
    EDLReader requestStr;   // type 79, second readout
    EDLReader adapter;      // types 80, 81 and below 79
    EDLReader sml;          // types 82, 83 and above 84
    EDLPushedReader pushed; // type 84
};
// Installs readers (empty members keep the current ones) and returns a copy of the table now in
// use (a copy: another thread may install readers as soon as the lock is released).
SEDLReaders SetEDLReaders(const SEDLReaders& readers);

// The thread procedure; row is clamped to 0..63. Returns the port number.
int EDL_ThreadProc(int row, IEDLThreadHost& host);
int EDL_ThreadProc(int row);

// Starts the thread of a meter row: 0 while no meter is registered (nMeters <= 0), else 1.
int StartEDLMeterThread(int row);

// Asks every meter thread to end (after bStop was set) and joins them.
void JoinEDLMeterThreads();

// Line settings a port type is opened with.
struct SEDLLine {
    int nBaud;
    int nProfile;
};
SEDLLine EDLLineOfType(int portType);
