#include "core/state/NodeInfo.h"

#include <cstdio>

std::string NodeIdText(const std::uint8_t (&abId)[8]) {
    char text[15];
    for (int i = 0; i < 7; ++i)
        std::snprintf(text + 2 * i, 3, "%02X", abId[6 - i]);
    return std::string(text, 14);
}

std::optional<EKind> FamilyCodeOfIdText(std::string_view idText) {
    const auto digit = [](char c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    if (idText.size() < 14)
        return std::nullopt;
    const int high = digit(idText[12]);
    const int low = digit(idText[13]);
    if (high < 0 || low < 0)
        return std::nullopt;
    return static_cast<EKind>(high * 16 + low);
}

bool UpdateMinMax(SNodeInfo& node, int ch, double value, time64 now) {
    if (!SNodeInfo::IsChannel(ch))
        return false;
    // Other threads read these words while the owner writes them, and the formatter clears
    // flag bits the device thread sets: the accessors make every access atomic. Minimum and
    // maximum are tested apart: a value may be both (the first one), and a channel that falls
    // in every cycle must still get its maximum.
    bool changed = false;
    if (value < node.Min(ch)) {
        node.SetMin(ch, value);
        node.SetMinTime(ch, now);
        node.AddFlags(ch, CF_NEW_MIN);
        changed = true;
    }
    if (value > node.Max(ch)) {
        node.SetMax(ch, value);
        node.SetMaxTime(ch, now);
        node.AddFlags(ch, CF_NEW_MAX);
        changed = true;
    }
    return changed;
}
