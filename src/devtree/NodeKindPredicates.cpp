// The kind tests the formatters, charts, exports and editors ask of a row's type code and channel.

#include "devtree/NodeKindParts.h"
#include "devtree/NodeKinds.h"

#include <algorithm>
#include <iterator>

#include "core/codes/Kinds.h"

namespace {

// Whether the register a type code 0x20NNF8 or 0x30NNF8 names has the trait (an R_ bit).
bool AnyClassRegisterHas(int type, unsigned trait) {
    // A code that is no register gives -1, for which RegisterRow returns kOtherRegister; its
    // traits are 0, so the answer is false without a separate check. 0x3021F8 gives register 0x21
    // and has R_READING.
    return (nodekinds::RegisterRow(nodekinds::AnyClassRegister(type)).traits & trait) != 0;
}

} // namespace

// The three meter kinds are settled by channel before the register table is asked, because their
// code alone does not tell a reading from a rate.
int IsMeterReadingKind(EKind type, int channel) {
    if (type == KIND_S0_INPUT)
        return channel == 1;
    if (type == KIND_RS485_METER)
        return channel > 3;
    if (type == KIND_MODBUS_METER)
        return channel == 4 || channel == 5;
    return AnyClassRegisterHas(type, nodekinds::R_READING);
}

int IsHourlyRateKind(EKind type, int channel) {
    if (type == KIND_S0_INPUT || type == KIND_RS485_METER || type == KIND_MODBUS_METER)
        return channel == 0;
    return AnyClassRegisterHas(type, nodekinds::R_RATE);
}

// Three groups: kinds that count on channel 1, kinds that count on whatever channel is passed, and
// registers with the R_READING trait.
int IsCounterKind(EKind type, int channel) {
    switch (type) {
    case KIND_COUNTER:
    case KIND_S0_INPUT:
    case KIND_K8055_COUNTER:
    case KIND_MFC_COUNTER:
        return channel == 1;
    case KIND_SMS_IN:
    case KIND_SMS_OUT:
    case KIND_CALLS:
    case KIND_WEB_REQUESTS:
    case KIND_WEB_VISITORS:
    case KIND_WS_RAIN:
        return 1;
    case KIND_MODBUS_METER:
        return channel == 4 || channel == 5;
    default:
        break;
    }
    return AnyClassRegisterHas(type, nodekinds::R_READING);
}

int IsMeterTableKind(EKind type) {
    // Uses MeterRegister with its default class 0x20, so 0x3002F8 is not in the meter table
    // although IsHourlyRateKind accepts it as register 0x02.
    return (nodekinds::RegisterRow(nodekinds::MeterRegister(type)).traits & nodekinds::R_TABLE) != 0;
}

namespace {

// Kinds whose values are whole numbers.
constexpr int kIntegerKinds[] = {
    KIND_POWER_STATUS,     KIND_SMS_IN,         KIND_SMS_OUT,      KIND_CALLS,
    KIND_GSM_CELL,         KIND_GSM_AREA,       KIND_GSM_SIGNAL,   KIND_GSM_CHARGE,
    KIND_WEB_PORT,         KIND_WEB_REQUESTS,   KIND_WEB_VISITORS, KIND_WEB_CONNECTIONS,
    KIND_K8055_DIGITAL_IN, KIND_MFC_DIGITAL_IN, KIND_X10_MODULE,   KIND_GPS_SATELLITES,
};

// Kinds whose value the user may adjust (set a counter, an offset), on every channel.
constexpr int kAdjustableKinds[] = {
    KIND_COUNTER,
    KIND_BATTERY,
    KIND_THERMOCOUPLE,
    KIND_S0_INPUT,
    KIND_RS485_METER,
    KIND_MODBUS_METER,
    KIND_UNKNOWN,
    KIND_WMBUS_DEVICE,
    KIND_METER_REGISTER,
    KIND_METER_IMPORT_33,
    KIND_METER_IMPORT_34,
    KIND_METER_REGISTER_B,
    0x3021F8,
    0x3022F8,
};

// Takes the table by reference so that its length N is deduced and cannot get out of step with the
// entries.
template <std::size_t N> bool IsKindIn(const int (&table)[N], int type) {
    return std::find(std::begin(table), std::end(table), type) != std::end(table);
}

} // namespace

int IsIntegerKind(EKind type) {
    return IsKindIn(kIntegerKinds, type);
}

int IsEnergySumKind(EKind type, int channel) {
    switch (type) {
    case KIND_COUNTER:
    case KIND_S0_INPUT:
    case KIND_RS485_METER:
        return channel == 0;
    case KIND_MODBUS_METER:
        // Channels 7..9 count as sums next to channel 0, whereas IsHourlyRateKind accepts channel
        // 0 alone.
        return channel == 0 || (channel >= 7 && channel <= 9);
    default:
        break;
    }
    return AnyClassRegisterHas(type, nodekinds::R_SUM);
}

int IsAdjustableKind(EKind type, int channel) {
    // Decided here because the table cannot express a channel. The grid's callback passes channel
    // 0 and so gets 0 for this kind.
    if (type == KIND_SWITCH_2)
        return channel == 1;
    return IsKindIn(kAdjustableKinds, type);
}

// Kinds other than the two tested accept any channel number, so a 1 does not prove that the number
// is in range.
int HasKindChannel(EKind family, int variant, int channel) {
    if (channel == 0)
        return 1;
    if (family == KIND_AD_CONVERTER)
        return variant != 1;
    if (family == KIND_BATTERY) {
        // Variant 1 lacks channel 3, and variants 17..21 and 23 stop at channel 2. The other
        // variants fall through to the final 1.
        if (variant == 1)
            return channel == 1 || channel == 2 || channel == 4;
        if ((variant >= 17 && variant <= 21) || variant == 23)
            return channel == 1 || channel == 2;
    }
    return 1;
}
