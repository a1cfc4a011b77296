#pragma once
// The bytes of a captured frame kept as hex text in tests/fixtures/ (whitespace-separated byte
// values; empty lines and lines starting with '#' are skipped). The including test target
// defines TLN_SOURCE_DIR.

#include <fstream>
#include <sstream>
#include <string>

inline std::string FixtureBytes(const std::string& relative) {
    std::ifstream in(std::string(TLN_SOURCE_DIR) + "/tests/fixtures/" + relative);
    std::string bytes, line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream hex(line);
        unsigned value = 0;
        while (hex >> std::hex >> value)
            bytes += static_cast<char>(value);
    }
    return bytes;
}
