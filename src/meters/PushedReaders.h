#pragma once
// Two short meter readers: the pushed text telegram of a meter that sends by itself, and the
// SML status read the hardware search uses to find an SML meter.

#include "meters/MeterLine.h"

// Listens on the meter's open port for one telegram and decodes it: the number of values in the
// meter record, 0 when the port is not open or no usable telegram came.
int ReadEDLAdapter(int row);
int ReadEDLAdapterOn(IMeterLine& line, int row);

// Configures the port for SML, sends the request and decodes one checked SML file: the number of
// values, 0 on every failure.
int GetSMLStatusC(int port, int row);
int GetSMLStatusCOn(IMeterLine& line, int port, int row);
