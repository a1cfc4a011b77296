#pragma once
// GSM modem settings and state; the phone subsystem completes its fields. The texts are written
// by the modem thread and read by the UI and web threads: under the record's mutex, through the
// helpers below. Zero bytes are a valid state (glibc's mutex initializer is all zero bytes).

#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <type_traits>

struct SGsmInfo {
    std::int32_t nPort;     // COM port of the modem, 0 none
    char szIdentity[16];    // modem identity (14 digits), zero-padded
    char szModel[32];       // model text (answer to AT+CGMM), "GSM" before
    char szOperator[32];    // network operator name
    mutable std::mutex mtx; // guards the texts
};
static_assert(std::is_trivially_destructible_v<std::mutex>);

// A text field of the record, read or written under its mutex (cut to the field's size).
template <std::size_t N> std::string GsmText(const SGsmInfo& gsm, const char (&field)[N]) {
    std::lock_guard lock(gsm.mtx);
    return std::string(field, strnlen(field, N));
}
template <std::size_t N> void SetGsmText(SGsmInfo& gsm, char (&field)[N], const std::string& text) {
    std::lock_guard lock(gsm.mtx);
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), text.size() < N - 1 ? text.size() : N - 1);
}
