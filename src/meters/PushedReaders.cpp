#include "meters/PushedReaders.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "core/foundation/Clock.h"
#include "core/foundation/GlobalState.h"
#include "core/log/DebugOut.h"
#include "meters/DataSetDecoder.h"
#include "meters/MeterAccess.h"
#include "meters/MeterProtocolFile.h"
#include "meters/SMLCrc.h"
#include "meters/SMLDecoder.h"

namespace {

constexpr int kTelegramMs = 5500;
constexpr int kShortTelegram = 90; // a telegram of this many characters or fewer is refused
constexpr int kSMLWaitMs = 10000;
constexpr int kSMLMaxIndex = 2047;
constexpr int kGraceSeconds = 180;

SEDLMeter& MeterOfRow(int row) {
    return gTVS.g_EDLMeters[std::clamp(row, 0, 63)];
}

// How often "0.0.0" occurs, each search going on 5 characters after the previous find.
int CountMeterNumbers(std::string_view text) {
    int found = 0;
    for (std::size_t at = text.find("0.0.0"); at != std::string_view::npos; at = text.find("0.0.0", at + 5))
        ++found;
    return found;
}

} // namespace

int ReadEDLAdapterOn(IMeterLine& line, int row) {
    row = std::clamp(row, 0, 63);
    SEDLMeter& meter = MeterOfRow(row);
    if (!line.IsOpen())
        return 0;
    line.RaiseLines();
    const std::int64_t start = static_cast<std::int64_t>(ProgramClock().MonotonicMs());
    std::array<char, 2048> buffer{};
    int count = line.WaitForEDLResponse(buffer, kTelegramMs);
    const int elapsed = static_cast<int>(static_cast<std::int64_t>(ProgramClock().MonotonicMs()) - start);
    const std::string_view received(buffer.data(), strnlen(buffer.data(), buffer.size()));
    if (count == 0 && CountMeterNumbers(received) > 0) {
        count = static_cast<int>(received.size());
        DebugOut("EDL_TIMEOUT %d\n", count);
    }
    if (count <= kShortTelegram) {
        AddMeterInt(meter.nFailures, 1);
        DebugOut("%s", buffer.data());
        DebugOut("\nReadEDLAdapter %d %d %d\n", row, count, LoadMeterInt(meter.nMaxValues));
        StoreMeterInt(meter.nReadMs, elapsed);
        return 0;
    }
    const std::string_view text =
        received.substr(0, std::min<std::size_t>(received.size(), static_cast<std::size_t>(count)));
    // The wait ends at the '!' and leaves that line's CR LF in the port, so every telegram after
    // the first begins with it: the identification that marks a telegram to be read line by line
    // is looked for behind it.
    const std::string_view telegram = text.substr(std::min(text.find_first_not_of("\r\n"), text.size()));
    if (DecodeEDLString(row, 1, text) == 0 && telegram.starts_with('/'))
        DebugOut("DecodeEDL2 %d\n", DecodeEDLString(row, 0, telegram));
    const int values = CountMeterValues(meter);
    WriteMeterProtocolOnce(meter, GetEDLMeterId(meter), MeterProtocolAdapterRecord(text), false, values);
    if (values >= 3) {
        StoreMeterInt(meter.nFailures, 0);
    } else {
        DebugOut("%s", buffer.data());
        DebugOut("\nReadEDLAdapter %d %d %d\n", row, count, LoadMeterInt(meter.nMaxValues));
    }
    StoreMeterInt(meter.nReadMs, elapsed);
    if (LoadMeterInt(meter.nMaxValues) < values) {
        StoreMeterInt(meter.nMaxValues, values);
        gTVS.dwReInitRequest.fetch_or(REINIT_METER_ROWS);
    }
    return values;
}

int GetSMLStatusCOn(IMeterLine& line, int port, int row) {
    row = std::clamp(row, 0, 63);
    SEDLMeter& meter = MeterOfRow(row);
    line.ConfigureSML();
    if (!line.WriteAll(kSMLRequest))
        return 0; // the meter did not get the request
    const int useCRC = GetMeterSetting(GetEDLMeterId(meter), "UseCRC") >= 1 ? 1 : 0;
    StoreMeterInt(meter.nUseCRC, useCRC);
    std::array<std::uint8_t, 2048> buffer{};
    const int n = line.WaitForSMLResponse(buffer, kSMLWaitMs);
    line.SetReceived(n);
    if (n < 1 || n > kSMLMaxIndex)
        return 0;
    if (n == 95 && std::equal(buffer.begin(), buffer.begin() + 95, kSMLRequest.begin()))
        return 0; // the head echoed the request
    const auto file = std::span<const std::uint8_t>(buffer).first(static_cast<std::size_t>(n) + 1);
    // Only a matching CRC passes; a check switched off or the start-up grace take the file anyway.
    const SSMLFileCrc crc = CheckSMLFileCrc(file, false);
    if (!crc.matches && useCRC != 0 && gTVS.tRunTime >= kGraceSeconds) {
        DebugOut("-GetSMLStatusC CRC nComPort %d at %d Baud %d Len\n", port, 9600, n);
        return 0;
    }
    if (GetEDLMeterId(meter).size() < 6)
        DecodeSMLTelegram(row, file);
    DecodeSMLTelegram(row, file);
    return CountMeterValues(meter);
}

int ReadEDLAdapter(int row) {
    const int port = LoadMeterInt(MeterOfRow(row).nPort);
    auto line = MakePortMeterLine(port);
    return ReadEDLAdapterOn(*line, row);
}

int GetSMLStatusC(int port, int row) {
    auto line = MakePortMeterLine(port);
    return GetSMLStatusCOn(*line, port, row);
}
