/*
 * Builds the meter's data block with its check byte and registers the two request and reply pairs
 * of a readout.
 */
#include "ExampleMeter.h"

std::string ExampleMeterBlock() {
    std::string block = "\x02";
    block += kExampleMeterData;
    block += '\x03';
    unsigned char bcc = 0;
    for (std::size_t i = 1; i < block.size(); ++i)
        bcc ^= static_cast<unsigned char>(block[i]);
    block += static_cast<char>(bcc);
    return block;
}

void MakeExampleMeter(CDeviceScript& script) {
    script.OnRequest("/?!\r\n", std::string(kExampleMeterId));
    // The literal is split because a hex escape would swallow the digits after it.
    script.OnRequest("\x06"
                     "050\r\n",
                     ExampleMeterBlock());
}
