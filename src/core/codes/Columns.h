#pragma once
// The columns of the tree grid, by index (heading text: string 20000 + index). Column 26 exists
// only in the 27-column grids.

enum EColumn : int {
    COL_CATEGORY = 0,       // "Kategorie": the tree column (item text)
    COL_ID = 1,             // "ID": device id, type code last
    COL_KEY = 2,            // "Schlüssel": the variant
    COL_NAME = 3,           // "Name"
    COL_GROUP = 4,          // "Gruppe"
    COL_LOCATION = 5,       // "Ort"
    COL_VALUE = 6,          // "Wert"
    COL_UNIT = 7,           // "Einheit"
    COL_SCALE_START = 8,    // "Skalenanfang"
    COL_BAR = 9,            // "Bargraph"
    COL_SCALE_END = 10,     // "Skalenende"
    COL_ZERO = 11,          // "Nullpunkt"
    COL_END_VALUE = 12,     // "Endwert"
    COL_RANGE = 13,         // "Messumfang"
    COL_LOWER_LIMIT = 14,   // "Untergrenze"
    COL_LOWER_ACTION = 15,  // "Aktion Untergrenze"
    COL_UPPER_LIMIT = 16,   // "Obergrenze"
    COL_UPPER_ACTION = 17,  // "Aktion Obergrenze"
    COL_MINIMUM = 18,       // "Minimum"
    COL_MIN_TIME = 19,      // "Min. Zeitpunkt"
    COL_MAXIMUM = 20,       // "Maximum"
    COL_MAX_TIME = 21,      // "Max. Zeitpunkt"
    COL_SERIES_COLOR = 22,  // "Messreihe"
    COL_LIMITS_COLOR = 23,  // "Grenzen"
    COL_GRID_COLOR = 24,    // "Gitternetz"
    COL_BACK_COLOR = 25,    // "Hintergrund"
    COL_STD_DEVIATION = 26, // "StdAbw"
    COL_COUNT = 26,         // columns of the ordinary grid
};
