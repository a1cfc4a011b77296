#pragma once
// Value-column conversions of whole rows (CTabulorixTree::ScaleValueColumns,
// ConvertValueColumns, AlignCheckedDS18B20 in ValueConversion.cpp) and the number helpers of
// cell texts they share with sorting and rescaling.
//
// Cell numbers are read and written independently of the process locale: '.' is written, and
// both '.' and ',' are read as the decimal separator.

#include <string>
#include <string_view>

// The leading number of a cell text (blanks skipped, ',' taken as '.'); 0 when it has none.
// "nan" and "inf" read as such, as the standard conversion does.
double CellNumber(std::string_view text);

// v with the given number of decimals ("%.*f"), '.' as separator.
std::string FormatFixed(double value, int decimals);

// "%0.4f" of v, or "#inf" outside -1 000 000 .. 1 000 000.
std::string FormatScaleText(double value);

// The scale cells a unit change rescales, and those of them that are saved.
constexpr int kScaledSubItems[] = {7, 9, 10, 11, 13, 15, 17, 19};
constexpr int kSavedScaleSubItems[] = {7, 9, 10, 11, 13, 15};
