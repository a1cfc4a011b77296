/*
 * Gives decoder tests their input without a real settings store: fixture files read whole, and
 * settings held in a map. The fake answers through the IEDLSettings interface and logs the meter
 * id of each request, so a test can check afterwards which meter was asked for.
 */
#pragma once
// Helpers shared by the meter decoder tests: fixture files and a settings store fake.

#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "meters/EDLRecord.h"

inline std::string ReadMeterFixture(const std::string& path) {
    std::ifstream file(std::string(TLN_SOURCE_DIR) + "/tests/fixtures/" + path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Settings by value name, the same for every meter; remembers the meter ids asked for.
class CFakeEDLSettings final : public IEDLSettings {
public:
    CFakeEDLSettings() = default;
    explicit CFakeEDLSettings(std::map<std::string, std::string> values) : m_values(std::move(values)) {}
    // Lets a test write the name and value pairs in braces on the spot.
    CFakeEDLSettings(std::initializer_list<std::pair<const std::string, std::string>> values) : m_values(values) {}
    std::optional<int> ReadInt(std::string_view meterId, const char* name) const override {
        // Logged before the lookup, so requests for a missing name appear too, and repeated ids
        // stay in the list.
        m_asked.emplace_back(meterId);
        const auto it = m_values.find(name);
        if (it == m_values.end())
            return std::nullopt;
        // std::stoi throws on text that does not begin with a number.
        return std::stoi(it->second);
    }
    std::optional<std::string> ReadText(std::string_view meterId, const char* name) const override {
        m_asked.emplace_back(meterId);
        const auto it = m_values.find(name);
        if (it == m_values.end())
            return std::nullopt;
        return it->second;
    }
    const std::vector<std::string>& Asked() const { return m_asked; }

private:
    std::map<std::string, std::string> m_values;
    // Mutable because the read methods are const in the interface but still have to log.
    mutable std::vector<std::string> m_asked;
};

// The slot must be 0 to 63; slot 34, for example, is bit 2 of bits[1].
inline bool HasBit(const std::uint32_t (&bits)[2], int slot) {
    return ((bits[slot / 32] >> (slot % 32)) & 1u) != 0;
}
