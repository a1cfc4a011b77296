/*
 * Each name test builds on the one before: the row form needs the live form, which needs a valid
 * ID text.
 */
#include "core/store/StoreNames.h"

#include <algorithm>

namespace {

constexpr std::size_t kMaxIdTextLength = 64;
constexpr std::size_t kRowIdTextLength = 14;

bool IsDigitChar(char c) {
    return c >= '0' && c <= '9';
}

} // namespace

bool IsStoreIdText(std::string_view text) {
    return !text.empty() && text.size() <= kMaxIdTextLength && std::all_of(text.begin(), text.end(), IsStoreIdChar);
}

bool IsLiveStoreName(std::string_view name) {
    // The channel follows the last '_': an ID text may hold '_' of its own.
    const std::size_t sep = name.rfind('_');
    // An empty channel is refused here, since all_of below is true for no characters; the
    // 64-character limit covers the channel too.
    if (sep == std::string_view::npos || sep < kRowIdTextLength || sep + 1 == name.size() || !IsStoreIdText(name))
        return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(sep) + 1, name.end(), IsDigitChar);
}

bool IsRowStoreName(std::string_view name) {
    // "ABCDEFGHIJKLMN_0" has its last '_' at index 14 and passes.
    return IsLiveStoreName(name) && name.rfind('_') == kRowIdTextLength;
}
