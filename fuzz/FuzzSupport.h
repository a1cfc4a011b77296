/*
 * Answers settings lookups with constants and builds a meter's starting snapshot, so that a
 * replayed input meets the same settings on each run.
 */
#pragma once
// Shared by the fuzz targets: the settings every meter has.

#include <optional>
#include <string>

#include "meters/EDLRecord.h"

class CFuzzSettings final : public IEDLSettings {
public:
    std::optional<int> ReadInt(std::string_view, const char* name) const override {
        // The view makes == compare characters instead of addresses; name must not be null.
        if (std::string_view(name) == "DelayInSek")
            return 5;
        if (std::string_view(name) == "UFactor")
            return 2;
        return std::nullopt;
    }
    std::optional<std::string> ReadText(std::string_view, const char*) const override { return "/?!\r\n"; }
};

inline SEDLSnapshot FuzzMeter(bool known) {
    SEDLSnapshot meter;
    meter.nUFactor = 1;
    meter.nIFactor = 1;
    if (known) {
        meter.nMaxValues = 5;
        meter.ident = "ABC5";
        meter.meterId = "12345678";
        // Sets bits 0 to 23 of the first mask word, leaving bits 24 and up clear.
        meter.adwFoundMask[0] = 0x00FFFFFF;
    }
    return meter;
}
