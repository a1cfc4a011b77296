/*
 * Finds the USB weather station, reads and writes its memory in 32-byte blocks and sets it up for
 * logging every minute. An exchange starts with an 8-byte command sent behind report id 0, and the
 * answer is gathered from input reports. FindWeatherStation stores the ids of the station in
 * gTVS.g_WeatherStation; ReadBlock later fills in its fixed block, kind and record step there.
 * Commands and answers are not matched by any number, so exchanges with one device must not
 * overlap.
 */
#include "phone/WeatherStation.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>

#include "core/codes/Categories.h"
#include "core/foundation/Clock.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/MessageBox.h"
#include "core/foundation/StopFlag.h"
#include "core/foundation/StrFormat.h"
#include "core/foundation/StringTable.h"
#include "core/log/DebugOut.h"
#include "core/logfiles/TraceFile.h"
#include "core/settings/Registry.h"
#include "core/store/Storage.h"
#include "phone/WeatherDecode.h"

namespace {

constexpr int kReportBytes = 8;
// The limit holds for each report, not for a block: a block arriving in four reports may take
// almost 6 seconds.
constexpr int kReadReportMs = 1500;
constexpr int kSetupAttempts = 10;
constexpr std::size_t kIntervalByte = 0x10;

constexpr std::uint16_t kStations[][2] = {{0x1941, 0x8021}, {0x10C4, 0x8468}};

// Addresses go out high byte first: 0x1FF0 is sent as 0x1F, then 0xF0.
std::uint8_t Hi(int address) {
    return static_cast<std::uint8_t>((address >> 8) & 0xFF);
}
std::uint8_t Lo(int address) {
    return static_cast<std::uint8_t>(address & 0xFF);
}

std::uint64_t NowMs() {
    return ProgramClock().MonotonicMs();
}

// Writes the 9-byte report of 8 bytes: the bytes the library wrote (with the report id), or -1.
int WriteReport(IHidDevice& device, std::span<const std::uint8_t> eight) {
    // Byte 0 stays 0 as the report id; input shorter than 8 bytes is padded with zeros.
    std::array<std::uint8_t, 9> report{};
    std::copy_n(eight.begin(), std::min<std::size_t>(eight.size(), 8), report.begin() + 1);
    const int written = device.Write(report);
    if (written < kReportBytes)
        DebugOut("Error %ld in hid_write 1\n", static_cast<long>(written));
    return written;
}

} // namespace

void WeatherPause(int ms) {
    ProgramClock().Wait(EWaiter::Weather, std::chrono::milliseconds(ms));
}

// A full write counts 9 bytes with the report id, but a count of 8 is accepted too.
bool TWh1080Device::WriteCommand(IHidDevice& device, const std::uint8_t (&command)[8]) {
    return WriteReport(device, command) >= kReportBytes;
}

int TWh1080Device::ReadReports(IHidDevice& device, std::span<std::uint8_t> buffer, int wanted) {
    // Limits the request to the buffer, so the copy below cannot run past its end.
    wanted = std::min<int>(wanted, static_cast<int>(buffer.size()));
    int got = 0;
    std::array<std::uint8_t, 32> report{};
    while (got < wanted) {
        const int n = device.Read(report, kReadReportMs);
        if (n <= 0)
            break;
        // Cuts the last report to what is still wanted. With 8-byte reports, 32 bytes take four
        // rounds; a time-out after the third returns 24.
        const int take = std::min(n, wanted - got);
        std::copy_n(report.begin(), take, buffer.begin() + got);
        got += take;
    }
    return got;
}

SBlockRead TWh1080Device::ReadBlockChecked(IHidDevice& device, int address, std::span<std::uint8_t, 32> buffer) {
    const std::uint8_t command[8] = {0xA1, Hi(address), Lo(address), 0x20, 0xA1, Hi(address), Lo(address), 0x20};
    const std::uint64_t start = NowMs();
    // A command that fails is sent once more after 50 ms; a second failure returns nReceived 0.
    if (!WriteCommand(device, command)) {
        WeatherPause(50);
        if (!WriteCommand(device, command))
            return {};
    }
    std::array<std::uint8_t, 32> received{};
    SBlockRead result;
    result.nReceived = ReadReports(device, received, WEATHER_BLOCK);
    // Only a whole block replaces what the buffer held.
    if (result.nReceived < WEATHER_BLOCK)
        return result;
    std::copy(received.begin(), received.end(), buffer.begin());
    result.bPairValid = IsLeadingPairValid(received[0], received[1]);
    if (!result.bPairValid)
        DebugOut("---- bad magic number 0x%02X 0x%02X %03d\n", received[0], received[1],
                 static_cast<int>(NowMs() - start));
    return result;
}

// Folds both failures into 0. After a wrong leading pair the buffer has still been overwritten, so
// its contents count only when 32 is returned.
int TWh1080Device::ReadValidatedBlock(IHidDevice& device, int address, std::span<std::uint8_t, 32> buffer) {
    const SBlockRead read = ReadBlockChecked(device, address, buffer);
    return read.nReceived >= WEATHER_BLOCK && read.bPairValid ? WEATHER_BLOCK : 0;
}

// Unlike the checked read, this fills the caller's buffer directly, so a short answer leaves it
// partly overwritten.
int TWh1080Device::ReadRawBlock(IHidDevice& device, int address, std::span<std::uint8_t> buffer) {
    const std::uint8_t command[8] = {0xA1, Hi(address), Lo(address), 0x20, 0xA1, 0x00, 0x00, 0x20};
    if (!WriteCommand(device, command))
        return 0;
    return ReadReports(device, buffer, WEATHER_BLOCK);
}

int TWh1080Device::WriteFixedBlock(IHidDevice& device, std::span<const std::uint8_t> data) {
    const std::uint8_t command[8] = {0xA0, 0x00, 0x00, 0x20, 0xA0, 0x00, 0x00, 0x20};
    if (!WriteCommand(device, command))
        return 0;
    int sent = 0;
    // Sends whole groups of 8 bytes and at most 32 bytes; a shorter remainder is not sent.
    for (std::size_t i = 0; i + kReportBytes <= data.size() && i < WEATHER_BLOCK; i += kReportBytes) {
        const int written = WriteReport(device, data.subspan(i, kReportBytes));
        if (written < kReportBytes)
            break;
        // Leaves out the report id: 9 bytes written count as 8, so four full reports give 32.
        sent += written - 1;
    }
    std::array<std::uint8_t, 9> answer{};
    // Takes the station's answer off the input so that a later read does not mistake it for its
    // own data. The return value does not depend on it.
    device.Read(answer, 1200);
    return sent;
}

int TWh1080Device::ConfirmWrite(IHidDevice& device) {
    const std::uint8_t command[8] = {0xA2, 0x00, 0x1A, 0x20, 0xA2, 0xAA, 0x00, 0x20};
    if (!WriteCommand(device, command))
        return 0;
    std::array<std::uint8_t, 9> answer{};
    const int n = device.Read(answer, 2500);
    return n > 7 ? n : 0;
}

// Each attempt needs a full raw read before the checked read is tried. The loop ends with the
// interval byte confirmed as 1, with a valid block that keeps another interval, or with 0 after
// the tenth attempt.
int TWh1080Device::ReadBlock(IHidDevice& device) {
    SWeatherState& ws = gTVS.g_WeatherStation;
    for (int attempt = 1;; ++attempt) {
        std::array<std::uint8_t, 64> raw{};
        const int got = ReadRawBlock(device, 0, raw);
        bool setUp = false;
        if (got >= WEATHER_BLOCK) {
            std::array<std::uint8_t, 32> fixed{};
            SBlockRead read = ReadBlockChecked(device, 0, fixed);
            if (read.nReceived >= WEATHER_BLOCK && read.bPairValid && fixed[kIntervalByte] != 1 && fixed[0] == 0x55 &&
                fixed[1] == 0xAA) {
                // Logging every minute: only a block that passed the validating read and
                // starts like a fixed block is written back, so a garbled read never lands in
                // the console's settings.
                fixed[kIntervalByte] = 1;
                WriteFixedBlock(device, fixed);
                ConfirmWrite(device);
                WeatherPause(1500);
                // Reads the block back after the pause, so the test below sees the interval the
                // station really holds and not the value just set in memory.
                read = ReadBlockChecked(device, 0, fixed);
            }
            const bool valid = read.nReceived >= WEATHER_BLOCK && read.bPairValid;
            // The shared copy is replaced only by a valid block, even if its interval is not 1.
            if (valid)
                std::memcpy(ws.abFixedBlock, fixed.data(), sizeof ws.abFixedBlock);
            if (valid && fixed[kIntervalByte] == 1)
                setUp = true;
            else if (valid)
                return 1; // readable, but it keeps its own interval: the kind stays as it was
        } else {
            WeatherPause(1500);
        }
        if (setUp)
            break;
        if (attempt >= kSetupAttempts)
            return 0;
        WeatherPause(200);
    }

    const std::span<const std::uint8_t> fixed(ws.abFixedBlock, sizeof ws.abFixedBlock);
    const int protocol = GetRegIntValue(REG_APPLICATION, "WMR_PROTOCOL", nullptr);
    const SStationKind kind = StationKindOf(fixed, protocol);
    std::atomic_ref<std::int32_t>(ws.nStationKind).store(kind.nKind);
    // A step of 0 means not known yet and leaves the stored step alone; the 20-byte stations get
    // 20 at once.
    if (kind.nStep)
        std::atomic_ref<std::int32_t>(ws.nRecordStep).store(kind.nStep);
    if (gTVS.tRunTime < 3600)
        WriteTraceLine(StationSignature(fixed));
    return 1;
}

int ResetStation(IHidDevice* device) {
    if (!device) {
        DebugOut("Error %ld in ResetStation\n", 0L);
        return 0;
    }
    const std::uint8_t first[8] = {0x20, 0x00, 0x08, 0x01, 0x00, 0x00, 0x00, 0x00};
    const std::uint8_t second[8] = {0x01, 0xD0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    const int a = WriteReport(*device, first);
    DebugOut("ResetStation %d ", a);
    WeatherPause(100);
    const int b = WriteReport(*device, second);
    DebugOut("%d dwStopp %d\n", b, IsStopping() ? 1 : 0);
    WeatherPause(200);
    // Only the second report decides the result; the count of the first is just logged.
    return b;
}

int FindWeatherStation(bool serviceMode) {
    // Gives "000000008001F8_0": two single zeros, six zeros, the code 8001F8 and the suffix. A
    // mapping name already taken means another instance serves the station.
    const std::string storeName = FormatText("%01X%01X%06X%06X", 0u, 0u, 0u, 0x8001F8u) + "_0";
    // A second instance (a viewer) leaves the station to the first one, also while the first one
    // does not serve it (before its search found it, during its restart): it records nothing
    // from it.
    if (gTVS.bOtherInstance || !IsMappingNameFree(storeName))
        return 0; // another instance serves the station
    for (const SHidDeviceInfo& d : HidBackend().Enumerate())
        DebugOut("HID %04hx %04hx %s %s %s %s %hx %d\n", d.wVendorId, d.wProductId, d.sPath.c_str(), d.sSerial.c_str(),
                 d.sManufacturer.c_str(), d.sProduct.c_str(), d.wRelease, d.nInterface);
    // Held only for the search: the handle closes on return, and whoever uses the station opens it
    // again by the stored ids.
    std::unique_ptr<IHidDevice> device;
    // The pairs are tried in order and the first that opens wins. Its ids stay stored even if the
    // user then declines.
    for (const auto& ids : kStations) {
        device = HidBackend().Open(ids[0], ids[1]);
        if (device) {
            gTVS.g_WeatherStation.wVendorId = ids[0];
            gTVS.g_WeatherStation.wProductId = ids[1];
            break;
        }
    }
    if (!device)
        return 0;
    if (GetRegIntValue(CAT_WEATHER, "02", nullptr) == -1) {
        // Without a stored choice the user decides; unanswered (and in service mode) it is no.
        const int answer =
            serviceMode ? IDTIMEOUT : TimedMessageBox(Str(39101), Str(39102), MB_YESNO | MB_ICONINFORMATION, 10000);
        if (answer != IDYES)
            return 0;
    }
    return gTVS.g_WeatherStation.wVendorId;
}

void WriteTraceLine(const std::string& text) {
    // Empty or oversized text is dropped without opening the file.
    if (text.empty() || text.size() > 4000)
        return;
    const std::time_t now = ProgramClock().Now();
    CMyLogFile file(TRACE_WEATHER, now);
    if (!file.IsOpen())
        return;
    std::string ruler(15, ' ');
    // Column numbers 00 to 5e in hex, each three characters wide like the bytes of the signature
    // text.
    for (int i = 0; i <= 94; ++i)
        ruler += FormatText("%02x ", i);
    ruler += "\n";
    std::tm local{};
    localtime_r(&now, &local);
    const int ms = static_cast<int>(ProgramClock().MonotonicMs() % 1000);
    file.Write(FormatText("%02d:%02d:%02d:%03d \t%s\n", local.tm_hour, local.tm_min, local.tm_sec, ms, text.c_str()),
               ruler);
}
