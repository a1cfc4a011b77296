#pragma once
// Mode-C data blocks for the readout tests: a block of a given length carrying a meter number and
// two energies, with its check character right, 0x00, or replaced.

#include <cstdint>
#include <string>

namespace modec_test {

constexpr char STX = '\x02';
constexpr char ETX = '\x03';

inline std::uint8_t Xor(const std::string& s) {
    std::uint8_t x = 0;
    for (char c : s)
        x ^= static_cast<std::uint8_t>(c);
    return x;
}

// A block of exactly `length` bytes (STX ... ! CR LF ETX BCC) with two values; zeroBcc: the pad
// is chosen so that the check character is 0x00.
inline std::string Block(std::size_t length, bool zeroBcc = false) {
    const std::string core = "0.0.0(12345678)\r\n1.8.0(000123.4*kWh)\r\n2.8.0(000001.0*kWh)\r\n";
    const std::size_t padLength = length - core.size() - 6 - 9; // "C.9.9(" ")\r\n" STX "!\r\n" ETX BCC
    std::string pad(padLength, '0');
    auto make = [&] { return core + "C.9.9(" + pad + ")\r\n!\r\n" + ETX; };
    if (zeroBcc) {
        for (char c = '0'; c <= 'z' && Xor(make()) != 0; ++c)
            for (char d = '0'; d <= 'z'; ++d) {
                pad[0] = c;
                pad[1] = d;
                if (Xor(make()) == 0)
                    break;
            }
    }
    const std::string body = make();
    return std::string(1, STX) + body + static_cast<char>(Xor(body));
}

inline std::string WithBcc(std::string block, std::uint8_t bcc) {
    block.back() = static_cast<char>(bcc);
    return block;
}

} // namespace modec_test
