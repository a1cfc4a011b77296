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

// A receiver moving at 22.4 knots with a fix (RMC status A, GGA quality 1 of 8 satellites, GSA
// fix mode 3), and the short sentences a receiver sends while it has no fix (RMC status V, GGA
// quality 0 of 00 satellites at precision 99.99, GSA fix mode 1).
inline const std::string kMovingRmc = NmeaLine("GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W");
inline const std::string kFixGga = NmeaLine("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,");
inline const std::string kFixGsa = NmeaLine("GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1");
inline const std::string kNoFixRmc = NmeaLine("GPRMC,123520.00,V,,,,,,,230394,,,N");
inline const std::string kNoFixGga = NmeaLine("GPGGA,123520.00,,,,,0,00,99.99,,,,,,");
inline const std::string kNoFixGsa = NmeaLine("GPGSA,A,1,,,,,,,,,,,,,99.99,99.99,99.99");
