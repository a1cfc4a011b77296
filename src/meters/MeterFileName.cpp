#include "meters/MeterFileName.h"

namespace {

constexpr std::size_t kMaxNameLength = 31;

bool IsKept(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

} // namespace

std::string MeterFileName(std::string_view id) {
    std::string name;
    for (const char c : id.substr(0, kMaxNameLength))
        name += IsKept(c) ? c : '_';
    if (name.empty())
        name = "_";
    return name;
}
