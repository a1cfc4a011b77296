#pragma once
// Defaults of the rows of a wireless M-Bus device for every column without a stored setting:
// texts, unit, scale and limits, zero point, end value, measuring range, series colour and row
// image. Each lookup is a pure function of the device type, the value index (0 for the device
// row, 1.. for the value rows), the VIF slot, the first VIF extension and the manufacturer code;
// in every rule list the first rule that matches decides. Smoke detectors of two makers carry a
// text number in the VIF slot instead of a VIF.

#include <string>

#include "core/foundation/Types.h"

struct SWMBusValue {
    int nType = 0;  // device type (EN 13757-3 device type code as kept in the device table)
    int nIndex = 0; // 0: the device row; 1, 2, ...: the value rows
    int nVif = 0;   // VIF byte, or a text number for the smoke detectors of EIE and ZRI
    int nVife = 0;  // first VIF extension byte
    int nMaker = 0; // packed manufacturer code
};

std::string GetWMBusValueName(const SWMBusValue& v);
std::string GetWMBusValueGroup(const SWMBusValue& v);
// The location text of a device row (value index 0), by device type alone.
std::string GetWMBusDeviceKindText(const SWMBusValue& v);
std::string GetWMBusValueUnit(const SWMBusValue& v);
int GetWMBusValueLow(const SWMBusValue& v);
int GetWMBusValueHigh(const SWMBusValue& v);
int GetWMBusValueZero(const SWMBusValue& v);
int GetWMBusValueEnd(const SWMBusValue& v);
int GetWMBusValueRange(const SWMBusValue& v);
COLORREF GetWMBusValueColor(const SWMBusValue& v);
int GetWMBusValueImage(const SWMBusValue& v);

// The text numbers of the two lookups that return texts (for tests and the group column's
// own use); the text functions above load these.
int WMBusValueNameId(const SWMBusValue& v);
int WMBusValueGroupId(const SWMBusValue& v);
int WMBusDeviceKindId(int type);
