#pragma once
// Work on the devices a search found: the order of the NMEA receivers and S0 adapters when the
// search ends, the records that receivers and fine-dust sensors found later take, and the id
// texts of the meters found on one Modbus bus.

#include <functional>
#include <string>
#include <string_view>

// Sorts the NMEA receiver records: those with a running thread first, by port, ascending; the
// others after them in their order. Returns the number of receivers. The receiver threads may
// run: the records move under the records lock (ReceiverRecordsLock), and each thread finds its
// own by its port.
int SortGPSArray();

// Takes the first receiver record without a running thread for a receiver found on port: its
// port is set and its read marks taken back (the values are those of a receiver that ended, or
// of none), under the records lock. The place of the record, or -1 when every record has a
// thread. The caller (the search, under its lock) counts the receiver and starts its thread.
int TakeFreeReceiverRecord(int port);

// Takes a fine-dust sensor record without a running thread for a sensor found on port with the
// port's serial text: the record the same sensor (port and serial text) had earlier in the run,
// which keeps the ID of its rows; else the first record never taken; else the first one whose
// sensor ended. Its port and serial text are set and its readings cleared (they are those of a
// sensor that ended, or of none). The place of the record, or -1 when every record has a thread.
// The caller (the search, under its lock) counts the sensor and starts its thread.
int TakeFreeAirSensorRecord(int port, std::string_view serial);

// Sorts the S0 adapter records by port; then the channels of one multi-channel converter (the
// same first 8 characters of the serial text, channel above 0) are put in descending channel
// order, groups of 4, 3 or 2. Only records below the adapter count take part, and of those only
// the ones without a started thread: an adapter whose thread runs keeps its place, the others
// are sorted into the places left. Takes the detection lock. Returns the count.
int SortFoundDevices();

// Walks the permutations of the characters first..last of text (by swapping, in place) and hands
// each complete one, while made is below wanted and firstMeter + made below 32, to store as the
// id text of meter firstMeter + made: the permutation read in base 36 and written in base 35 (at
// most 30 characters). Stops as soon as made reaches wanted.
using ModbusIdSink = std::function<void(int meter, std::string_view id)>;
void MakeModbusMeterIds(std::string& text, int first, int last, int wanted, int& made, int firstMeter,
                        const ModbusIdSink& store);

// A text read in base 36 (leading letters and digits, saturating) written in base 35, lower
// case, at most 30 characters.
std::string Base36ToBase35(std::string_view text);
