#pragma once
// NMEA sentences as a receiver sends them, for the simulated receivers and the decoder tests.

#include <cstdio>
#include <string>

// "$" + body + "*" + the checksum of body (the XOR of its bytes, two upper-case hex digits); no
// line end.
inline std::string NmeaLine(const std::string& body) {
    unsigned sum = 0;
    for (unsigned char c : body)
        sum ^= c;
    char tail[8];
    std::snprintf(tail, sizeof tail, "*%02X", sum & 0xFFu);
    return "$" + body + tail;
}
