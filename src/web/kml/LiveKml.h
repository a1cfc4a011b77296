#pragma once
// The live position file the globe viewer reloads every second: "Protocol/Tarvelin.kml", a
// KMZ archive (no pictures) whose entry "Tarvelin.kml" holds one folder with a camera that
// follows the chosen receiver (tracking mode) and a placemark per positioning record, labelled
// with the kind of value the focused instrument shows.
//
// Runs on the web server's client threads (kind 4 of the list export) and reads the receiver
// records through atomic_ref; numbers are written with '.' whatever the locale.

#include <functional>
#include <string>

#include "web/export/ListExport.h"

// Focus kinds besides the GPS type codes 240..247.
constexpr int kFocusLineChart = -8;

// 1 when the file was written, 0 when a check failed, the document was in use or the archive
// could not be written.
int WriteLiveKml(int receiver);

// Kind 4 of the list export: the selected row's group (or 4 while the line chart has the
// focus); 0 without a selected row and when nothing was written.
int ExportLiveKml(const SExportSnapshot& snap, const SExportParams& params);
void InstallLiveKmlExport();

// The index of the day range the charts show (g_DayRanges); 0 until the charts install theirs.
void SetDayRangeIndexSource(std::function<int()> source);

// The product's web host text (folder title and overlay names).
std::string WebHostText();

// printf of one number, then every ',' turned into '.'.
std::string KmlNumber(const char* format, double value);
