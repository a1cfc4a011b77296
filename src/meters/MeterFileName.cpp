/*
 * Builds a file name from a meter id by cutting it to length first and then replacing characters
 * one by one.
 */
#include "meters/MeterFileName.h"

#include "core/store/StoreNames.h"

namespace {

constexpr std::size_t kMaxNameLength = 31;

} // namespace

std::string MeterFileName(std::string_view id) {
    std::string name;
    for (const char c : id.substr(0, kMaxNameLength))
        name += IsStoreIdChar(c) ? c : '_';
    if (name.empty())
        name = "_";
    return name;
}
