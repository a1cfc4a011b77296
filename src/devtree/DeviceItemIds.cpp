// The ID texts of inserted rows: the first rule that applies to a row makes its text.

#include "devtree/DeviceRowParts.h"
#include "devtree/DeviceRows.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "core/codes/Categories.h"
#include "core/codes/Kinds.h"
#include "core/foundation/GlobalState.h"
#include "core/state/GsmInfo.h"
#include "devtree/RowCells.h"
#include "devtree/SystemFiles.h"
#include "devtree/TreeText.h"
#include "phone/GsmModem.h"
#include "ports/PortRecords.h"

namespace devrows {

// The COM number of serial device `device`, 0 outside the table.
int SerialDevicePort(int device) {
    if (device < 0 || device >= static_cast<int>(std::size(gTVS.g_SerialDevices)))
        return 0;
    return std::atomic_ref<std::int32_t>(gTVS.g_SerialDevices[device].nPort).load(std::memory_order_relaxed);
}

namespace {

// "%02X%010X%02X" of a serial device: its number and the base-36 value of its port's device text.
std::string SerialDeviceIdText(int device) {
    const int port = SerialDevicePort(device);
    const std::uint64_t v = port > 0 && port < MAX_PORTS ? ParseBase36(GetPortDeviceId(port), 0) : 0;
    return Fmt("%02X%010llX%02X", device, static_cast<unsigned long long>(v & 0xFFFFFFFFFFull), KIND_SERIAL_DEVICE);
}

// A code wider than one byte (an extended code, an OBD-II parameter or a code of the computer
// itself): the ID text carries it in six hexadecimal digits.
bool IsWideKind(EKind type) {
    return type > 0xFF;
}

// The twelve characters that name the modem in use: those of its settings key, so its rows, their
// day files and its settings belong to the same modem whenever its IMEI is known (14 or 15
// digits alike). "" when the IMEI is not known, is still the search's placeholder of zeros (the
// stored day reads twelve zeros as rows numbered by their place), or has characters that could
// not stand in a day file's name; the rows are then numbered by their place.
std::string ModemIdentity() {
    const std::string key = GsmImeiKey(GsmText(gTVS.GSM_Info, gTVS.GSM_Info.szImei));
    if (key.size() != 14)
        return std::string();
    const std::string modem = key.substr(0, 12);
    const bool hex = std::all_of(modem.begin(), modem.end(),
                                 [](char ch) { return (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'F'); });
    return hex && modem != kUnnamedModem ? modem : std::string();
}

struct SIdRule {
    bool (*applies)(const SItemContext& c);
    std::string (*make)(const SItemContext& c);
};

constexpr SIdRule kIdRules[] = {
    {[](const SItemContext& c) {
         return c.type >= KIND_WS_INDOOR_TEMPERATURE && c.type <= KIND_WS_SOLAR_RADIATION &&
                (c.type & 0xFF) == KIND_EXTENDED_LOW_BYTE;
     },
     [](const SItemContext& c) { return Fmt("%01X%01X%06X%06X", c.board, 0, 0, c.type); }},
    {[](const SItemContext& c) { return IsWideKind(c.type); },
     [](const SItemContext& c) { return Fmt("%01X%01X%06X%06X", c.board, c.index, 0, c.type); }},
    {[](const SItemContext& c) { return !c.rom.empty(); }, [](const SItemContext& c) { return c.rom; }},
    {[](const SItemContext& c) { return c.category == CAT_PHONE; },
     [](const SItemContext& c) {
         if (c.stored && c.idText)
             return c.given + Fmt("%02X", c.type);
         if (!c.stored)
             if (const std::string modem = ModemIdentity(); !modem.empty())
                 return modem + Fmt("%02X", c.type);
         return Fmt("%02X%010X%02X", c.index, 0, c.type);
     }},
    {[](const SItemContext& c) { return c.idText != nullptr; }, [](const SItemContext& c) { return c.given; }},
    {[](const SItemContext& c) { return c.type >= KIND_K8055_ANALOG_OUT && c.type <= KIND_K8055_COUNTER; },
     [](const SItemContext& c) { return Fmt("%01X%02X%09X%02X", c.board, c.index, c.second ? 1 : 0, c.type); }},
    {[](const SItemContext& c) { return c.type >= KIND_GPS_LONGITUDE && c.type <= KIND_GPS_SATELLITES; },
     [](const SItemContext& c) { return Fmt("%01X%01X%010X%02X", c.board, c.index, 0, c.type); }},
    {[](const SItemContext& c) { return c.type == KIND_SERIAL_DEVICE; },
     [](const SItemContext& c) { return SerialDeviceIdText(c.board); }},
    {[](const SItemContext&) { return true; },
     [](const SItemContext& c) { return Fmt("%02X%010X%02X", c.index, 0, c.type); }},
};

} // namespace

std::string ItemIdText(const SItemContext& c) {
    for (const SIdRule& rule : kIdRules)
        if (rule.applies(c))
            return rule.make(c);
    return std::string();
}

// "%02X%010X%02X" of an S0 input from its device text (rule of the S0 ids).
std::string S0IdText(int index) {
    const SS0Adapter& s0 = gTVS.g_S0Adapters[index];
    const std::string text(s0.szId, strnlen(s0.szId, sizeof s0.szId));
    if (text.size() < 6) // no usable device text: named by the system drive
        return Fmt("%02X%010X%02X", index, SystemVolumeSerial(), KIND_S0_INPUT);
    std::uint64_t v = ParseBase36(text, 2);
    if (v > 0xFFFFFFFFull)
        v = ParseBase36(text, 3);
    return Fmt("%02X%010llX%02X", index, static_cast<unsigned long long>(v & 0xFFFFFFFFFFull), KIND_S0_INPUT);
}

} // namespace devrows
