// The command texts of SMS and alarm commands, as the command interpreter splits them.
#include <cstddef>
#include <cstdint>
#include <string>

#include "phone/CommandInterpreter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string command(reinterpret_cast<const char*>(data), size);
    std::string first, second, rest;
    (void)ParseCommand(command, first, second, rest); // the parse itself is under test
    return 0;
}
