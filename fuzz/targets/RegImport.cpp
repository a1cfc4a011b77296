// A .reg file a user imports, into an empty settings store.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/settings/RegExport.h"
#include "core/settings/SettingsStore.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto store = CreateMemorySettingsStore();
    std::string error;
    ImportRegText(*store, std::string_view(reinterpret_cast<const char*>(data), size), &error);
    return 0;
}
