// Keeping a port over its closes: who keeps it (a search, a device thread) and when it is given
// back, seen as another program sees it (can it take the device's lock?) and by the descriptors
// this process has open.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

#include "DeviceHolders.h"
#include "FakeSerialBackend.h"
#include "PortTestEnv.h"
#include "PtyDevice.h"
#include "core/logfiles/Log.h"
#include "ports/DeviceProbes.h"
#include "ports/IrdaPort.h"
#include "ports/PortKeep.h"
#include "ports/PortRecords.h"
#include "sim/TestSupport.h"

using namespace std::chrono_literals;

namespace {

constexpr int kPort = 7;

class PortKeepTest : public ::testing::Test {
protected:
    CPortTestEnv env;
    CIrdaPort port;

    void TearDown() override {
        if (gTVS.ahComPort[kPort].load() > 0)
            port.CloseCOM(kPort);
    }
};

// A kept port (a search probes it, or a device thread serves it) stays locked while it is closed
// between two opens, and the next open takes the same descriptor back; when the keeping ends the
// port is free. A port no longer used, or whose device hung up, is not kept over a close.
TEST_F(PortKeepTest, AKeptPortStaysLockedWhileClosedUntilTheKeepEnds) {
    struct Case {
        const char* what;
        bool served;            // a device thread was started for the port before the search ended
        bool used;              // the port stays in the set of used ports
        bool hangUp;            // the device hangs up before the close
        bool lockedAfterClose;  // while the search keeps it
        bool lockedAfterSearch; // after the search's keep ended
    };
    const Case cases[] = {
        {"nothing found", false, true, false, true, false},
        {"a meter found", true, true, false, true, true},
        {"left out of the used ports", true, false, false, false, false},
        {"hung up", true, true, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CPtyDevice own;
        ASSERT_TRUE(own.IsOpen());
        MapComPortPath(kPort, own.SlavePath());
        SetPortUsed(kPort, c.used);
        const int before = OpenDescriptors();
        {
            CFakeSerialBackend fake;
            const CSearchPortKeep keep(kPort);
            ASSERT_EQ(port.OpenCOM(kPort, 9600, 3), 1);
            if (c.hangUp)
                own.Hangup();
            const int open = OpenDescriptors();
            EXPECT_EQ(port.CloseCOM(kPort), 1);
            // Every close ends the port's wake-up event; the device's descriptor stays when kept.
            EXPECT_EQ(OpenDescriptors(), open - 1 - (c.lockedAfterClose ? 0 : 1));
            if (!c.hangUp) { // the path of a device that hung up is gone
                EXPECT_EQ(DeviceLockFree(own.SlavePath()), !c.lockedAfterClose);
            }
            if (c.lockedAfterClose) {
                EXPECT_EQ(port.OpenCOM(kPort, 4800, 3), 1) << "the kept descriptor does not open again";
                EXPECT_EQ(fake.OpenCount(), 1) << "the device was opened anew, not taken back";
                EXPECT_EQ(port.CloseCOM(kPort), 1);
            }
            if (c.served)
                BeginDeviceKeep(kPort);
        }
        if (!c.hangUp) {
            EXPECT_EQ(DeviceLockFree(own.SlavePath()), !c.lockedAfterSearch);
            EXPECT_EQ(OpenDescriptors(), before + (c.lockedAfterSearch ? 1 : 0));
        }
        // The device's thread ends: its port is free, its descriptor closed.
        if (c.served)
            EndDeviceKeep(kPort);
        if (!c.hangUp) {
            EXPECT_TRUE(DeviceLockFree(own.SlavePath()));
            EXPECT_EQ(OpenDescriptors(), before);
        }
    }
}

// What happens to a port, step by step: the keeps of searches and device threads, the opens and
// closes of a probe or driver, what a probe found, and checks of what another program finds.
enum class EStep {
    SearchBegins, // a search begins to probe the port
    SearchEnds,
    SearchPassesOver, // check: a search that begins now is refused the port, and keeps nothing
    Opens,            // a probe or a driver opens the port
    OpenFails,        // the same while the device is out: the open fails
    Closes,
    FoundMeter,           // the probe sets the kind of the device it found
    FoundModem,           // a plain data modem, which no thread of this program serves
    FoundS0,              // the probe registers an S0 adapter, whose thread starts when the search ends
    ThreadBegins,         // a device thread is started for the port
    ThreadEnds,           // the device thread that began first of those still running ends
    ItsThreadStarts,      // the thread of the device found is started (a thread of the program's owner)
    ItsThreadEnds,        // and ends
    ItsThreadCannotStart, // the system refuses to create that thread
    FailureLogged,        // check: the event log names the thread that was not started
    ReadOnlyBack,         // a user of the device offers its own read-only lock holder back to the port
    PulledOut,            // the device is pulled out (its terminal goes away)
    PluggedIn,            // and plugged in again under the same name
    Held,                 // check: another program cannot take the device's lock
    Free,                 // check: it can
    Writes,               // check: the port opens, a write reaches the device, and the port closes
};

constexpr char kThreadGroup[] = "kept port's device";

// A gate the device thread of an order waits at until the order lets it end.
struct SGate {
    std::mutex lock;
    std::condition_variable cv;
    bool open = false;
    void Open() {
        {
            std::lock_guard hold(lock);
            open = true;
        }
        cv.notify_all();
    }
    void Wait() {
        std::unique_lock hold(lock);
        cv.wait(hold, [this] { return open; });
    }
};

std::string EventLog() {
    std::ifstream in(CLog::LogFileName(ProgramClock().Now()));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs the steps of one order on a device of its own, and afterwards ends what is still begun.
class CKeepOrder {
public:
    explicit CKeepOrder(CPtyDevice& device) : m_device(device) {}

    void Run(const std::vector<EStep>& steps) {
        int n = 0;
        for (const EStep step : steps) {
            SCOPED_TRACE(testing::Message() << "step " << n++);
            Do(step);
        }
    }
    // Ends the threads and searches still running: nothing keeps the port after them.
    void EndTheRest() {
        if (m_gate)
            Do(EStep::ItsThreadEnds);
        while (m_awaited > 0) {
            HandOverAwaitedKeep(kPort); // as the thread the device waits for takes the port
            --m_awaited;
        }
        while (m_threads > 0)
            Do(EStep::ThreadEnds);
        while (m_searches > 0)
            Do(EStep::SearchEnds);
        if (gTVS.ahComPort[kPort].load() > 0)
            m_port.CloseCOM(kPort);
    }

private:
    void Do(EStep step) {
        switch (step) {
        case EStep::SearchBegins:
            BeginSearchKeep(kPort);
            ++m_searches;
            break;
        case EStep::SearchEnds:
            EndSearchKeep(kPort);
            --m_searches;
            break;
        case EStep::SearchPassesOver: {
            const CSearchPortKeep keep(kPort);
            EXPECT_FALSE(keep.Searchable()) << "a search may probe the port of a device this program serves";
            break;
        }
        case EStep::Opens:
            EXPECT_EQ(m_port.OpenCOM(kPort, 9600, 3), 1);
            break;
        case EStep::OpenFails:
            EXPECT_EQ(m_port.OpenCOM(kPort, 9600, 3), 0);
            break;
        case EStep::Closes:
            EXPECT_EQ(m_port.CloseCOM(kPort), 1);
            break;
        case EStep::FoundMeter:
            SetPortType(kPort, PORT_EDL);
            break;
        case EStep::FoundModem:
            SetPortType(kPort, PORT_MODEM);
            break;
        case EStep::FoundS0:
            // A converter with both modem-line loops, as the search's loop tests found it.
            SetPortField(kPort, &SPortInfo::nVendorId, 0x0403);
            SetPortField(kPort, &SPortInfo::nProductId, 0x6001);
            SetPortSerial(kPort, "FTS0KEEP");
            SetPortType(kPort, PORT_S0);
            ASSERT_EQ(FindAndStartS0(kPort, 1, 15), 1);
            ++m_awaited;
            break;
        case EStep::ItsThreadStarts:
            m_gate = std::make_shared<SGate>();
            EXPECT_TRUE(StartPortThread(kThreadGroup, kPort, [gate = m_gate] { gate->Wait(); }));
            m_awaited = 0;
            break;
        case EStep::ItsThreadEnds:
            m_gate->Open();
            EXPECT_EQ(DeviceThreads().Join(kThreadGroup), 1);
            m_gate.reset();
            break;
        case EStep::ItsThreadCannotStart: {
            m_logBefore = EventLog().size();
            DeviceThreads().SetStartRefusal([](const std::string& group) { return group == kThreadGroup; });
            bool ran = false;
            EXPECT_FALSE(StartPortThread(kThreadGroup, kPort, [&ran] { ran = true; }));
            DeviceThreads().SetStartRefusal(nullptr);
            EXPECT_FALSE(ran);
            EXPECT_EQ(DeviceThreads().Count(kThreadGroup), 0);
            m_awaited = 0;
            break;
        }
        case EStep::FailureLogged: {
            const std::string log = EventLog();
            EXPECT_NE(log.find("beginthreadfailure..\t[" + std::string(kThreadGroup) + ", COM7]", m_logBefore),
                      std::string::npos)
                << log;
            break;
        }
        case EStep::ThreadBegins:
            BeginDeviceKeep(kPort);
            ++m_threads;
            break;
        case EStep::ThreadEnds:
            EndDeviceKeep(kPort);
            --m_threads;
            break;
        case EStep::ReadOnlyBack: {
            const int holder = ::open(m_device.SlavePath().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(holder, 0);
            ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
            ReturnPortDescriptor(kPort, holder);
            break;
        }
        case EStep::PulledOut:
            m_device.PullOut();
            break;
        case EStep::PluggedIn:
            ASSERT_TRUE(m_device.PlugIn(5s)) << "the device's name is still held";
            break;
        case EStep::Held:
            EXPECT_FALSE(DeviceLockFree(m_device.SlavePath())) << "another program can take the port";
            break;
        case EStep::Free:
            EXPECT_TRUE(DeviceLockFree(m_device.SlavePath())) << "the port is still held";
            break;
        case EStep::Writes:
            m_device.Script().ClearReceived();
            ASSERT_EQ(m_port.OpenCOM(kPort, 9600, 3), 1);
            EXPECT_EQ(m_port.WriteCOM(kPort, "ping", 4), 4) << "a write of the port failed";
            EXPECT_TRUE(m_device.Script().WaitReceived("ping", 5s)) << "the write did not reach the device";
            EXPECT_EQ(m_port.CloseCOM(kPort), 1);
            break;
        }
    }

    CPtyDevice& m_device;
    CIrdaPort m_port;
    int m_searches = 0;
    int m_threads = 0;
    int m_awaited = 0;             // devices found whose thread has not started
    std::shared_ptr<SGate> m_gate; // the running thread of the device found
    std::size_t m_logBefore = 0;   // the event log's length before a thread was refused
};

// Each order ends with the port held while a search or a thread of this program still uses it,
// and free once none does, whatever kind the search found and in whatever order the owners of
// the port's keep end; the port's next open gets a descriptor it can write through.
TEST_F(PortKeepTest, APortIsHeldExactlyWhileASearchOrADeviceThreadUsesIt) {
    using enum EStep;
    struct Case {
        const char* what;
        std::vector<EStep> order;
    };
    const Case cases[] = {
        {"a device thread that ends before the search's keep ends",
         {SearchBegins, Opens, FoundMeter, ThreadBegins, Closes, Held, ThreadEnds, Held, SearchEnds, Free}},
        {"a device thread that outlasts the search",
         {SearchBegins, Opens, FoundMeter, ThreadBegins, SearchEnds, Held, Closes, Held, ThreadEnds, Free}},
        {"a kind without a thread, the port left open by its probe",
         {SearchBegins, Opens, FoundModem, SearchEnds, Free}},
        {"a kind without a thread, the port closed by its probe",
         {SearchBegins, Opens, FoundModem, Closes, Held, SearchEnds, Free}},
        {"a read-only descriptor offered back", {SearchBegins, ReadOnlyBack, Writes, Held, SearchEnds, Free}},
        {"a device replugged under the same name while its thread keeps the port",
         {SearchBegins, Opens, FoundMeter, ThreadBegins, SearchEnds, Closes, Held, PulledOut, OpenFails, PluggedIn,
          Writes, Held, ThreadEnds, Free}},
        {"a replugged device's new thread begins before the old one ends",
         {SearchBegins, Opens, FoundMeter, ThreadBegins, SearchEnds, Closes, PulledOut, OpenFails, PluggedIn,
          SearchBegins, Opens, FoundMeter, ThreadBegins, SearchEnds, ThreadEnds, Closes, Held, ThreadEnds, Free}},
        // A device found whose thread starts only after the search ended (an S0 adapter) keeps the
        // port through to its thread, whatever the order of the searches over the port.
        {"a device found whose thread starts after the search ended",
         {SearchBegins, Opens, FoundS0, SearchEnds, Held, ItsThreadStarts, Held, Closes, Held, Writes, Held,
          ItsThreadEnds, Free}},
        {"a device found by the search that ends last",
         {SearchBegins, SearchBegins, Opens, FoundS0, SearchEnds, Held, SearchEnds, Held, ItsThreadStarts, Held, Closes,
          ItsThreadEnds, Free}},
        {"a device found by the search that ends first",
         {SearchBegins, Opens, FoundS0, SearchBegins, SearchEnds, Held, SearchEnds, Held, ItsThreadStarts, Closes,
          ItsThreadEnds, Free}},
        {"a search after the device was found, before its thread starts",
         {SearchBegins, Opens, FoundS0, SearchEnds, SearchPassesOver, Held, ItsThreadStarts, SearchPassesOver, Held,
          Closes, ItsThreadEnds, Free}},
        {"a device found whose thread starts before the search ends",
         {SearchBegins, Opens, FoundS0, ItsThreadStarts, SearchEnds, Held, Closes, Held, ItsThreadEnds, Free}},
        // A thread that cannot be created keeps nothing: the port is free once no search keeps it.
        {"the thread of a device found cannot be created after the search",
         {SearchBegins, Opens, FoundS0, SearchEnds, Held, ItsThreadCannotStart, Free, FailureLogged}},
        {"a device thread that cannot be created during the search",
         {SearchBegins, Opens, FoundMeter, ItsThreadCannotStart, Held, SearchEnds, Free, FailureLogged}},
    };
    tlntest::CTempDir root("tln-keep-orders"); // the event log's data root
    ASSERT_FALSE(root.Path().empty());
    std::snprintf(gTVS.szData_Path_buffer, sizeof gTVS.szData_Path_buffer, "%s/", root.Path().c_str());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CPtyDevice device;
        ASSERT_TRUE(device.IsOpen());
        MapComPortPath(kPort, device.SlavePath());
        SetPortUsed(kPort, true);
        SetPortType(kPort, PORT_NOTHING);
        const int before = OpenDescriptors();
        CKeepOrder order(device);
        order.Run(c.order);
        order.EndTheRest();
        EXPECT_TRUE(DeviceLockFree(device.SlavePath())) << "the port is held after every keep ended";
        EXPECT_EQ(OpenDescriptors(), before) << "a descriptor of the port is left open";
    }
}

} // namespace
