#pragma once
// Splits a fuzz input into the pieces a target needs: a leading selector byte, then the rest as
// bytes or text.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

class CFuzzInput {
public:
    CFuzzInput(const std::uint8_t* data, std::size_t size) : m_data(data, size) {}

    // The next byte, 0 once the input is used up.
    std::uint8_t Byte() {
        if (m_data.empty())
            return 0;
        const std::uint8_t b = m_data.front();
        m_data = m_data.subspan(1);
        return b;
    }
    // Up to count of the next bytes.
    std::span<const std::uint8_t> Take(std::size_t count) {
        const std::size_t n = count < m_data.size() ? count : m_data.size();
        const auto part = m_data.first(n);
        m_data = m_data.subspan(n);
        return part;
    }
    std::span<const std::uint8_t> Rest() const { return m_data; }
    std::string_view RestText() const { return {reinterpret_cast<const char*>(m_data.data()), m_data.size()}; }
    // The text up to the next NUL byte (or the end); the NUL is used up.
    std::string_view Piece() {
        std::size_t n = 0;
        while (n < m_data.size() && m_data[n] != 0)
            ++n;
        const std::string_view text(reinterpret_cast<const char*>(m_data.data()), n);
        m_data = m_data.subspan(n < m_data.size() ? n + 1 : n);
        return text;
    }

private:
    std::span<const std::uint8_t> m_data;
};
