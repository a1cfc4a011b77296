#pragma once
// The weather-station thread: reads the newest history record shortly after each minute
// change, checks and publishes it in gTVS.g_WeatherStation; and the values the weather rows
// ask for.

#include <cstdint>
#include <string>

// Starts the station thread (the index is used in traces only); 1. The thread counts as a search
// thread (gTVS.SearchThreads) until it has set the station up or given up.
int StartWeatherThread(int index);
// The thread body, run by StartWeatherThread only; 0.
int WH1080_ThreadProc(int index);
// Joins the station thread if one was started (after SetStop()).
void JoinWeatherThread();

class TWh1080Device;
// Reads the newest record: 1 published, 2 no new record (after a 5 s pause), 0 failed. A failed
// read adds one to the station's nAge, a published record sets it to 0.
int ReadStationData(TWh1080Device& station);

// The record step: 20 for the 20-byte stations, 16 once learnt, 0 before. The device tree
// builds 15 weather rows for 20, else 13.
int GetWeatherState();

// The value of a value code (0x8001F8 + n x 0x100, n 0..14) in the unit of the unit code; base
// is subtracted from the rain counter. A code without a value (no-value marker of the station,
// no humidity for a dew point) gives 0, and *valid false when asked.
double GetWeatherValue(std::uint32_t code, int unitCode, double base, bool* valid = nullptr);

// The rain counter as a new base for the rain row (the grid's rain-counter reset).
double ResetRainCounter();

// Counts the records of a weather file ("/"-separated, fields split at "!"); with flag 1 it
// stops at the third record. *out (may be null) receives its value minus the one remembered
// after the first whole record. -1 without a name or when the file cannot be read; a missing
// file counts as an empty one and is not created.
int ImportWeatherFile(int flag, const char* fileName, int* out);

// The import of a weather file opened as a stored day, called by the stored-day tree with mode 1
// (counting) and then 0 (reading): the counting pass clears the import area and keeps its
// out-value there; the record count of the pass, or -1.
int ImportStoredWeatherFile(const std::string& path, int mode);
