// The holiday lookup and the GPS clock switch with their values from the settings store. Kept apart from Calendar.cpp
// so the pure calendar arithmetic links without the settings helpers.

#include "core/calendar/Calendar.h"
#include "core/settings/Registry.h"

namespace {
constexpr int kApplicationSection = -10;

// Reads a decimal mask of the Application section; a missing value is written with its default.
std::uint32_t ReadHolidayMask(const char* name, std::uint32_t fallback) {
    const int value = GetRegIntValue(kApplicationSection, name, nullptr);
    if (value < 0) {
        SetRegIntValue(kApplicationSection, name, nullptr, static_cast<int>(fallback));
        return fallback;
    }
    return static_cast<std::uint32_t>(value);
}
} // namespace

int GetHolidayStringID(int year, int month, int day) {
    return GetHolidayStringIDWith(year, month, day, ReadHolidayMask("HOLIDAYS", HOLIDAYS_DEFAULT),
                                  ReadHolidayMask("E_HOLIDAYS", E_HOLIDAYS_DEFAULT));
}

int SetGPSToSystemTime(int receiverIndex, bool userRequest) {
    const bool enabled = userRequest || GetRegIntValue(kApplicationSection, "GPS_SET_CLOCK", nullptr) == 1;
    return SetGPSToSystemTimeIfEnabled(receiverIndex, enabled);
}
