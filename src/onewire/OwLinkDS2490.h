#pragma once
// USB 1-Wire link layer: drives a DS2490 adapter through the transport of UsbTransport.h. Every
// function works on the USB number's record in gTVS.g_DS2490State (its handle ahUSB holds the open
// transport), pushes failures on that number's error ring and, when a step fails, recovers the
// adapter with AdapterRecover and a source code naming the step. Every wait goes through the
// port layer's pause.
//
// Each USB number is served by one adapter thread only, so these functions take no lock.

#include <cstdint>

class IOwUsbLink;

constexpr int OW_DS2490_MAX_BLOCK = 192;
constexpr int OW_DS2490_CHUNK = 64;
constexpr int OW_USB_PORT_BASE = 0x600;

// Device routines. status is a 32-byte buffer.
int DS2490GetStatus(int usb, std::uint8_t* status, int* resultCount);
int DS2490WaitIdle(int usb, std::uint8_t* status);
int DS2490Reset(int usb);
int DS2490HaltPulse(int usb);
int DS2490Detect(int usb);
int DS2490ShortCheck(int usb, int* present, int* volt12);
[[nodiscard]] int DS2490Read(int usb, std::uint8_t* buffer, int& count);
[[nodiscard]] int DS2490Write(int usb, const std::uint8_t* buffer, int& count);

// Opens the adapter of port number 0x600 + n (n = 1..16), recovers it and resets the bus: the
// reset's result, 0 when the adapter cannot be opened (error 23) or does not answer. The second
// argument is ignored.
int owAcquire_DS9490(int port, int unused);
// Recovers a stuck adapter: 1 when it was reset and the bus answers, else 0.
int AdapterRecover(int usb, int source);

// The link that serves the network layer's USB side; install it with SetOwUsbLink.
IOwUsbLink& Ds2490Link();
