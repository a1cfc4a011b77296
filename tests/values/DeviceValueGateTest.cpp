// Every row family under one rule: a row stores a sample, keeps a minimum or maximum, shows a
// value and a bar and checks its limits only once its device has given that value. Before it the
// device's record holds zeros (or a -1 of no count) that no device gave. And only while the device
// is fresh: after four failed reads in a row the row keeps the value it showed, and takes nothing
// of its record until the next good read. Where the test can run a family's thread over a
// simulated device, the device's story comes from that thread: its first value from its first
// read, its stale point from the device falling silent, its return from its next good read.

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "FakeK8055.h"
#include "IdleBoard.h"
#include "TestSupport.h"
#include "ValuesFixture.h"
#include "core/help/WinHelp.h"
#include "core/store/Storage.h"
#include "core/store/StoreWriter.h"
#include "core/system/ResourceMeters.h"
#include "devtree/NodeKinds.h"
#include "grid/GridLiveServices.h"
#include "grid/KindCatalogue.h"
#include "meters/CounterCard.h"
#include "meters/K8055Thread.h"
#include "meters/SerialDevice.h"
#include "values/CounterCardRows.h"
#include "values/DustRows.h"
#include "values/InfoRows.h"
#include "values/MeterRows.h"
#include "values/ModbusRows.h"
#include "values/PhoneRows.h"
#include "values/PositionRows.h"
#include "values/RS485Rows.h"
#include "values/S0Rows.h"
#include "values/SerialDeviceRows.h"
#include "values/TarvelinRows.h"
#include "values/UsbIoRows.h"
#include "values/ValueServices.h"
#include "values/WeatherRows.h"

namespace firstvalue {

using namespace valuestest;

constexpr int kSecond = 36000; // both passes fall into slot 3600
constexpr int kSlot = 3600;
constexpr int kStaleSecond = kSecond + 10; // the pass of the stale device, in the next slot
constexpr int kBackSecond = kSecond + 20;  // the pass after the device came back, in the slot after
// What a stale device's record holds in the test: below the lower limit and the first value, so a
// row that took it would show it, keep it as the minimum, store it and raise the lower alarm.
constexpr int kStaleValue = 5;

// The system times a processor-load meter reads: a 50 % load once the test says so.
class CLoadSource final : public ICpuTimeSource {
public:
    bool SystemTimes(SSystemCpuTimes& t) override {
        t = times;
        return true;
    }
    std::uint64_t ProcessTimeUs() override { return 0; }
    std::uint64_t NowUs() override { return nowUs; }
    void HalfLoadForASecond() {
        times.kernel += 10000000; // the idle time counts in the kernel time
        times.idle += 5000000;
        nowUs += 1000000;
    }
    SSystemCpuTimes times{};
    std::uint64_t nowUs = 1000000;
};

class DeviceValueGateTest;

// The moments of a device's story at which the test runs the row's pass: before the device's
// first value, after it, when the device has turned stale, and after its next good read.
enum class EMoment { NoValueYet, Given, Stale, Back };
using AtMoment = std::function<void(EMoment)>;

// One row family: its root and row (with the device set up as its thread finds it before the
// first reading), the device's first value as the thread stores it, and what the row makes of it.
struct SFamily {
    const char* name;
    const char* root;
    const char* row; // item text
    const char* id;  // ID cell: the row's kind
    SRowCells cells; // numbers, limits and actions of the row (the ID is set from id)
    std::function<void(DeviceValueGateTest&)> before;
    std::function<void(DeviceValueGateTest&)> give;
    // Four failed reads of the device, its record holding kStaleValue; empty for a family whose
    // record counts no failed reads.
    std::function<void(DeviceValueGateTest&, CTreeItem* row)> stale;
    std::function<int(CTabulorixTree&, CTreeItem*, int full, int secondOfDay)> run;
    const char* shown; // value cell after the value came
    double extreme;    // minimum and maximum after it
    int stored;        // the slot after one sample of it
    bool judged;       // the family checks limits: the value above the upper limit raises its alarm
    // The family's thread over a simulated device, in place of give and stale: it calls at() at
    // each moment of the story, the record holding kStaleValue at the stale one, and checks that
    // the device was told lost once and back once.
    std::function<void(DeviceValueGateTest&, const AtMoment& at)> drive = nullptr;
};

// Scale and limits most rows share: the value 50 lies above the upper limit 40 and the zero of no
// reading below the lower limit 10; both limits have an action.
SRowCells Cells(const std::string& end = "100", const std::string& range = "100") {
    SRowCells c;
    c.end = end;
    c.range = range;
    c.lower = "10";
    c.lowerAction = "Beep";
    c.upper = "40";
    c.upperAction = "Beep";
    return c;
}

// The family's name in test output.
void PrintTo(const SFamily& family, std::ostream* out) {
    *out << family.name;
}

class DeviceValueGateTest : public CValuesFixture, public ::testing::WithParamInterface<SFamily> {
protected:
    void SetUp() override {
        CValuesFixture::SetUp();
        InstallNodeKindCatalogue();
        InstallValueServices(services);
        std::memset(nodes, 0, sizeof nodes);
        gTVS.tRunTime = 1000; // past the start-up grace of the alarms
        gTVS.nReadCycles = 2;
        gTVS.nSliderRow = -1;
        cpu = std::make_unique<CCpuUsage>(&load);
        SetInfoCpuUsage(cpu.get());
        SetK8055Api(&board);
        LoadK8055Dll();
    }
    void TearDown() override {
        tree.DeleteAll(); // the stores hand their files to the writer before the data root goes
        FlushStoreWrites();
        SetK8055Api(nullptr);
        SetInfoCpuUsage(nullptr);
        gTVS.g_TLNAdapters[0].pNodes = nullptr;
        gTVS.apK8055Nodes[0] = nullptr;
        gTVS.g_apMfcChannels[0] = nullptr;
        ReleaseValueServices();
        SetRowKindCatalogue({});
        CValuesFixture::TearDown();
    }
    const std::string& Cell(CTreeItem* node, int sub) { return node->GetInfo()->GetSubItem(sub); }

public:
    SNodeInfo* RecordOf(CTreeItem* row) { return tree.GetChannelRecord(row); }
    CManualClock& Clock() { return m_clock; }

    SGridLiveServices services;
    SNodeInfo nodes[32]; // a 1-Wire adapter's node buffer
    CLoadSource load;
    std::unique_ptr<CCpuUsage> cpu;
    CIdleK8055 board;
};

// The thread time a driven device's story may take at most (each step takes seconds).
constexpr std::uint64_t kDriveMs = 10 * 60 * 1000;

// The device events a thread told, as code, state and extra.
using Events = std::vector<std::tuple<int, int, int>>;

// The story of a device driven by its thread, told as the thread's time passes (its pauses): the
// row's pass before the device's first value; after it, then the device falls silent; at its stale
// point, with the record holding kStaleValue where the row reads it, then the device answers
// again; after its next good read, when the thread is stopped. The thread is stopped as well after
// kDriveMs of its time, when the story does not come to its end.
class CDeviceStory {
public:
    CDeviceStory(DeviceValueGateTest& t, const AtMoment& at, std::function<SNodeInfo*()> record,
                 std::function<void(bool silent)> silence, std::function<void()> staleValue)
        : m_t(t), m_at(at), m_record(std::move(record)), m_silence(std::move(silence)),
          m_staleValue(std::move(staleValue)), m_end(t.Clock().MonotonicMs() + kDriveMs) {
        t.Clock().Take(EWaiter::Port, [this](int ms) { Pass(ms); });
    }
    ~CDeviceStory() {
        m_t.Clock().Take(EWaiter::Port, nullptr);
        gTVS.bStop.store(0);
    }
    CDeviceStory(const CDeviceStory&) = delete;
    CDeviceStory& operator=(const CDeviceStory&) = delete;

    void Pass(int ms) {
        m_t.Clock().AdvanceMs(static_cast<std::uint64_t>(ms));
        if (m_t.Clock().MonotonicMs() > m_end)
            gTVS.bStop.store(1);
        SNodeInfo* record = m_record();
        if (!record || gTVS.bStop.load() != 0)
            return;
        const EMoment now = m_next;
        if (now == EMoment::NoValueYet) {
            m_next = EMoment::Given;
        } else if (now == EMoment::Given && record->HasReading()) {
            m_next = EMoment::Stale;
        } else if (now == EMoment::Stale && !FreshAt(record->nErrors)) {
            m_staleValue();
            m_next = EMoment::Back;
        } else if (now == EMoment::Back && FreshAt(record->nErrors)) {
            gTVS.bStop.store(1);
        } else {
            return;
        }
        m_at(now);
        if (now == EMoment::Given || now == EMoment::Stale)
            m_silence(now == EMoment::Given);
    }

private:
    DeviceValueGateTest& m_t;
    const AtMoment& m_at;
    std::function<SNodeInfo*()> m_record;
    std::function<void(bool)> m_silence;
    std::function<void()> m_staleValue;
    std::uint64_t m_end;
    EMoment m_next = EMoment::NoValueYet;
};

// A K8055 board at card address 0, swept by its thread: its first value comes with its first
// sweep; it is unplugged until its records are stale, then plugged in again until its next good
// sweep.
void DriveK8055(DeviceValueGateTest& t, const AtMoment& at) {
    CFakeK8055 board;
    board.Board(0).bPresent = true;
    board.Board(0).anAnalog[1] = 50; // input 2, the row's record
    SetK8055Api(&board);
    LoadK8055Dll();
    Events events;
    SBoardHost host;
    host.report = [&](int code, int state, int extra) { events.emplace_back(code, state, extra); };
    {
        const auto input = [] { return gTVS.apK8055Nodes[0] ? &gTVS.apK8055Nodes[0][1] : nullptr; };
        CDeviceStory story(
            t, at, input, [&](bool silent) { board.Board(0).bPowered = !silent; },
            [&] { input()->SetValue(0, kStaleValue); });
        K8055_ThreadProc(board, host);
    }
    SetK8055Api(&t.board);
    FreeK8055Blocks();
    EXPECT_EQ(events, (Events{{0xF190, 0, 0}, {0xF190, 2, 0}, {0xF190, 0, 0}}))
        << "the set present, then the board lost once and back once";
}

// A device on a port that opens whenever asked and stays in use: the thread's events are
// recorded; what the device answers is up to the kinds below.
class CDeviceOnPort : public IDeviceThreadHost {
public:
    bool silent = false; // the device answers nothing
    Events events;
    bool Open(int, int, int) override { return m_open = true; }
    void Close(int) override { m_open = false; }
    bool HasHandle(int) override { return m_open; }
    bool IsMarkedClosed(int) override { return !m_open; }
    void ForgetHandle(int) override { m_open = false; }
    bool IsPortUsed(int) override { return true; }
    void Report(int code, int state, int port) override { events.emplace_back(code, state, port); }
    int Write(int, std::span<const std::uint8_t> bytes) override { return static_cast<int>(bytes.size()); }
    int Read(int, std::span<std::uint8_t>) override { return 0; }
    void BreakAndFlush(int) override {}
    bool SetLine(int, int, int, int, int) override { return m_open; }
    int OpenBaud(int) override { return 0; }
    int WaitForLine(int, std::span<char>, int, int) override { return 0; }
    int WaitForAnswer(int, std::span<char>, int, int) override { return 0; }
    int WriteLine(int, const std::string&) override { return 1; }
    int WaitForCardAnswer(int, std::string&, bool, int) override { return 0; }
    void Release(int) override { m_open = false; }

private:
    bool m_open = false;
};

// A counter card of type 2 (MFC4422): it answers its commands as the card does. Its "iq:" answer
// carries 50 on its second analogue input.
class CCardOnPort final : public CDeviceOnPort {
public:
    int WriteLine(int, const std::string& text) override {
        m_command = text;
        return 1;
    }
    int WaitForCardAnswer(int, std::string& answer, bool, int) override {
        answer = silent ? "" : m_command == "iq:" ? "A0C8032003E800OK" : m_command.starts_with("rd_c:") ? "17" : "OK";
        return static_cast<int>(answer.size());
    }

private:
    std::string m_command;
};

// The counter card, polled by its thread: its first value comes with its first poll; it falls
// silent until its records are stale, then answers again until its next good poll.
void DriveCounterCard(DeviceValueGateTest& t, const AtMoment& at) {
    CCardOnPort card;
    gTVS.g_MFCCards[0].nPollDelayMs = 100;
    gTVS.nMfcCards = 1;
    {
        const auto input = [] { return gTVS.g_apMfcChannels[0] ? &gTVS.g_apMfcChannels[0][2] : nullptr; };
        CDeviceStory story(
            t, at, input, [&](bool silent) { card.silent = silent; }, [&] { input()->SetValue(0, kStaleValue); });
        MFC_ThreadProc(gTVS.g_MFCCards[0].nPort, card);
    }
    FreeMfcChannels();
    EXPECT_EQ(card.events, (Events{{0xF180, 2, 5}, {0xF180, 0, 5}})) << "lost once, back once";
}

// A serial device described by an INI file, sending "VAL:50" lines. Every line wait first lets
// the test look at the records (the thread reads lines back to back without a pause of its own).
class CLineDeviceOnPort final : public CDeviceOnPort {
public:
    int lostAtAge = -1; // the record's age when the loss was told
    std::function<void()> onWait;
    void Report(int code, int state, int port) override {
        CDeviceOnPort::Report(code, state, port);
        if (state == kDeviceLost)
            lostAtAge = gTVS.aSerialsNodes[0].nAge();
    }
    int WaitForLine(int, std::span<char> text, int, int) override {
        onWait();
        std::fill(text.begin(), text.end(), '\0');
        if (silent)
            return 0;
        const std::string line = "VAL:50";
        std::copy(line.begin(), line.end(), text.begin());
        return static_cast<int>(line.size());
    }
};

// The serial device, read by its thread: its first value comes with its first line; it falls
// silent until its record is stale, then sends again until its next line.
void DriveSerialDevice(DeviceValueGateTest& t, const AtMoment& at) {
    constexpr int kPort = 9;
    gTVS.g_SerialDevices[0].nPort = kPort;
    gTVS.nSerialDevices = 1;
    tlntest::WriteFile(SerialDeviceIniPath(kPort, 0), "[Device]\nAdaptorType=17\nKalman1=0\n"); // values unfiltered
    CLineDeviceOnPort device;
    {
        CDeviceStory story(
            t, at, [] { return &gTVS.aSerialsNodes[0]; }, [&](bool silent) { device.silent = silent; },
            [] { gTVS.g_SerialDevices[0].dValue = kStaleValue; });
        device.onWait = [&] { story.Pass(1000); }; // a line's wait takes its time too
        SerialDevice_ThreadProc(0, device);
    }
    EXPECT_EQ(device.events, (Events{{0xF141, 2, kPort}, {0xF141, 0, kPort}})) << "lost once, back once";
    EXPECT_EQ(device.lostAtAge, kStaleReads) << "lost at its stale point";
}

std::vector<SFamily> Families() {
    using T = DeviceValueGateTest;
    std::vector<SFamily> f;
    f.push_back({"OneWire", "Tarvelin 1", "1", "11111111000028", Cells(),
                 [](T& t) {
                     gTVS.dwCategories = 0x2;
                     gTVS.g_TLNAdapters[0].pNodes = t.nodes;
                     // The read cycle flagged the node: it was enumerated, its values are zeros.
                     t.nodes[0].AddFlags(0, CF_NEW_VALUE);
                 },
                 [](T& t) {
                     SNodeInfo& node = t.nodes[0];
                     node.SetValue(0, 50);
                     node.SetMin(0, 50); // the adapter thread keeps the extremes in raw units
                     node.SetMax(0, 50);
                     node.AddFlags(0, CF_NEW_VALUE);
                     node.SetHasReading(true);
                 },
                 [](T& t, CTreeItem*) {
                     t.nodes[0].SetValue(0, kStaleValue);
                     t.nodes[0].AddFlags(0, CF_NEW_VALUE);
                     t.nodes[0].nErrors = 4;
                 },
                 UpdateTarvelinRows, "50.00", 50, 50, true});
    f.push_back({"Weather", "WEATHER-I/O", "01.3", "000000008004F8", Cells(), [](T&) {},
                 [](T&) {
                     gTVS.g_WeatherStation.afValues[4] = 50.0f; // outdoor temperature
                     gTVS.g_WeatherStation.dwValidMask |= 1u << 4;
                 },
                 [](T&, CTreeItem*) {
                     gTVS.g_WeatherStation.afValues[4] = kStaleValue;
                     gTVS.g_WeatherStation.nAge = 4;
                 },
                 UpdateWeatherRows, "50.00", 50, 50, true});
    f.push_back({"Modbus", "Modbus-I/O 1", "1.0", "000000000000EC", Cells("1", "1"),
                 [](T&) {
                     gTVS.dwCategories2 = 0x2;
                     gTVS.nModbusBuses = 1;
                     gTVS.g_ModbusBuses[0].nMeters = 1;
                     gTVS.g_ModbusMeters[0].dCostFactor = 1;
                 },
                 [](T&) {
                     gTVS.g_ModbusMeters[0].dPower = 50;
                     gTVS.g_ModbusMeters[0].MarkRead(MODBUS_READ_POWER);
                 },
                 [](T&, CTreeItem*) {
                     gTVS.g_ModbusMeters[0].dPower = kStaleValue;
                     gTVS.aModbusNodes[0].nErrors = 4; // the bus's failed reads
                 },
                 UpdateModbusRows, "50.00", 50, 50, true});
    f.push_back({"RS485", "RS485-I/O", "1.0", "000000000000EB", Cells(),
                 [](T&) {
                     gTVS.dwCategories = 0x1;
                     gTVS.nRS485Adapters = 1;
                     gTVS.g_RS485Counters[0].dFactor = 1;
                 },
                 [](T&) {
                     gTVS.g_RS485Counters[0].dPower = 50;
                     gTVS.aRS485Nodes[0].SetHasReading(true);
                 },
                 [](T&, CTreeItem*) {
                     gTVS.g_RS485Counters[0].dPower = kStaleValue;
                     gTVS.aRS485Nodes[0].nErrors = 4;
                 },
                 UpdateRs485Rows, "50.00", 50, 50, true});
    f.push_back({"SerialDevice", "Serials", "01", "000000000000E8", Cells(), [](T&) { gTVS.dwCategories = 0x100; },
                 nullptr, nullptr, UpdateSerialRows, "50", 50, 50, false, DriveSerialDevice});
    f.push_back({"PcLoad", "Info", "01", "000000000000B0", Cells("100", "10000"), [](T&) { gTVS.dwCategories = 0x8; },
                 [](T& t) { t.load.HalfLoadForASecond(); }, nullptr, UpdateInfoRows, "50.00", 50, 5000, true});
    f.push_back({"PositionSatellites", "Position 1", "08", "000000000000F7", Cells(),
                 [](T&) {
                     gTVS.dwCategories = 0x40;
                     gTVS.nGpsDevices = 1;
                     gTVS.aGpsInfo[0].nSatsUsed = -1; // a receiver plugged in again: no line yet
                 },
                 [](T&) {
                     gTVS.aGpsInfo[0].nSatsUsed = 8;
                     gTVS.aGpsInfo[0].dwValuesRead |= GPS_READ_SATELLITES;
                 },
                 [](T&, CTreeItem*) {
                     gTVS.aGpsInfo[0].nSatsUsed = kStaleValue;
                     gTVS.aGpsInfo[0].nFailedReads = 4; // read periods without a sentence
                 },
                 UpdatePositionRows, "8", 8, 8, false});
    f.push_back({"FineDust", "Air 1", "01", "000000000000E0", Cells(), [](T&) { gTVS.dwCategories = 0x80; },
                 [](T&) {
                     gTVS.g_SDS011Sensors[0].wPM10 = 50;
                     gTVS.g_SDS011Sensors[0].dwFrames = 1;
                 },
                 [](T& t, CTreeItem* row) {
                     gTVS.g_SDS011Sensors[0].wPM10 = kStaleValue;
                     t.RecordOf(row)->nErrors = 4;
                 },
                 UpdateAirRows, "50.00", 50, 50, true});
    f.push_back({"Meter", "EDL-I/O", "1.2", "000000002002F8", Cells(),
                 [](T&) {
                     gTVS.dwCategories = 0x800000u;
                     gTVS.nMeters = 1;
                     gTVS.g_EDLMeters[0].dViewFactor = 1;
                 },
                 [](T&) {
                     gTVS.g_EDLMeters[0].adSlotValue[2] = 50; // power, stored in tenths of its unit
                     gTVS.g_EDLMeters[0].adwFoundMask[0] |= 1u << 2;
                 },
                 [](T&, CTreeItem*) {
                     gTVS.g_EDLMeters[0].adSlotValue[2] = kStaleValue;
                     gTVS.g_EDLMeters[0].nFailures = 4;
                 },
                 UpdateEdlRows, "50.00", 50, 5, true});
    f.push_back({"S0", "S0-Counter", "1.0", "000000000000DE", Cells("1", "1"),
                 [](T&) {
                     gTVS.dwCategories = 0x80000000u;
                     gTVS.g_S0Adapters[0].dViewFactor = 1;
                     SNodeInfo& input = gTVS.aS0Nodes[0];
                     input.dFactor() = 1;
                     input.dOffset() = 1;
                     // The counting window opened with the input's pass.
                     input.SetShown(0, static_cast<std::int32_t>(ProgramClock().MonotonicMs()));
                 },
                 [](T&) {
                     gTVS.aS0Nodes[0].SetValue(0, 50); // the rate of the first closed window
                     gTVS.aS0Nodes[0].SetHasReading(true);
                 },
                 [](T&, CTreeItem*) {
                     gTVS.aS0Nodes[0].SetValue(0, kStaleValue);
                     gTVS.aS0Nodes[0].nErrors = 4; // the converter could not be opened
                 },
                 UpdateS0Rows, "50.00", 50, 50, true});
    f.push_back({"UsbIo", "USB-I/O 0", "2", "000000000000E1", Cells(), [](T&) { gTVS.dwCategories = 0x2; }, nullptr,
                 nullptr, UpdateUsbIoRows, "50.00", 50, 50, true, DriveK8055});
    f.push_back({"CounterCard", "MFC-I/O 0", "3", "000000000000E6", Cells(),
                 [](T&) {
                     gTVS.dwCategories = 0x2;
                     gTVS.g_MFCCards[0].nPort = 5;
                     gTVS.g_MFCCards[0].nCardType = 2;
                 },
                 nullptr, nullptr, UpdateMfcIoRows, "50.00", 50, 50, true, DriveCounterCard});
    f.push_back({"PhoneSignal", "Phone", "06", "000000000000C5", Cells(),
                 [](T&) {
                     gTVS.dwCategories = 0x10;
                     gTVS.nGsmDevices = 1; // a modem on its port that has not answered yet
                 },
                 [](T&) {
                     SGsmInfo& g = gTVS.GSM_Info;
                     g.nSignal = 50;
                     g.dwValuesRead = GSM_READ_SIGNAL; // its answer to the signal poll
                     g.dwRecvTickStart = 4711;         // its first line came
                     g.dwRecvTickCount = 1200;
                 },
                 [](T&, CTreeItem*) {
                     gTVS.GSM_Info.nSignal = kStaleValue;
                     gTVS.GSM_Info.dwRecvTickCount = 60001; // silent for more than a minute
                 },
                 UpdatePhoneRows, "50", 50, 50, true});
    return f;
}

TEST_P(DeviceValueGateTest, NothingOfTheDeviceBeforeItsFirstValueAndAllOfItAfter) {
    const SFamily& family = GetParam();
    family.before(*this);
    CTreeItem* root = tree.InsertRootItem(Row(family.root));
    if (std::string(family.root).starts_with("MFC"))
        root->GetInfo()->m_nImage = 142; // the card present, as the device tree builds it
    SRowCells cells = family.cells;
    cells.id = family.id;
    CTreeItem* row = tree.InsertItem(root, CellsRow(family.row, cells), true);
    tree.Expand(root, root->m_nRow);
    UseDataRoot();
    const int type = tree.GetItemType(row);
    const int channel = tree.GetChannelIndex(row);
    row->GetInfo()->m_pStorage.reset(
        new CStorage(nullptr, nullptr, Segment(std::string(family.id) + "_" + std::to_string(channel)).c_str(),
                     STORE_DAY_SLOTS, type, 0, channel, 1));
    // Minimum and maximum, as a statistics reset leaves them once the device's record is there.
    std::optional<SStatisticsSlot> extremes;

    const std::vector<std::string> judged =
        family.judged ? std::vector<std::string>{"16:Beep"} : std::vector<std::string>{};
    const auto at = [&](EMoment moment) {
        if (moment == EMoment::NoValueYet) {
            extremes = FindStatisticsSlot(tree, row);
            ASSERT_TRUE(extremes);
            extremes->SetMin(kMinStart, 0);
            extremes->SetMax(kMaxStart, 0);
        }
        ASSERT_TRUE(extremes);
        switch (moment) {
        case EMoment::NoValueYet:
            family.run(tree, root, 0, kSecond);
            EXPECT_EQ(Cell(row, SUB_VALUE), "") << "a value no device gave";
            EXPECT_EQ(Cell(row, SUB_BAR), "");
            EXPECT_EQ(extremes->Min(), kMinStart) << "kept as a minimum";
            EXPECT_EQ(extremes->Max(), kMaxStart) << "kept as a maximum";
            EXPECT_EQ(runner.commands, std::vector<std::string>{}) << "judged against the limits";
            break;
        case EMoment::Given:
            family.run(tree, root, 0, kSecond);
            EXPECT_EQ(Cell(row, SUB_VALUE), family.shown);
            EXPECT_NE(Cell(row, SUB_BAR), "");
            EXPECT_EQ(extremes->Min(), family.extreme);
            EXPECT_EQ(extremes->Max(), family.extreme);
            EXPECT_EQ(row->GetInfo()->m_pStorage->MemFileGetValueAt(kSlot), family.stored)
                << "the slot holds the device's value alone";
            EXPECT_EQ(runner.commands, judged);
            break;
        case EMoment::Stale:
            // The row keeps what it showed and takes nothing of its record.
            family.run(tree, root, 0, kStaleSecond);
            EXPECT_EQ(Cell(row, SUB_VALUE), family.shown) << "the last value stays on show";
            EXPECT_EQ(row->GetInfo()->m_crAlarm, kStaleRowColor);
            EXPECT_EQ(extremes->Min(), family.extreme) << "a stale record's value kept as a minimum";
            EXPECT_EQ(extremes->Max(), family.extreme);
            EXPECT_EQ(row->GetInfo()->m_pStorage->MemFileGetValueAt(kSlot + 1), 0) << "a stale device's slot stored";
            EXPECT_EQ(runner.commands, judged) << "a stale record's value judged against the limits";
            break;
        case EMoment::Back:
            // The device's next good read: the row takes its value again.
            family.run(tree, root, 0, kBackSecond);
            EXPECT_EQ(Cell(row, SUB_VALUE), family.shown);
            EXPECT_EQ(row->GetInfo()->m_crAlarm, kNormalRowColor);
            EXPECT_EQ(row->GetInfo()->m_pStorage->MemFileGetValueAt(kSlot + 2), family.stored)
                << "nothing stored after the device came back";
            // The pass ran in the slot between and the device was lost in it: no sample stands there.
            EXPECT_FALSE(row->GetInfo()->m_pStorage->HoldsSampleAt(kSlot + 1))
                << "the slot the device was lost in took the value it came back with";
            break;
        }
    };
    std::vector<EMoment> seen;
    const auto record = [&](EMoment moment) {
        seen.push_back(moment);
        at(moment);
    };
    if (family.drive) {
        family.drive(*this, record);
        EXPECT_EQ(seen, (std::vector<EMoment>{EMoment::NoValueYet, EMoment::Given, EMoment::Stale, EMoment::Back}))
            << "the device's story did not come to its end";
        return;
    }
    record(EMoment::NoValueYet);
    family.give(*this);
    record(EMoment::Given);
    if (family.stale) {
        family.stale(*this, row);
        record(EMoment::Stale);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryRowFamily, DeviceValueGateTest, ::testing::ValuesIn(Families()),
                         [](const ::testing::TestParamInfo<SFamily>& info) { return std::string(info.param.name); });

} // namespace firstvalue
