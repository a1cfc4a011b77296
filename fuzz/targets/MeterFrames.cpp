// The byte frames of the RS485 and counter meters: DL/T 645 replies, Modbus float replies, the
// RS485 counter's 255-byte frame, the counter card's answers and the value scan of INI serial
// devices. The first byte picks the reader and its options.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzInput.h"
#include "meters/CounterCard.h"
#include "meters/DLT645Frames.h"
#include "meters/ModbusMeterFrames.h"
#include "meters/RS485Counter.h"
#include "meters/SerialDevice.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CFuzzInput in(data, size);
    const std::uint8_t pick = in.Byte();
    switch (pick % 6) {
    case 0: {
        const auto head = in.Take(kDLT645HeadLength);
        if (const auto length = DLT645HeadLength(head))
            (void)*length;
        DecodeDLT645Reply(head, in.Rest(), (pick >> 3) % 4, (pick & 0x80) != 0);
        break;
    }
    case 1:
        CheckModbusReply(in.Rest(), (pick >> 3) % 16);
        DecodeModbusFloatReply(in.Rest(), (pick >> 3) % 16);
        break;
    case 2: {
        std::array<std::uint8_t, RS485_FRAME_SIZE> frame{};
        const auto bytes = in.Rest();
        const std::size_t n = std::min(bytes.size(), frame.size());
        std::copy_n(bytes.begin(), n, frame.begin());
        SRS485Reading reading;
        DecodeRS485Frame(frame, static_cast<int>(n), reading);
        break;
    }
    case 3:
        // the parse itself is under test, not what it found
        (void)ParseMfcIq((pick >> 3) % 5, in.RestText());
        (void)ParseMfcCount(in.RestText());
        break;
    default: {
        const std::string_view format = in.Piece();
        if (!CheckValueFormat(format))
            ScanDeviceValue(format, in.RestText());
        break;
    }
    }
    return 0;
}
