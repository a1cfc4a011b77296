#pragma once
// What is known about each COM port (gTVS.aPortInfo), the kind remembered for a port under its
// serial text in the settings ("Application\Ports"), the ports left out of the detection
// ("UnusedCOM%d") and the set of ports the user keeps in use (gTVS.UsedBlock; the main frame
// reads it from the settings at start, the hardware manager changes it).
//
// Many detection threads touch these records at once: the integer fields go through the
// atomic accessors below, the texts through a per-port lock.

#include <string>

#include "core/foundation/GlobalState.h"
#include "core/help/DeviceHealth.h"
#include "core/system/ResourceMeters.h" // IsPortUsed
#include "ports/ProbeKinds.h"

// --- record fields (port 0..256; other numbers read 0 or "" and write nothing) ---
int GetPortType(int port);
void SetPortType(int port, int type);
int GetPortField(int port, std::int32_t SPortInfo::*field);
void SetPortField(int port, std::int32_t SPortInfo::*field, int value);
dword GetPortFlags(int port);
// Atomic OR. PORTFLAG_THREAD_ENDED, which a device thread sets as it ends, also ends the port's
// keep for that device (EndDeviceKeep, ports/IrdaPort.h): the port is free once it is closed.
void SetPortFlags(int port, dword bits);
void ClearPortFlags(int port, dword bits); // atomic AND NOT
// The mark that the loss of the device on a port was told: the port's PF_LOSS_REPORTED bit in
// gTVS.g_PortFlags, for the numbers that have a flag word (COM and TCP virtual ports); unbound
// for other numbers.
CLossMark PortLossMark(int port);
std::string GetPortSerial(int port);
void SetPortSerial(int port, const std::string& serial); // cut to 31 characters
std::string GetPortDeviceId(int port);
void SetPortDeviceId(int port, const std::string& id); // cut to 255 characters

// --- remembered kinds ---
// The remembered kind of the port: -1 when the port has no serial text, nothing is stored or the
// stored value is negative; for the asked kind 76 the stored value as read (-1 when missing).
// section is always -202.
int GetRegPortType(int port, int section, int askedKind);
// Stores the port's kind under its serial text and sets PORTFLAG_KIND_STORED; 0 when the port has
// no serial text or the kind is negative.
int RememberPortType(int port, int type);
// The common check of every probe: true when the remembered kind is -1 or one the probe accepts
// (its row of kProbeKinds, ports/ProbeKinds.h); otherwise traces "RegPortType %d %d" and refuses.
bool AcceptsRememberedKind(int port, EProbe probe);

// --- ports left out and ports in use ---
// "UnusedCOM%d" equal to 1 in the section "Application": the detection skips the port.
bool IsPortLeftOut(int port);
// Sets or clears the port's bit in gTVS.UsedBlock (atomically; IsPortUsed of the core reads it).
void SetPortUsed(int port, bool used);
