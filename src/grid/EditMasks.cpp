/*
 * Decides which cells can be edited and filters what is typed into them. For a typed character,
 * EditAcceptsChar judges the text before it and EditAfterChar the text after it, and EditFinalText
 * applies the length or width limit once more at the end. Text is UTF-8, so limits are counted in
 * characters, not bytes. The date-time part converts stored timer values into picker values and
 * keeps a weekly timer's weekday in step when the time passes midnight.
 */
#include "grid/EditMasks.h"

#include <algorithm>
#include <cmath>

#include "core/codes/Categories.h"
#include "core/codes/Columns.h"
#include "core/codes/Kinds.h"
#include "grid/KindCatalogue.h"
#include "grid/RowIdentity.h"
#include "grid/TabulorixTree.h"

namespace {

constexpr int kKeySubItem = SubItemOf(COL_KEY);
constexpr int kValueSubItem = SubItemOf(COL_VALUE);
constexpr int kScaleStartSubItem = SubItemOf(COL_SCALE_START);
constexpr int kScaleEndSubItem = SubItemOf(COL_SCALE_END);

// The next code point of text at i (advancing i).
char32_t NextChar(std::string_view text, std::size_t& i) {
    const auto b = static_cast<unsigned char>(text[i++]);
    if (b < 0x80)
        return b;
    int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
    // The mask keeps the payload bits of the lead byte: 5, 4 or 3 of them for 1, 2 or 3 following
    // bytes. The bytes E2 88 92 give 2, then 0x88, then 0x2212, the typographic minus sign. A
    // sequence cut off at the end of the text simply stops there.
    char32_t c = b & (0x3F >> extra);
    while (extra-- > 0 && i < text.size())
        c = (c << 6) | (static_cast<unsigned char>(text[i++]) & 0x3F);
    return c;
}

std::string DropLastChar(std::string_view text) {
    std::size_t n = Utf8Chars(text);
    return n == 0 ? std::string() : Utf8Left(text, n - 1);
}

bool LongTextColumn(const SEditRules& r) {
    return r.nColumn == COL_LOWER_ACTION || r.nColumn == COL_UPPER_ACTION;
}

bool LongTextView(const SEditRules& r) {
    return r.nViewType == 6 || r.nViewType == 7;
}

} // namespace

std::size_t Utf8Chars(std::string_view text) {
    std::size_t n = 0;
    // Continuation bytes have the form 10xxxxxx; counting the others counts each character once.
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80)
            ++n;
    return n;
}

std::string Utf8Left(std::string_view text, std::size_t n) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            // The cut falls on the first byte of the character after the nth, so a multi-byte
            // character is not split.
            if (count == n)
                return std::string(text.substr(0, i));
            ++count;
        }
    }
    return std::string(text);
}

void SetCategoryEditMasks(CTabulorixTree& tree, int category, bool fromCatalogue) {
    CTreeItem* root = nullptr;
    for (int i = 0; i < tree.GetRootCount() && !root; ++i)
        if (tree.GetCategory(tree.GetRoot(i)) == category)
            root = tree.GetRoot(i);
    if (!root)
        return;
    CTreeWriteLock lock(tree.Lock());
    ForEachItemIn(tree, root, [&](CTreeItem* node) {
        node->GetInfo()->m_nCaps =
            fromCatalogue ? KindFlags(tree.GetItemType(node), 0, tree.m_nShownPeriod) : kCategoryEditMask;
    });
}

int IsCellEditableRule(const SCellEditQuery& q) {
    const int n = q.nSubItem;
    if (q.nRow < 0)
        return 0;
    // The two scale columns are editable before the record is looked at, so they also work on rows
    // without one.
    if (n == kScaleStartSubItem || n == kScaleEndSubItem)
        return 1;
    if (!q.bHasRecord)
        return 0;
    // The range test keeps the shift within the 32-bit word. With the fixed mask 0x1E280, sub-item
    // 7 is editable and sub-item 8 is not.
    const auto defaultRule = [&]() { return (n >= 0 && n < 32 && (q.nCaps & (1u << n))) ? 1 : 0; };
    switch (q.nCategory) {
    case CAT_TARVELIN:
        if (n == kKeySubItem && q.nChannel != 0)
            return 0;
        // On channel 4 of a thermocouple this opens every sub-item except the key, which the test
        // above has already refused for channels other than 0.
        if (q.nChannel == 4 && q.nType == KIND_THERMOCOUPLE)
            return 1;
        return defaultRule();
    case CAT_KALENDRO:
    case CAT_INFO:
    case CAT_PHONE:
    case CAT_WEBSERVER:
    case CAT_POSITION:
    case CAT_PING:
    case CAT_SERIALS:
        return defaultRule();
    case CAT_POWERLINE:
    case CAT_USBIO:
    case CAT_ECU:
    case CAT_MFCIO:
    case CAT_WEATHER:
        return q.bStored ? 0 : defaultRule();
    case CAT_EDL:
        if (q.bStored)
            return 0;
        // This comes before the view test, so a meter reading can be edited in view 4 as well,
        // whatever its capability word says.
        if (n == kValueSubItem && KindIsMeterReading(q.nType, 0, q.nChannel))
            return 1;
        if (q.nViewType == 4) {
            if (n > kValueSubItem)
                return 0;
            if (n == kValueSubItem && KindIsHourlyRate(q.nType, 0, q.nChannel))
                return 1;
        }
        return defaultRule();
    case CAT_S0PLUS:
    case CAT_RS485:
    case CAT_S0: {
        if (q.bStored)
            return 0;
        // The value is locked in views 0 to 2, so the hourly-rate exception below takes effect
        // only from view 3 on.
        if ((n == kValueSubItem && q.nViewType < 3) || (n > kValueSubItem && q.nViewType == 4))
            return 0;
        const int variant = q.nCategory == CAT_S0 ? q.nVariant : 0;
        if (n == kValueSubItem && KindIsHourlyRate(q.nType, variant, q.nChannel))
            return 1;
        return defaultRule();
    }
    case CAT_MODBUS:
        if (q.bStored)
            return 0;
        // Unlike the pulse inputs above, the value here still follows the capability word in the
        // lower views; the hourly-rate exception again starts at view 3.
        if (n == kValueSubItem && q.nViewType < 3)
            return (q.nCaps & (1u << kValueSubItem)) ? 1 : 0;
        if (n > kValueSubItem && q.nViewType == 4)
            return 0;
        if (n == kValueSubItem && KindIsHourlyRate(q.nType, 0, q.nChannel))
            return 1;
        return defaultRule();
    case CAT_COMPORTS:
        // The capability word is read one bit higher than elsewhere: sub-item 6 tests bit 7, and
        // sub-item -1 tests bit 0.
        return (q.nChannel == 0 && n + 1 >= 0 && n + 1 < 32 && (q.nCaps & (1u << (n + 1)))) ? 1 : 0;
    default:
        return 0;
    }
}

bool IsNumericEditColumn(int column) {
    switch (column) {
    case COL_SCALE_START:
    case COL_SCALE_END:
    case COL_ZERO:
    case COL_END_VALUE:
    case COL_LOWER_LIMIT:
    case COL_UPPER_LIMIT:
        return true;
    default:
        return false;
    }
}

bool EditAcceptsChar(std::string_view t0, char32_t k, const SEditRules& rules, bool& beep) {
    beep = false;
    // A text of exactly 256 characters still passes, so the 257th is inserted and EditAfterChar
    // cuts it off with a beep. Only a text already over the limit drops the character here,
    // silently.
    if ((LongTextView(rules) || LongTextColumn(rules)) && Utf8Chars(t0) > kMaxEditChars && k != kBackspace)
        return false;
    if (IsNumericEditColumn(rules.nColumn)) {
        const bool ok = (k >= '0' && k <= '9') || k == rules.chDecimal || k == rules.chMinus || k == kBackspace;
        if (!ok) {
            beep = true;
            return false;
        }
    }
    return true;
}

bool ParsesAsLocaleNumber(std::string_view text, char32_t decimal, char32_t minus) {
    std::size_t i = 0;
    // Leading blanks are taken, as the number reader of the C library does.
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    int digits = 0;
    bool seenDecimal = false;
    bool first = true;
    while (i < text.size()) {
        const char32_t c = NextChar(text, i);
        // A sign counts only as the first character after the blanks, so "5-" fails.
        if (first && (c == minus || c == '+')) {
            first = false;
            continue;
        }
        first = false;
        if (c >= '0' && c <= '9')
            ++digits;
        else if (c == decimal && !seenDecimal)
            seenDecimal = true;
        else
            return false;
    }
    // At least one digit is required: with a point as separator "-" and "." fail, while "5." and
    // ".5" pass.
    return digits > 0;
}

SEditOutcome EditAfterChar(std::string_view t0, std::string_view t1, char32_t k, const SEditRules& rules) {
    SEditOutcome out{std::string(t1), false, false};
    if (LongTextView(rules)) {
        if (Utf8Chars(t1) > kMaxEditChars) {
            out.text = Utf8Left(t1, kMaxEditChars);
            out.bCaretToEnd = true;
            out.bBeep = true;
        }
        // Views 6 and 7 end here, so neither the number check nor the width limit applies to them.
        return out;
    }
    if (LongTextColumn(rules) && Utf8Chars(t1) > kMaxEditChars) {
        out.text = Utf8Left(t1, kMaxEditChars);
        out.bCaretToEnd = true;
        out.bBeep = true;
    }
    if (IsNumericEditColumn(rules.nColumn)) {
        // A lone minus is no number yet but must be allowed, or no negative value could be typed.
        // Backspace is exempt because deleting may pass through such unfinished texts.
        const bool exempt = k == kBackspace || (k == rules.chMinus && Utf8Chars(t1) <= 1);
        if (!exempt && !out.text.empty() && !ParsesAsLocaleNumber(out.text, rules.chDecimal, rules.chMinus)) {
            // Going back to T0 undoes the character wherever it was inserted, and the width rule
            // is skipped for the restored text.
            out.text = std::string(t0);
            out.bCaretToEnd = true;
            out.bBeep = true;
            return out;
        }
    }
    // The text itself may be 130 pixels wide: 130 + 10 still fits, 131 + 10 does not. One
    // character is dropped per call, without a beep; EditFinalText repeats this until the text
    // fits.
    if (!LongTextColumn(rules) && rules.measure && rules.measure(out.text) + 10 > kMaxNameWidth) {
        out.text = DropLastChar(out.text);
        out.bCaretToEnd = true;
    }
    return out;
}

std::string EditFinalText(std::string_view text, const SEditRules& rules) {
    if (LongTextView(rules) || LongTextColumn(rules))
        return Utf8Left(text, kMaxEditChars);
    std::string out(text);
    // Each pass removes a character, and the empty test ends the loop even if the measured width
    // never falls below the limit.
    while (!out.empty() && rules.measure && rules.measure(out) + 10 > kMaxNameWidth)
        out = DropLastChar(out);
    return out;
}

SDateTimeStart DateTimeStart(int type, int column, double stored, double today, double jan1) {
    SDateTimeStart s;
    // For other columns dPreset stays 0, which means no start value.
    const bool timerColumn = column == COL_LOWER_LIMIT || column == COL_UPPER_LIMIT;
    if (type == KIND_TIMER_DAILY) {
        s.strFormat = "HH:mm";
        // Daily values are hours: 7.5 becomes 0.3125 of a day, shown as 07:30.
        if (timerColumn)
            s.dPreset = today + stored / 24.0;
    } else if (type == KIND_TIMER_WEEKLY) {
        s.strFormat = "ddd, HH:mm";
        // Day 2 after 30 December 1899 is Monday, 1 January 1900, so a stored 0 shows as Monday
        // 00:00 and 1.5 as Tuesday 12:00.
        if (timerColumn)
            s.dPreset = stored + 2.0;
    } else {
        s.strFormat = "dd.MM.yyyy HH:mm";
        if (timerColumn)
            s.dPreset = jan1 + stored;
    }
    return s;
}

bool KeepWeekday(double n, double& current, double& previous) {
    if (!std::isfinite(n))
        return false;
    if (current > 8.9993)
        return false;
    // Moves of less than half a second count as none, which absorbs rounding in the day fractions.
    if (std::fabs(n - current) < 0.5 / 86400.0)
        return false;
    constexpr double kMinute = 1.0 / 1440.0;
    const double d = n - current;
    const double f = n - std::floor(n);
    const double p = previous - std::floor(previous);
    bool setPicker = false;
    // A jump of more than 61 minutes is taken as the hour wrapping around midnight, and the half
    // of the day it came from gives the direction. From 3.969 (Tuesday 23:15) to 3.010 (Tuesday
    // 00:15) the result is 4.010, Wednesday 00:15; the opposite move from Tuesday 00:15 gives
    // 2.969, Monday 23:15. At the ends of the week, day 8 keeps its value going forward and day 2
    // stops at 2.0.
    if (std::fabs(d) > 61.0 * kMinute) {
        if (p > 0.5)
            current = current < 8.0 ? n + 1.0 : current;
        else
            current = n >= 3.0 ? n - 1.0 : 2.0;
        setPicker = true;
    } else if (f <= kMinute) {
        if (p > 0.5)
            current = n + 1.0;
        else
            current = n >= 3.0 ? n - 1.0 : 2.0;
        setPicker = true;
    } else {
        current = n;
    }
    // Both values agree after a handled move, so the next call judges the direction from the
    // corrected time, not from what the picker sent.
    previous = current;
    return setPicker;
}

void ClampChooserPoint(int& x, int& y, int screenWidth, int screenHeight) {
    // Only the right and bottom edges are limited: on a screen 1920 wide, x = 1850 becomes 1750
    // and x = 100 stays.
    x = std::min(x, screenWidth - 170);
    y = std::min(y, screenHeight - 170);
}
