#pragma once
// What the line chart reads of one grid row: its cells as numbers and colours, its kind and
// channel, and its history store. Samples are read only through SeriesSample, which checks the
// table width the kind needs (4 bytes for the position kinds 240 and 241, 2 bytes for all
// others; both tables share one block) and the store's slot count: anything outside counts as
// no value (0).

#include <cstdint>
#include <string>

#include "core/codes/Kinds.h"
#include "core/foundation/Types.h"

class CStorage;
class CItemInfo;
class CTreeItem;
class CTabulorixTree;

// The kinds of rows the chart treats apart.
constexpr EKind CHART_KIND_LONGITUDE = KIND_GPS_LONGITUDE;
constexpr EKind CHART_KIND_LATITUDE = KIND_GPS_LATITUDE;
constexpr EKind CHART_KIND_ALTITUDE = KIND_GPS_ALTITUDE;
constexpr EKind CHART_KIND_SPEED = KIND_GPS_SPEED;
constexpr EKind CHART_KIND_COURSE = KIND_GPS_COURSE;
constexpr EKind CHART_KIND_SATELLITES = KIND_GPS_SATELLITES;
constexpr EKind CHART_KIND_POTENTIOMETER = KIND_POTENTIOMETER;

// Cell texts as numbers: a decimal number (',' or '.'), 0 when empty or unreadable.
double CellNumber(const std::string& text);
// A colour cell: hexadecimal COLORREF digits, 0 when empty.
COLORREF CellColour(const std::string& text);

struct SSeries {
    CTreeItem* pNode = nullptr;
    CItemInfo* pInfo = nullptr;
    const CStorage* pStore = nullptr;
    EKind nKind = KIND_NONE;
    int nVariant = 0;
    int nChannel = 0;
    int nSignMode = 0;  // of the row's own kind and channel
    bool bWide = false; // read from the 32-bit table (kinds 240 and 241 with a 4-byte store)
    double A = 0, B = 0, Z = 0, E = 0;
    double M = 0;         // measuring range, capped at 65535 except for 240 and 241
    double dRawRange = 0; // the cell's own measuring range
    double D = 0;         // E - Z
    double dLower = 0, dUpper = 0;
    COLORREF crSeries = 0, crLimits = 0, crGrid = 0, crBackground = 0;
    std::string strName, strLocation, strUnit, strGroup;

    // The store exists with the table this kind needs and the scale is usable.
    bool Drawable() const;
    // The value of a raw sample.
    double Value(int raw) const { return M != 0 ? Z + raw * D / M : 0; }
};

bool IsPositionKind(int kind);

// Reads the row (cells, kind, store) of node in the tree.
SSeries DescribeSeries(const CTabulorixTree& tree, CTreeItem* node);

// The raw sample of a slot: 32-bit for wide series, else 16-bit signed or unsigned by the
// series' sign mode. 0 for a slot outside the store or a table of the wrong width.
int SeriesSample(const SSeries& s, int slot);
// Whether the series' slot holds a sample, by the store's rule: a recorded 0, or an hour whose
// mean is 0, is one; an empty slot, one still to come or one outside the store is none. The
// line, the caption's means and the cursor ask this alone.
bool SeriesHoldsSample(const SSeries& s, int slot);
// The same for any store and sign mode (the hover text and the overlay read by the store's kind).
int StoreSample(const CStorage* store, int slot, bool wide, int signMode);
// The unsigned 16-bit sample (GPS replay and kind 44); 0 outside.
int StoreSampleUnsigned(const CStorage* store, int slot);
