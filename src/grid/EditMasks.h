#pragma once
// Which cells may be edited and how the in-place editors treat their input, free of any window
// code: the capability words of a category, the editability rules by category, the input and
// end rules of the text editor, the formats and start values of the date-time editor, the
// weekday keeping of weekly timers, and where the colour chooser opens.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

class CTabulorixTree;

// The capability word every row of a category gets without the catalogue: sub-items 7, 9, 13,
// 14, 15 and 16.
constexpr std::uint32_t kCategoryEditMask = 0x1E280;

// Sets m_nCaps of every node below the first root of category (from the catalogue, or the
// fixed mask). Nothing happens when no root has that category.
void SetCategoryEditMasks(CTabulorixTree& tree, int category, bool fromCatalogue);

// The facts IsCellEditable decides on.
struct SCellEditQuery {
    int nRow = -1;
    int nSubItem = 0;
    bool bHasRecord = false;
    int nCategory = -1;
    int nType = 0;
    int nVariant = 0;
    int nChannel = 0;
    std::uint32_t nCaps = 0;
    bool bStored = false; // a stored day or year is shown
    int nViewType = 0;
};
// 1 when the cell may be edited, else 0 (the kind tests come from the kind catalogue).
int IsCellEditableRule(const SCellEditQuery& q);

// ---- the text editor ----

// The columns that take numbers only.
bool IsNumericEditColumn(int column);

struct SEditRules {
    int nViewType = 0;
    int nColumn = 0; // list column of the edited cell
    char32_t chDecimal = '.';
    char32_t chMinus = '-';
    std::function<int(std::string_view)> measure; // text width in the grid's font
};

constexpr char32_t kBackspace = 8;
constexpr int kMaxEditChars = 256;
constexpr int kMaxNameWidth = 140;

// Rules 1 and 2 for a typed character K on text T0: false when K is dropped; beep then says
// whether the warning beep sounds.
bool EditAcceptsChar(std::string_view t0, char32_t k, const SEditRules& rules, bool& beep);

// Rules 4 and 5 after the character was inserted (T1). The outcome says which text the editor
// keeps, whether the caret goes to the end and whether it beeps.
struct SEditOutcome {
    std::string text;
    bool bCaretToEnd = false;
    bool bBeep = false;
};
SEditOutcome EditAfterChar(std::string_view t0, std::string_view t1, char32_t k, const SEditRules& rules);

// Whether text parses completely as a number with the given separator and sign.
bool ParsesAsLocaleNumber(std::string_view text, char32_t decimal, char32_t minus);

// The text the text editor hands on when it ends: cut to 256 characters in views 6
// and 7 and in the action columns 15 and 17; elsewhere shortened until it is at most 140
// pixels wide with 10 pixels to spare.
std::string EditFinalText(std::string_view text, const SEditRules& rules);

// Number of characters of a UTF-8 text, and its first n characters.
std::size_t Utf8Chars(std::string_view text);
std::string Utf8Left(std::string_view text, std::size_t n);

// ---- the date-time editor ----

// Display format (in the widget toolkit's notation) and start value of a timer row's editor.
struct SDateTimeStart {
    std::string strFormat;
    double dPreset = 0; // days since 30 December 1899; 1 or less: none
};
// type: the row's type code; column: 14 (lower limit) or 16 (upper); stored: the timer value of
// that column; today: today's days since 30 December 1899; jan1: that of 1 January.
SDateTimeStart DateTimeStart(int type, int column, double stored, double today, double jan1);

// Weekday keeping of a weekly timer: the picker moved to n (days since 30 December 1899). Updates
// current and previous and tells whether the picker must be set to current.
bool KeepWeekday(double n, double& current, double& previous);

// Where the colour chooser opens: the point limited to the screen minus 170 pixels.
void ClampChooserPoint(int& x, int& y, int screenWidth, int screenHeight);
