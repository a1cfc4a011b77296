#pragma once
// The meter protocol file: one text file per meter in the Protocol folder that keeps what the
// readers received the first time they read the meter in a run, so a user can see what the meter
// sends and the importer can replay it. Text readouts append a framed record and keep a file at
// its first 32 KB plus the latest record; SML and adapter records are appended as they are.

#include <cstdint>
#include <ctime>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "core/state/MeterInfo.h"

// A file longer than this is cut back to it before a text readout record is appended.
constexpr long METER_PROTOCOL_TEXT_LIMIT = 32768;

// The file named after a naming text (identification or meter id): "EDL_<name>.txt" when the
// text has 6 characters or more (blanks and every character that could leave the folder become
// '_'), otherwise "EDL_yyyymmdd_hhmmss.txt" of the local time `now`. In the Protocol folder.
std::string MeterProtocolPath(std::string_view namingText, std::time_t now);

// What closes a text readout record.
struct SMeterProtocolTrailer {
    int row = 0;
    std::string meterId;
    int uFactor = 0;
    int iFactor = 0;
    int values = 0;
    std::uint32_t adwFoundMask[2] = {0, 0};
    bool crcOk = false;
};

// The record of a text readout: three blank lines, the reception summary (may be empty), the
// text as received and the closing lines with the found mask and the check result.
std::string MeterProtocolTextRecord(std::string_view summary, std::string_view text,
                                    const SMeterProtocolTrailer& trailer);
// The reception summary line of a mode-C readout.
std::string MeterProtocolSummary(int port, int baud, int ms, int length, int loops);
// The record of an SML telegram: upper-case hexadecimal, two digits a byte, then CR LF.
std::string MeterProtocolSMLRecord(std::span<const std::uint8_t> telegram);
// The record of an adapter telegram: the text, then CR LF.
std::string MeterProtocolAdapterRecord(std::string_view text);

// Appends a record to the file at path (created when missing, mode 0644). cutLongFile: first cut
// a file longer than METER_PROTOCOL_TEXT_LIMIT back to that length. false when the file could not
// be opened or written.
bool AppendMeterProtocol(const std::string& path, std::string_view record, bool cutLongFile);

// The once-per-run step of the readers: when the meter's protocol-written flag is clear, appends
// the record to the file of the naming text, hands the file to the opener when values is below 2
// and sets the flag (also when the file could not be written, which is traced). false when the
// flag was already set.
bool WriteMeterProtocolOnce(SEDLMeter& meter, std::string_view namingText, std::string_view record, bool cutLongFile,
                            int values);

// Shows a protocol file to the user (the desktop's document opener; a service logs the path).
// Without one installed the path goes to the trace.
void SetMeterProtocolOpener(std::function<void(const std::string& path)> opener);
