#pragma once
// The adapter threads: one worker per opened 1-Wire adapter for the life of the program. It
// enumerates the bus, runs read cycles back to back, watches the set of devices, and when the bus
// stops answering releases and re-acquires the adapter, reporting the loss and the return as
// device events. StopAllAdapters ends them all at shut-down.

struct SAdapterInfo;

// Device event codes of the adapters (state 2 lost, 0 back; the extra argument is the port).
enum : int {
    OW_EVENT_SERIAL_ADAPTER = 0xF110,
    OW_EVENT_USB_ADAPTER = 0xF120,
};

// Starts the worker of serial adapter index (the probe has filled its record): 1 when a thread
// was started, 0 when there is no serial adapter yet.
int StartTLNThread(int index);
// The serial adapter's worker; 0 when it ends.
int TLN_ThreadProc(int index);
// Opens the next USB number and starts its worker when an adapter answers there: 1 when one was
// started, 0 otherwise. A ninth USB adapter is released again. A second instance opens nothing.
int AcquireDS9490();
// The USB adapter's worker; 0 when it ends.
int USB_ThreadProc(int index);
// Asks every adapter to stop, waits for busy adapters within the budgets, joins the threads
// (one that does not end is logged and its records kept) and sets the adapter counts to 0: 1.
int StopAllAdapters();
