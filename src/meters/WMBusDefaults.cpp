/*
 * Finds the default texts, units, limits, colours and pictures of wireless M-Bus rows by ordered
 * rule chains over one SWMBusValue. Where a lookup has rules for single makers, they stand ahead
 * of those by quantity, because Quantity looks only at the low byte of the VIF slot and would
 * misread a text number there. The text functions load the string whose number the matching id
 * function returns. Nothing is kept between calls; the image lookup alone may also write a trace,
 * for a combination its tables do not know, and then answers with the fallback picture 21.
 */
#include "meters/WMBusDefaults.h"

#include <algorithm>
#include <initializer_list>

#include "core/foundation/GlobalState.h"
#include "core/foundation/StringTable.h"
#include "core/log/DebugOut.h"
#include "meters/MBusTexts.h"

namespace {

// Device types with defaults of their own.
enum : int {
    TYPE_ELECTRICITY = 2,
    TYPE_HEAT = 4,
    TYPE_HEAT_COST = 8,
    TYPE_HEAT_COOLING = 13,
    TYPE_SMOKE_DETECTOR = 26,
    TYPE_ROOM_SENSOR = 27,
    TYPE_CLIMATE = 42,
};

// Text numbers the smoke detectors of EIE and ZRI carry in the VIF slot.
enum : int {
    // SMOKE_BATTERY_OK to SMOKE_LED_OK run without a gap from 22570 to 22579, and
    // GetWMBusValueHigh tests them as one range. A new number outside that range gets the upper
    // limit 0 there until it is added to the test.
    SMOKE_DISTANCE = 22560,
    SMOKE_BATTERY_OK = 22570,
    SMOKE_CHAMBER_OK = 22571,
    SMOKE_DISTANCE_SENSOR_OK = 22572,
    SMOKE_DISTANCE_OK = 22573,
    SMOKE_REMOVALS = 22574,
    SMOKE_TEST_ALARMS = 22575,
    SMOKE_SMOKE_ALARMS = 22576,
    SMOKE_SOUNDER_OK = 22577,
    SMOKE_TEST_BUTTON_OK = 22578,
    SMOKE_LED_OK = 22579,
};

// The base of the device-type texts (one per EN 13757-3 device type).
constexpr int kDeviceTypeText = 28672;

bool In(int x, std::initializer_list<int> set) {
    return std::find(set.begin(), set.end(), x) != set.end();
}
bool Between(int x, int first, int last) {
    return x >= first && x <= last;
}

// Only the low byte of the slot reaches the quantity lookup. A text number is cut as well, 22570
// (0x582A) to 0x2A, so a caller that has to tell smoke detector values apart must test for them
// first.
int Quantity(const SWMBusValue& v) {
    return GetVifQuantityId(v.nVif & 0xFF, v.nMaker);
}
// Membership here decides group, zero point, end value, range, colour and picture at once, so a
// new temperature quantity has to join this list to be treated as one.
bool IsTemperature(int q) {
    return In(
        q, {MBUS_Q_TEMPERATURE, MBUS_Q_RETURN_TEMPERATURE, MBUS_Q_TEMPERATURE_DIFFERENCE, MBUS_Q_AMBIENT_TEMPERATURE});
}
// Type 8 belongs to the list but type 13 does not: temperatures of type 13 get the group 22519 and
// one fixed colour instead of a colour per row.
bool IsHeatType(int type) {
    return In(type, {4, 8, 98, 114, 128});
}
// Type and maker must both fit. The index is not tested, so a caller that must leave out the
// device row adds nIndex >= 1 itself or has dealt with row 0 before.
bool IsSmokeMaker(const SWMBusValue& v) {
    return v.nType == TYPE_SMOKE_DETECTOR && In(v.nMaker, {MBUS_MAKER_EIE, MBUS_MAKER_ZRI});
}
bool IsClimateSensor(const SWMBusValue& v) {
    return v.nType == TYPE_CLIMATE && v.nMaker == MBUS_MAKER_LAS;
}

// The traces of unknown combinations, at the device-protocol trace level 4 and above.
template <typename... Args> void TraceUnknown(const char* format, Args... args) {
    // The level is tested before the call, so nothing is formatted below level 4. The arguments
    // are passed on as they are, so the conversions in the format must fit the ints given.
    if (gTVS.nLogLevel >= 4)
        DebugOut(format, args...);
}

// The image of a volume, flow or mass-flow value by device type; 0 when the type has none.
int VolumeImage(int type) {
    // Serves the volume, volume flow and mass flow cases of GetWMBusValueImage, each of which
    // turns a 0 into a trace and picture 21.
    switch (type) {
    case 0:
        return 22;
    case 1:
        return 179;
    case 2:
        return 161;
    case 3:
        return 178;
    case 4:
    case 8:
        return 56;
    case 5:
        return 172;
    case 6:
    case 21:
        return 183;
    case 7:
        return 95;
    case 9:
        return 176;
    case 10:
    case 11:
    case 12:
    case 13:
        return 173;
    case 22:
        return 174;
    case 55:
        return 146;
    default:
        return 0;
    }
}

// The image of a device row by device type; 0 when the type has none.
int DeviceRowImage(int type) {
    // The lists and the switch below share no type, so their order does not matter. The table is
    // separate from VolumeImage: type 22 gives 95 here and 174 there.
    if (In(type, {0, 15, 16, 17, 18, 19, 29, 30, 31, 43, 50}))
        return 22;
    if (In(type, {4, 8, 98, 114, 128}))
        return 56;
    if (In(type, {6, 21}))
        return 183;
    if (In(type, {7, 22, 23}))
        return 95;
    if (In(type, {9, 24}))
        return 176;
    if (In(type, {10, 11, 12, 13, 20}))
        return 173;
    if (In(type, {32, 34, 35, 36}))
        return 14;
    if (Between(type, 37, 39))
        return 236;
    switch (type) {
    case 1:
        return 179;
    case 2:
        return 161;
    case 3:
        return 178;
    case 5:
        return 172;
    case 14:
        return 23;
    case 25:
        return 16;
    case 26:
        return 128;
    case 27:
        return 168;
    case 28:
        return 102;
    case 33:
        return 127;
    case 40:
        return 190;
    case 41:
        return 191;
    case 42:
        return 180;
    case 55:
        return 146;
    default:
        return 0;
    }
}

} // namespace

int WMBusValueNameId(const SWMBusValue& v) {
    // VIF 0x58 is the dew point only in row 3 of this sensor; in another row it goes on to the
    // quantity. GetWMBusValueImage repeats the same condition, so the two must change together.
    if (v.nMaker == MBUS_MAKER_WEP && v.nType == TYPE_ROOM_SENSOR && v.nIndex == 3 && v.nVif == 0x58)
        return 20955; // "Taupunkt"
    // The slot already holds the number of the name, so 22574 is returned as it stands. The device
    // row has index 0 and goes on to the quantity.
    if (IsSmokeMaker(v) && v.nIndex >= 1)
        return v.nVif;
    const int q = Quantity(v);
    if (IsClimateSensor(v) && v.nIndex >= 1) {
        // Addressed by the value index; entry 0 only fills the place, since the condition above
        // lets in index 1 and up. Row 5 gives 22582 and row 16 gives 20955; from row 17 on the
        // quantity names the row.
        static constexpr int kNames[17] = {0,     20036, 22580, 22581, 20259, 22582, 22583, 22584, 22585,
                                           22586, 22587, 22588, 22589, 22590, 20928, 20454, 20955};
        return v.nIndex <= 16 ? kNames[v.nIndex] : q;
    }
    if (q == MBUS_Q_AMBIENT_TEMPERATURE) {
        // Types from 98 up split this quantity by row: row 1 is the ambient temperature, another
        // row the surface temperature. A room sensor of type 27 keeps the quantity's own name.
        if (v.nType < 98)
            return MBUS_Q_AMBIENT_TEMPERATURE;
        return v.nIndex == 1 ? 26100 : 26101; // "Umgebungstemperatur", "Oberflächentemperatur"
    }
    if (q == MBUS_Q_SERIAL_NUMBER)
        return 20001; // "ID"
    if (q == MBUS_Q_TIME)
        return MBUS_Q_UNKNOWN;
    // A quantity id is at the same time the number of its text, so it can be returned unchanged.
    return q;
}

std::string GetWMBusValueName(const SWMBusValue& v) {
    return Str(WMBusValueNameId(v));
}

int WMBusValueGroupId(const SWMBusValue& v) {
    // A device row is grouped by its type alone and leaves the function in this block, also for
    // the climate sensor; the VIF counts only for value rows.
    if (v.nIndex == 0) {
        const int t = v.nType;
        if (t == TYPE_ELECTRICITY)
            return 22407; // "Stromzähler"
        if (In(t, {4, 8, 13, 98, 114, 128}))
            return 22507; // "Wärmemenge"
        if (In(t, {0, 1, 3, 5}))
            return kDeviceTypeText + t;
        if (In(t, {6, 21}))
            return 28693;
        if (In(t, {7, 22}))
            return 28694;
        if (t == TYPE_SMOKE_DETECTOR)
            return 28698;
        if (t == TYPE_ROOM_SENSOR)
            return 28699;
        if (Between(t, 32, 43))
            return kDeviceTypeText + t;
        // From type 44 on the offset is four higher than the base: 43 still gives 28715, 44 gives
        // 28720. The numbers 28716 to 28719 are not reached here, but WMBusDeviceKindId returns
        // two of them.
        if (Between(t, 44, 63))
            return 28676 + t;
        return MBUS_Q_UNKNOWN;
    }
    if (IsClimateSensor(v))
        return Between(v.nIndex, 7, 11) ? 28714 : 20659; // CO2, "Klima"
    const int q = Quantity(v);
    // The same temperature quantity lands in different groups by device: type 4 gives 22507, type
    // 13 gives 22519, type 27 gives 20659, and a type without a rule gives MBUS_Q_UNKNOWN.
    if (IsTemperature(q)) {
        if (IsHeatType(v.nType))
            return 22507; // "Wärmemenge"
        if (v.nType == TYPE_HEAT_COOLING)
            return 22519; // "Kühlenergie"
        if (v.nType == TYPE_ROOM_SENSOR)
            return 20659; // "Klima"
        return MBUS_Q_UNKNOWN;
    }
    if (q == MBUS_Q_HUMIDITY)
        return 20659;
    if (In(q, {MBUS_Q_POWER, MBUS_Q_ENERGY, MBUS_Q_MASS, MBUS_Q_VOLUME, MBUS_Q_VOLUME_FLOW, MBUS_Q_MASS_FLOW}))
        return 20992; // "Versorgung"
    if (q == MBUS_Q_PRESSURE)
        return 22517; // "Prozess"
    // This is a span of ids, so it depends on their numbering: a quantity numbered between the two
    // limits counts as a timer here and gets the upper limit 1000 in GetWMBusValueHigh.
    if (Between(q, MBUS_Q_ON_TIME, MBUS_Q_DATE_TIME))
        return 20041; // "Timer"
    if (q == MBUS_Q_HEAT_COST_ALLOCATOR)
        return 22518; // "Heizkosten"
    if (In(q, {MBUS_Q_RESERVED, MBUS_Q_CUSTOM_VIF, MBUS_Q_BUS_ADDRESS, MBUS_Q_MANUFACTURER_SPECIFIC}))
        return q;
    if (q == MBUS_Q_SERIAL_NUMBER)
        return 20001;
    return MBUS_Q_UNKNOWN;
}

std::string GetWMBusValueGroup(const SWMBusValue& v) {
    return Str(WMBusValueGroupId(v));
}

int WMBusDeviceKindId(int type) {
    // The numbers differ in places from the device-row groups of WMBusValueGroupId: type 8 is
    // 28680 here and 22507 there, type 13 is 22508 here and 22507 there. A change in one does not
    // carry over to the other.
    switch (type) {
    case 2:
        return 22407; // "Stromzähler"
    case 4:
        return 22507; // "Wärmemenge"
    case 13:
        return 22508; // "Wärmemengenzähler"
    case 0:
    case 1:
    case 3:
    case 5:
        return kDeviceTypeText + type;
    case 6:
    case 21:
        return 28693;
    case 7:
    case 22:
        return 28679;
    case 8:
    case 98:
    case 114:
    case 128:
        return 28680;
    case 26:
        return 28698;
    case 27:
        return 28699;
    case 50:
        return 28718;
    case 55:
        return 28716;
    default:
        return MBUS_Q_UNKNOWN;
    }
}

std::string GetWMBusDeviceKindText(const SWMBusValue& v) {
    return Str(WMBusDeviceKindId(v.nType));
}

std::string GetWMBusValueUnit(const SWMBusValue& v) {
    // The index alone decides the unit and the VIF is not looked at. Rows 14 and 15 and those
    // above 16 have none; the device row goes on to GetVifUnitText.
    if (IsClimateSensor(v) && v.nIndex >= 1) {
        const int i = v.nIndex;
        if (In(i, {1, 2, 3, 16}))
            return "°C";
        if (Between(i, 4, 6))
            return "%";
        if (Between(i, 7, 10))
            return "ppm";
        if (i == 11)
            return "min";
        if (In(i, {12, 13}))
            return "d";
        return "";
    }
    // The three counters have no unit, and another text number is a percentage. The return must
    // come before GetVifUnitText, which takes the whole slot as a VIF.
    if (IsSmokeMaker(v) && v.nIndex >= 1)
        return In(v.nVif, {SMOKE_REMOVALS, SMOKE_TEST_ALARMS, SMOKE_SMOKE_ALARMS}) ? "" : "%";
    return GetVifUnitText(v.nVif);
}

int GetWMBusValueLow(const SWMBusValue& v) {
    // These limits pair with GetWMBusValueHigh: rows 1 to 3 run from -20 to 50, rows 7 to 10 from
    // 400 to 2000. Temperatures of other devices start at 0.
    if (IsClimateSensor(v)) {
        if (Between(v.nIndex, 1, 3))
            return -20;
        if (Between(v.nIndex, 7, 10))
            return 400;
    }
    return 0;
}

int GetWMBusValueHigh(const SWMBusValue& v) {
    if (IsClimateSensor(v)) {
        const int i = v.nIndex;
        if (Between(i, 1, 3))
            return 50;
        if (Between(i, 7, 10))
            return 2000;
        if (i == 11)
            return 30000;
        if (Between(i, 12, 15))
            return 1000;
        return 100;
    }
    // A slot of 256 or more cannot be a VIF byte and is taken as a text number, whatever the
    // maker. It has to be sorted out before Quantity cuts it to a byte. The whole || expression is
    // the condition of the ?:, so 22560 and 22570 give 100 and 22565 gives 0.
    if (v.nVif >= 256)
        return v.nVif == SMOKE_DISTANCE || Between(v.nVif, SMOKE_BATTERY_OK, SMOKE_LED_OK) ? 100 : 0;
    const int q = Quantity(v);
    if (In(q, {MBUS_Q_POWER, MBUS_Q_ENERGY}))
        return 5000;
    if (q == MBUS_Q_MASS)
        return 10000;
    if (In(q, {MBUS_Q_VOLUME, MBUS_Q_MASS_FLOW, MBUS_Q_HEAT_COST_ALLOCATOR}) ||
        Between(q, MBUS_Q_ON_TIME, MBUS_Q_DATE_TIME))
        return 1000;
    return 100;
}

int GetWMBusValueZero(const SWMBusValue& v) {
    // Zero point, end value and range of a temperature belong together as -300, 2800 and 28000, in
    // three functions that use the same IsTemperature test.
    return IsTemperature(Quantity(v)) ? -300 : 0;
}

int GetWMBusValueEnd(const SWMBusValue& v) {
    // The end value has no fixed ratio to GetWMBusValueRange: humidity pairs 320 with 32000,
    // volumes 3200 with 32000, temperatures 2800 with 28000.
    const int q = Quantity(v);
    if (IsTemperature(q))
        return 2800;
    if (q == MBUS_Q_HUMIDITY)
        return 320;
    if (In(q, {MBUS_Q_VOLUME, MBUS_Q_VOLUME_FLOW}))
        return 3200;
    return 32000;
}

int GetWMBusValueRange(const SWMBusValue& v) {
    return IsTemperature(Quantity(v)) ? 28000 : 32000;
}

COLORREF GetWMBusValueColor(const SWMBusValue& v) {
    // With the device row settled here, the smoke detector branch below needs no index test of its
    // own.
    if (v.nIndex == 0)
        return 0x00E000;
    if (IsSmokeMaker(v)) {
        switch (v.nVif) {
        case SMOKE_DISTANCE:
            return 0x808080;
        case SMOKE_BATTERY_OK:
            return 0xFF0000;
        case SMOKE_CHAMBER_OK:
            return 0xC0C0C0;
        case SMOKE_DISTANCE_SENSOR_OK:
            return 0x00C0C0;
        case SMOKE_DISTANCE_OK:
            return 0x008080;
        case SMOKE_REMOVALS:
            return 0xFF00FF;
        case SMOKE_TEST_ALARMS:
            return 0xFFC0FF;
        case SMOKE_SMOKE_ALARMS:
            return 0x0000FF;
        case SMOKE_SOUNDER_OK:
            return 0x00C000;
        case SMOKE_TEST_BUTTON_OK:
            return 0x00A000;
        case SMOKE_LED_OK:
            return 0x00C0FF;
        default:
            // An unlisted number leaves the switch and is coloured by quantity, whereas
            // GetWMBusValueImage answers it with picture 21.
            break; // by quantity
        }
    } else if (IsClimateSensor(v) && Between(v.nIndex, 1, 16)) {
        // Entry 0 is a filler, as the range test admits only 1 to 16; a higher row is coloured by
        // its quantity.
        static constexpr COLORREF kColors[17] = {0,        0x00C0FF, 0x0080FF, 0x0060FF, 0xFFA0A0, 0xFF6060,
                                                 0xFF0000, 0xA0A0A0, 0x808080, 0x606060, 0xC0C0C0, 0xFF00FF,
                                                 0xC000C0, 0x800080, 0xC0C0C0, 0xFF4040, 0xFF8080};
        return kColors[v.nIndex];
    }
    const int q = Quantity(v);
    const int t = v.nType;
    if (IsTemperature(q)) {
        if (IsHeatType(t))
            return v.nIndex == 1 ? 0x0080FF : v.nIndex == 2 ? 0x0060FF : 0x0040FF;
        return t == TYPE_ROOM_SENSOR ? 0x0060FF : 0xFF80FF;
    }
    switch (q) {
    case MBUS_Q_HUMIDITY:
        return t == TYPE_ROOM_SENSOR ? 0xFF6060 : 0xFF80FF;
    case MBUS_Q_POWER:
        return 0x606060;
    case MBUS_Q_ENERGY:
        if (IsHeatType(t))
            return 0xFF00FF;
        if (t == TYPE_ELECTRICITY) {
            // Rows 2 to 5 of an electricity meter have colours of their own; row 1 and rows from 6
            // up share the default.
            switch (v.nIndex) {
            case 2:
                return 0x800080;
            case 3:
                return 0x00C000;
            case 4:
                return 0x000000;
            case 5:
                return 0x808080;
            default:
                return 0xFF80FF;
            }
        }
        return 0xC000C0;
    case MBUS_Q_VOLUME:
        if (t == 0)
            return 0x000000;
        if (t == 3)
            return 0x00FFFF;
        if (In(t, {7, 22}))
            return 0xFF4040;
        return t == 9 ? 0xFF6060 : 0xFF80FF;
    case MBUS_Q_VOLUME_FLOW:
        if (t == 0)
            return 0x606060;
        if (t == 3)
            return 0x80FFFF;
        if (In(t, {7, 22}))
            return 0xFF6060;
        return t == 9 ? 0xFF8080 : 0xFF80FF;
    case MBUS_Q_MASS_FLOW:
        if (t == 0)
            return 0x606060;
        if (t == 3)
            return 0x80FFFF;
        if (t == 7)
            return 0xFF6060;
        return t == 9 ? 0xFF8080 : 0xFF80FF;
    case MBUS_Q_HEAT_COST_ALLOCATOR:
        return 0xA0A0A0;
    case MBUS_Q_UNKNOWN:
    case MBUS_Q_TIME:
        return 0xFF80FF;
    default:
        return 0x000000;
    }
}

int GetWMBusValueImage(const SWMBusValue& v) {
    const int t = v.nType;
    // The masked bytes serve the PIK tables only; the traces print the fields uncut.
    const int vif = v.nVif & 0xFF;
    const int vife = v.nVife & 0xFF;
    // Smoke detectors of EIE and ZRI, by the text number in the VIF slot.
    if (t == TYPE_SMOKE_DETECTOR && v.nIndex >= 1 && IsSmokeMaker(v)) {
        switch (v.nVif) {
        case SMOKE_DISTANCE:
        case SMOKE_DISTANCE_OK:
            return 181;
        case SMOKE_BATTERY_OK:
            return 38;
        case SMOKE_CHAMBER_OK:
            return 182;
        case SMOKE_DISTANCE_SENSOR_OK:
            return 192;
        case SMOKE_REMOVALS:
            return 184;
        case SMOKE_TEST_ALARMS:
            return 185;
        case SMOKE_SMOKE_ALARMS:
            return 188;
        case SMOKE_SOUNDER_OK:
            return 189;
        case SMOKE_TEST_BUTTON_OK:
            return 9;
        case SMOKE_LED_OK:
            return 101;
        default:
            return 21;
        }
    }
    // The climate sensor of LAS, by value index.
    if (IsClimateSensor(v)) {
        // This block must stay ahead of the device-row rule: row 0 gets 253 here, while
        // DeviceRowImage would give 180 for type 42. Row 13 and rows above 16 end at the default
        // 19.
        const int i = v.nIndex;
        if (i == 0 || Between(i, 7, 10))
            return 253;
        if (Between(i, 1, 3))
            return 10;
        if (Between(i, 4, 6))
            return 53;
        switch (i) {
        case 11:
            return 17;
        case 12:
            return 18;
        case 14:
            return 11;
        case 15:
            return 101;
        case 16:
            return 168;
        default:
            return 19;
        }
    }
    // Device rows by device type.
    if (v.nIndex == 0) {
        // A 0 means no match, so 0 cannot serve as a picture number in this table, in VolumeImage
        // or in the PIK search.
        if (const int image = DeviceRowImage(t))
            return image;
        TraceUnknown("---Unknown DevType1 %04X %02X %02X %04X\n", v.nMaker, t, v.nVif, v.nVife);
        return 21;
    }
    // Electricity meters of ESY, by value index.
    if (t == TYPE_ELECTRICITY && v.nMaker == MBUS_MAKER_ESY) {
        // Each path returns, so these meters never reach the rules by quantity: row 7 is traced
        // and gets 21.
        switch (v.nIndex) {
        case 1:
        case 2:
            return 11;
        case 3:
            return 154;
        case 4:
            return 158;
        case 5:
            return 159;
        case 6:
            return 160;
        default:
            TraceUnknown("---Unknown DevType2 %04X %02X %02X %04X\n", v.nMaker, t, v.nVif, v.nVife);
            return 21;
        }
    }
    // The values of PIK, by VIF and VIFE.
    if (v.nMaker == MBUS_MAKER_PIK) {
        struct SPair {
            int vif, vife, image;
        };
        // The table depends on the device type: VIF 0xFD with VIFE 73 gives 152 on an electricity
        // meter, but is not in kOthers and ends there in the trace with 21.
        static constexpr SPair kElectricity[] = {{0xFD, 27, 9},  {0xFD, 58, 11}, {0xFD, 73, 152}, {0xFD, 89, 153},
                                                 {0xFB, 44, 12}, {43, 0, 154},   {3, 0, 11}};
        static constexpr SPair kOthers[] = {{102, 0, 10},  {104, 0, 144},  {124, 2, 101}, {124, 3, 176},
                                            {124, 4, 106}, {0xFB, 27, 53}, {0xFD, 58, 11}};
        const auto find = [&](const auto& pairs) {
            // Both bytes must match: VIF 3 with VIFE 0 finds 11 on an electricity meter, VIF 3
            // with VIFE 1 finds nothing.
            for (const SPair& p : pairs)
                if (p.vif == vif && p.vife == vife)
                    return p.image;
            return 0;
        };
        if (const int image = t == TYPE_ELECTRICITY ? find(kElectricity) : find(kOthers))
            return image;
        TraceUnknown("---Unknown DevType3 %04X %02X %02X %04X\n", v.nMaker, t, v.nVif, v.nVife);
        return 21;
    }
    // The dew point of WEP's room sensor.
    if (v.nMaker == MBUS_MAKER_WEP && t == TYPE_ROOM_SENSOR && v.nIndex == 3 && v.nVif == 0x58)
        return 168;
    // By quantity.
    const int q = Quantity(v);
    if (IsTemperature(q)) {
        // Only types 98, 114 and 128 tell temperatures apart by row; types 4 and 8 take the common
        // picture although IsHeatType counts them in.
        if (!In(t, {98, 114, 128}))
            return 10;
        switch (v.nIndex) {
        case 1:
            return 10;
        case 2:
            return 120;
        case 3:
        case 4:
            return 22;
        default:
            TraceUnknown("---Unknown DevType7 %d  %02X %d %02X\n", q, t, v.nIndex, v.nVif);
            return 21;
        }
    }
    switch (q) {
    case MBUS_Q_HUMIDITY:
        return 53;
    case MBUS_Q_POWER:
        return 154;
    case MBUS_Q_ENERGY:
    case MBUS_Q_MASS:
    case MBUS_Q_HEAT_COST_ALLOCATOR:
    case MBUS_Q_SERIAL_NUMBER:
    case MBUS_Q_BUS_ADDRESS:
        return 11;
    case MBUS_Q_VOLUME:
        if (const int image = VolumeImage(t))
            return image;
        TraceUnknown("---Unknown DevType4 %d %02X %02X\n", q, t, v.nVif);
        return 21;
    case MBUS_Q_VOLUME_FLOW:
        // Type 22 is answered ahead of VolumeImage, whose 174 is its picture for a volume.
        if (const int image = t == 22 ? 95 : VolumeImage(t))
            return image;
        TraceUnknown("---Unknown DevType5 %d %02X %02X\n", q, t, v.nVif);
        return 21;
    case MBUS_Q_MASS_FLOW:
        // Types 22 and 55 are set to 0 on purpose of the test, so a mass flow of theirs is traced
        // and gets 21 even though VolumeImage knows both types.
        if (const int image = In(t, {22, 55}) ? 0 : VolumeImage(t))
            return image;
        TraceUnknown("---Unknown DevType6 %d %02X %02X\n", q, t, v.nVif);
        return 21;
    case MBUS_Q_PRESSURE:
    case MBUS_Q_RESERVED:
    case MBUS_Q_CUSTOM_VIF:
    case MBUS_Q_MANUFACTURER_SPECIFIC:
        return 22;
    case MBUS_Q_ON_TIME:
    case MBUS_Q_OPERATING_TIME:
    case MBUS_Q_AVERAGING_DURATION:
    case MBUS_Q_ACTUALITY_DURATION:
    case MBUS_Q_DATE_TIME:
        return 24;
    default:
        TraceUnknown("---Unknown DevType8 %d %02X %d %02X\n", q, t, v.nIndex, v.nVif);
        return 21;
    }
}
