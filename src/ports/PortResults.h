#pragma once
// The negative results of the port layer's reads and writes. A read or write that works returns
// the number of bytes (0 or more); these codes say why one did not. The drivers compare the
// results with these names; the values are the ones the drivers were written for.

enum EPortReadResult : int {
    PORT_READ_CLOSED = -1,    // the port's closed bit is set (also: a TCP receive failed)
    PORT_READ_NOT_OPEN = -2,  // no port of that number, or no descriptor open on it
    PORT_READ_BAD_COUNT = -3, // count < 1, count > the buffer's size, or above 65535 on a TCP port
};

enum EPortWriteResult : int {
    PORT_WRITE_NOT_OPEN = -1,           // the port is not open (also: a TCP send failed)
    PORT_WRITE_FAILED = -2,             // the write itself failed
    PORT_WRITE_BAD_LENGTH = -3,         // length < 1 or above 65535
    PORT_WRITE_LINE_STATUS_FAILED = -3, // written, but the line status could not be read after it
};
