// Edit masks, the editability rules, the text editor's input rules and the date-time editor's
// start values and weekday keeping.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/codes/Kinds.h"
#include "core/foundation/GlobalState.h"
#include "grid/EditMasks.h"
#include "grid/KindCatalogue.h"
#include "grid/RowIdentity.h"
#include "grid/TabulorixTree.h"

namespace {

int Fixed7(std::string_view s) {
    return 7 * static_cast<int>(Utf8Chars(s));
}

SEditRules Rules(int column, char32_t decimal = ',', int view = 2) {
    SEditRules r;
    r.nViewType = view;
    r.nColumn = column;
    r.chDecimal = decimal;
    r.chMinus = '-';
    r.measure = Fixed7;
    return r;
}

// Types K after t0 the way the editor does: the pre-check, the insertion at the end, the
// after-rules. Returns the text and counts beeps.
std::string Type(std::string t0, char32_t k, const SEditRules& rules, int& beeps) {
    bool beep = false;
    if (!EditAcceptsChar(t0, k, rules, beep)) {
        beeps += beep ? 1 : 0;
        return t0;
    }
    std::string t1 = t0;
    if (k == kBackspace) {
        if (!t1.empty())
            t1.pop_back();
    } else {
        t1 += static_cast<char>(k);
    }
    const SEditOutcome out = EditAfterChar(t0, t1, k, rules);
    beeps += out.bBeep ? 1 : 0;
    return out.text;
}

TEST(EditMasks, NumericColumnsTakeOnlyLocaleNumbers) {
    struct Case {
        std::string before;
        char32_t k;
        std::string after;
        int beeps;
    } cases[] = {
        {"12", 'a', "12", 1},   // a letter in the lower-limit column
        {"1,5", ',', "1,5", 1}, // a second decimal comma restores the text
        {"1", ',', "1,", 0},    // "1," reads completely as a number
        {"", '-', "-", 0},      // a leading minus alone
        {"5", '-', "5", 1},     // a minus after a digit
        {"-", '5', "-5", 0},    {"1,5", kBackspace, "1,", 0},
        {"12", '.', "12", 1}, // the point is not the separator here
    };
    for (const auto& c : cases) {
        int beeps = 0;
        EXPECT_EQ(Type(c.before, c.k, Rules(14), beeps), c.after) << c.before << " + " << char(c.k);
        EXPECT_EQ(beeps, c.beeps) << c.before << " + " << char(c.k);
    }
    int beeps = 0;
    EXPECT_EQ(Type("1.5", '.', Rules(14, '.'), beeps), "1.5");
    EXPECT_EQ(beeps, 1);
    EXPECT_TRUE(ParsesAsLocaleNumber("-12,75", ',', '-'));
    EXPECT_FALSE(ParsesAsLocaleNumber(",", ',', '-'));
    EXPECT_FALSE(ParsesAsLocaleNumber("1-", ',', '-'));
}

TEST(EditMasks, LengthAndWidthRules) {
    int beeps = 0;
    // An action text is cut to 256 characters with a beep.
    const std::string longText(300, 'x');
    const SEditOutcome cut = EditAfterChar(std::string(299, 'x'), longText, 'x', Rules(17));
    EXPECT_EQ(cut.text.size(), 256u);
    EXPECT_TRUE(cut.bBeep);
    EXPECT_TRUE(cut.bCaretToEnd);
    // A text already over 256 characters takes no more characters, only Backspace.
    bool beep = true;
    EXPECT_FALSE(EditAcceptsChar(std::string(257, 'x'), 'y', Rules(15), beep));
    EXPECT_FALSE(beep);
    EXPECT_TRUE(EditAcceptsChar(std::string(257, 'x'), kBackspace, Rules(15), beep));
    // In the name column a character that makes the text wider than 140 - 10 pixels goes again
    // (7 px each: 18 characters = 126 + 10 = 136 fit, 19 do not), without a beep.
    EXPECT_EQ(Type(std::string(18, 'n'), 'n', Rules(3), beeps), std::string(18, 'n'));
    EXPECT_EQ(Type(std::string(17, 'n'), 'n', Rules(3), beeps), std::string(18, 'n'));
    EXPECT_EQ(beeps, 0);
    // Port lists: 256 characters, no width rule.
    EXPECT_EQ(Type(std::string(40, 'p'), 'p', Rules(3, ',', 6), beeps), std::string(41, 'p'));
    // The final text: cut by width in the name column, to 256 in the action columns.
    EXPECT_EQ(EditFinalText(std::string(30, 'n'), Rules(3)), std::string(18, 'n'));
    EXPECT_EQ(EditFinalText(longText, Rules(15)).size(), 256u);
    EXPECT_EQ(EditFinalText(longText, Rules(3, ',', 7)).size(), 256u);
    EXPECT_EQ(EditFinalText("äöü", Rules(3)), "äöü");
}

TEST(EditMasks, EditabilityByCategory) {
    SRowKindCatalogue catalogue;
    catalogue.IsHourlyRateKind = [](int type, int, int) { return type == KIND_S0_INPUT ? 1 : 0; };
    catalogue.IsMeterReadingKind = [](int type, int, int) { return type == 0x77 ? 1 : 0; };
    SetRowKindCatalogue(catalogue);
    SCellEditQuery base;
    base.nRow = 3;
    base.bHasRecord = true;
    base.nCaps = 1u << 4;
    struct Case {
        int category, subItem, type, channel, view;
        bool stored;
        int expected;
    } cases[] = {
        {CAT_TARVELIN, 4, 0x10, 0, 2, false, 1},                                          // the capability word
        {CAT_TARVELIN, 3, 0x10, 0, 2, false, 0}, {CAT_TARVELIN, 1, 0x10, 2, 2, false, 0}, // sub-item 1 on a channel row
        {CAT_TARVELIN, 3, 48, 4, 2, false, 1},                                            // channel 4 of type 48
        {CAT_TARVELIN, 7, 0x10, 0, 2, false, 1},                                          // scale start always
        {CAT_KALENDRO, 4, 160, 0, 2, true, 1},   {CAT_POWERLINE, 4, 0x10, 0, 2, true, 0}, // stored day
        {CAT_EDL, 5, 0x77, 0, 2, false, 1},                                               // meter reading
        {CAT_EDL, 6, 0x10, 0, 4, false, 0},                                               // view 4 beyond sub-item 5
        {CAT_EDL, 5, 0xDE, 0, 4, false, 1},      {CAT_S0, 5, 0xDE, 0, 2, false, 0},       // value in views below 3
        {CAT_S0, 5, 0xDE, 0, 3, false, 1},       {CAT_MODBUS, 5, 0x10, 0, 1, false, 0},   // bit 5 of the word
        {CAT_COMPORTS, 3, 0, 0, 7, false, 1},                                             // bit n + 1 on channel 0
        {CAT_COMPORTS, 3, 0, 1, 7, false, 0},    {CAT_INFO + 100, 4, 0, 0, 2, false, 0},  // any other category
    };
    for (const auto& c : cases) {
        SCellEditQuery q = base;
        q.nCategory = c.category;
        q.nSubItem = c.subItem;
        q.nType = c.type;
        q.nChannel = c.channel;
        q.nViewType = c.view;
        q.bStored = c.stored;
        EXPECT_EQ(IsCellEditableRule(q), c.expected) << "category " << c.category << " sub-item " << c.subItem;
    }
    SCellEditQuery none = base;
    none.nRow = -1;
    none.nSubItem = 7;
    EXPECT_EQ(IsCellEditableRule(none), 0);
    SetRowKindCatalogue({});
}

TEST(EditMasks, CategoryMasks) {
    ResetGlobalState();
    CTabulorixTree tree;
    auto info = std::make_unique<CItemInfo>();
    info->m_strText = "Kalendro";
    CTreeItem* root = tree.InsertRootItem(std::move(info));
    CTreeItem* child = tree.InsertItem(root);
    SetCategoryEditMasks(tree, CAT_PHONE, false); // no such root: nothing changes
    EXPECT_EQ(child->m_pInfo->m_nCaps, 0u);
    SetCategoryEditMasks(tree, CAT_KALENDRO, false);
    EXPECT_EQ(child->m_pInfo->m_nCaps, kCategoryEditMask);
    EXPECT_EQ(root->m_pInfo->m_nCaps, kCategoryEditMask);
    SRowKindCatalogue catalogue;
    catalogue.GetKindFlags = [](int, int, int) { return 0x55u; };
    SetRowKindCatalogue(catalogue);
    SetCategoryEditMasks(tree, CAT_KALENDRO, true);
    EXPECT_EQ(child->m_pInfo->m_nCaps, 0x55u);
    SetRowKindCatalogue({});
}

TEST(EditMasks, DateTimeStartPerTimerType) {
    const SDateTimeStart day = DateTimeStart(160, 14, 6.0, 46000.0, 45900.0);
    EXPECT_EQ(day.strFormat, "HH:mm");
    EXPECT_DOUBLE_EQ(day.dPreset, 46000.25);
    const SDateTimeStart week = DateTimeStart(161, 16, 5.5, 46000.0, 45900.0);
    EXPECT_EQ(week.strFormat, "ddd, HH:mm");
    EXPECT_DOUBLE_EQ(week.dPreset, 7.5);
    const SDateTimeStart date = DateTimeStart(162, 14, 31.5, 46000.0, 45900.0);
    EXPECT_EQ(date.strFormat, "dd.MM.yyyy HH:mm");
    EXPECT_DOUBLE_EQ(date.dPreset, 45931.5);
    EXPECT_DOUBLE_EQ(DateTimeStart(161, 3, 5.5, 0, 0).dPreset, 0); // other columns: no preset
}

TEST(EditMasks, WeeklyTimerKeepsItsWeekday) {
    const double h = 1.0 / 24;
    struct Case {
        double current; // the shown time before the step
        double picked;  // what the picker shows after the hour field moved
        double expected;
        bool setPicker;
    } cases[] = {
        {7 + 23.5 * h, 7 + 0.5 * h, 8 + 0.5 * h, true},  // Saturday 23:30 up: Sunday 00:30
        {8 + 23.5 * h, 8 + 0.5 * h, 8 + 23.5 * h, true}, // Sunday 23:30 up: stays
        {3 + 0.5 * h, 3 + 23.5 * h, 2 + 23.5 * h, true}, // Tuesday 00:30 down: Monday 23:30
        {2 + 0.5 * h, 2 + 23.5 * h, 2.0, true},          // Monday 00:30 down: Monday 00:00
        {3 + 10 * h, 3 + 11 * h, 3 + 11 * h, false},     // an ordinary step
        {45000.5, 45000.5 + 0.5 * h, 45000.5, false},    // ordinary dates are left alone
    };
    for (const auto& c : cases) {
        double current = c.current, previous = c.current;
        EXPECT_EQ(KeepWeekday(c.picked, current, previous), c.setPicker) << c.current;
        EXPECT_NEAR(current, c.expected, 1e-9) << c.current;
        if (c.current <= 8.9993) {
            EXPECT_NEAR(previous, current, 1e-9);
        }
    }
}

TEST(EditMasks, ChooserStaysInsideTheScreen) {
    int x = 1900, y = 1050;
    ClampChooserPoint(x, y, 1920, 1080);
    EXPECT_EQ(x, 1750);
    EXPECT_EQ(y, 910);
    x = 100;
    y = 100;
    ClampChooserPoint(x, y, 1920, 1080);
    EXPECT_EQ(x, 100);
}

} // namespace
