/*
 * Keeps per-port records that several threads can read and write at once. Integer fields and flag
 * words are accessed as relaxed atomics, while the two texts are copied in and out under the
 * port's own lock. The serial text then serves as the settings key: remembering a kind stores it
 * under that key, and a later probe reads it back to decide whether it may take the port.
 */
#include "ports/PortRecords.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/log/DebugOut.h"
#include "core/settings/Registry.h"
#include "ports/IrdaPort.h"

namespace {

std::mutex g_textLocks[MAX_PORTS]; // guard szSerial and szDeviceId of each record

bool ValidRecord(int port) {
    return port >= 0 && port < MAX_PORTS;
}

// Returns a copy, so no caller holds a pointer into the record once the lock is released. The
// length is bounded by the field size, so the read stays inside the field even without a
// terminator.
std::string ReadText(int port, const char* text, std::size_t size) {
    if (!ValidRecord(port))
        return {};
    std::lock_guard lock(g_textLocks[port]);
    return std::string(text, strnlen(text, size));
}

void WriteText(int port, char* text, std::size_t size, const std::string& value) {
    if (!ValidRecord(port))
        return;
    std::lock_guard lock(g_textLocks[port]);
    std::snprintf(text, size, "%s", value.c_str());
}

} // namespace

int GetPortField(int port, std::int32_t SPortInfo::*field) {
    if (!ValidRecord(port))
        return 0;
    // Relaxed order makes this one field whole but orders nothing else: a thread that sees a new
    // value here may still see old values in the record's other fields.
    return std::atomic_ref<std::int32_t>(gTVS.aPortInfo[port].*field).load(std::memory_order_relaxed);
}

void SetPortField(int port, std::int32_t SPortInfo::*field, int value) {
    if (ValidRecord(port))
        std::atomic_ref<std::int32_t>(gTVS.aPortInfo[port].*field).store(value, std::memory_order_relaxed);
}

int GetPortType(int port) {
    return GetPortField(port, &SPortInfo::PortType);
}
void SetPortType(int port, int type) {
    SetPortField(port, &SPortInfo::PortType, type);
}

dword GetPortFlags(int port) {
    if (!ValidRecord(port))
        return 0;
    return std::atomic_ref<dword>(gTVS.aPortInfo[port].dwFlags).load(std::memory_order_relaxed);
}

void SetPortFlags(int port, dword bits) {
    if (ValidRecord(port))
        std::atomic_ref<dword>(gTVS.aPortInfo[port].dwFlags).fetch_or(bits, std::memory_order_relaxed);
    // Runs after the bit is set, so the ended flag is already stored when the keep is released.
    if (bits & PORTFLAG_THREAD_ENDED)
        EndDeviceKeep(port);
}

void ClearPortFlags(int port, dword bits) {
    if (ValidRecord(port))
        std::atomic_ref<dword>(gTVS.aPortInfo[port].dwFlags).fetch_and(~bits, std::memory_order_relaxed);
}

CLossMark PortLossMark(int port) {
    if (port <= 0 || port >= MAX_PORT_FLAGS)
        return {};
    return CLossMark(gTVS.g_PortFlags[port], PF_LOSS_REPORTED);
}

std::string GetPortSerial(int port) {
    return ValidRecord(port) ? ReadText(port, gTVS.aPortInfo[port].szSerial, sizeof(SPortInfo::szSerial)) : "";
}

void SetPortSerial(int port, const std::string& serial) {
    if (ValidRecord(port))
        WriteText(port, gTVS.aPortInfo[port].szSerial, sizeof(SPortInfo::szSerial), serial);
}

std::string GetPortDeviceId(int port) {
    return ValidRecord(port) ? ReadText(port, gTVS.aPortInfo[port].szDeviceId, sizeof(SPortInfo::szDeviceId)) : "";
}

void SetPortDeviceId(int port, const std::string& id) {
    if (ValidRecord(port))
        WriteText(port, gTVS.aPortInfo[port].szDeviceId, sizeof(SPortInfo::szDeviceId), id);
}

int GetRegPortType(int port, int section, int askedKind) {
    const std::string serial = GetPortSerial(port);
    if (serial.empty())
        return -1;
    // The value name is the serial text; the settings helpers escape it.
    const int stored = GetRegIntValue(section, serial.c_str(), nullptr);
    // With -5 stored, the raw query returns -5 while every other asked kind gets -1.
    if (askedKind == PORT_QUERY_RAW)
        return stored;
    return stored < 0 ? -1 : stored;
}

int RememberPortType(int port, int type) {
    const std::string serial = GetPortSerial(port);
    if (serial.empty() || type < 0)
        return 0;
    if (!SetRegIntValue(-202, serial.c_str(), nullptr, type))
        return 0;
    // Set only after the settings write succeeded, so a failed store leaves the flag as it was.
    SetPortFlags(port, PORTFLAG_KIND_STORED);
    return 1;
}

bool AcceptsRememberedKind(int port, EProbe probe) {
    const SProbeKinds& kinds = ProbeKinds(probe);
    // A row needs a kind in at least one list, because front() on an empty span is undefined. The
    // X10 row writes none, so PORT_X10 is taken from its second list.
    const int asked = kinds.writes.Kinds().empty() ? kinds.alsoAccepts.Kinds().front() : kinds.writes.Kinds().front();
    const int remembered = GetRegPortType(port, -202, asked);
    if (ProbeAccepts(probe, remembered))
        return true;
    DebugOut("RegPortType %d %d\n", port, remembered);
    return false;
}

bool IsPortLeftOut(int port) {
    char name[24];
    std::snprintf(name, sizeof name, "UnusedCOM%d", port);
    return GetRegIntValue(-10, name, nullptr) == 1;
}

void SetPortUsed(int port, bool used) {
    if (port < 1 || port > 255)
        return;
    // Port 37 is bit 5 of word 1; the range check above keeps the word index within 0 to 7.
    const dword bit = dword{1} << (port % 32);
    if (used)
        gTVS.UsedBlock[port / 32].fetch_or(bit, std::memory_order_relaxed);
    else
        gTVS.UsedBlock[port / 32].fetch_and(~bit, std::memory_order_relaxed);
}
