// The context menu's items for the clicks on fake rows: order, texts, gray and check marks.

#include <gtest/gtest.h>

#include "charts/GLChartMenus.h"
#include "charts/LineChartMenus.h"
#include "core/foundation/StringTable.h"
#include "ui/ContextMenu.h"

namespace {

// Entries with id 0 stay in the result, so comparing it with a literal list checks the order of
// the items and the places of the 0 entries in one go.
std::vector<int> Ids(const std::vector<SContextItem>& items) {
    std::vector<int> ids;
    for (const SContextItem& i : items)
        ids.push_back(i.nId);
    return ids;
}

// Returns the first match, or nullptr when no item has the id. The pointer points into the
// caller's vector, so it must be fetched again after that vector is assigned a new menu.
const SContextItem* Find(const std::vector<SContextItem>& items, int id) {
    for (const SContextItem& i : items)
        if (i.nId == id)
            return &i;
    return nullptr;
}

// Facts in which no row is clicked yet; a test sets just the fields its click needs. The heading
// callback answers "Wert" for columns other than 18 and 20, which the reset texts below rely on.
SContextFacts Base() {
    SContextFacts f;
    f.strWebSite = "https://example.org/support";
    f.heading = [](int column) { return column == 18 ? std::string("Minimum") : column == 20 ? "Maximum" : "Wert"; };
    return f;
}

// A row's commands name its cells after one blank, in the line chart's and the class chart's
// own menus as in the grid's: the altitude row of receiver 2 (name "Höhe", group "GPS", location
// "GPS-Antenne 2").
TEST(ContextMenu, ChartMenusNameTheRowAsTheGridDoes) {
    SContextFacts grid = Base();
    grid.nRow = 3, grid.nColumn = 5, grid.nCategory = CAT_POSITION, grid.nType = KIND_GPS_ALTITUDE;
    grid.strColumn3 = "Höhe", grid.strGroup = "GPS", grid.strLocation = "GPS-Antenne 2";
    SMenuFacts line;
    line.groupMode = line.hasSelectedRow = line.hasRowRecord = true;
    line.focusSubItem = 5;
    line.rowName = "Höhe", line.rowGroup = "GPS", line.rowLocation = "GPS-Antenne 2";
    SGLMenuFacts classes;
    classes.multiRow = classes.hasRowRecord = true;
    classes.focusSubItem = 5;
    classes.rowName = "Höhe", classes.rowGroup = "GPS", classes.rowLocation = "GPS-Antenne 2";

    const auto gridItems = BuildContextMenu(grid);
    const auto lineItems = BuildFullMenu(line);
    const auto classItems = BuildClassChartMenu(classes);
    // Serves both chart menus, whose items share SMenuItem. A missing id gives "(none)", so it
    // shows up as a text mismatch instead of a null dereference.
    const auto text = [](const auto& items, int id) {
        for (const SMenuItem& i : items)
            if (i.id == id)
                return i.text;
        return std::string("(none)");
    };
    // The class chart has ids of its own for the same four commands, so each case pairs two ids.
    // The chart texts differ in their first word, while the instrument's text is the same in all
    // three menus.
    const struct {
        int id;
        const char* grid; // and the line chart's
        int classId;
        const char* classChart;
    } cases[] = {
        {20233, "Linien-Diagramm Höhe", GLM_CLASS_ROW, "Klassen-Diagramm Höhe"},
        {20220, "Linien-Diagramm Gruppe GPS", GLM_CLASS_GROUP, "Klassen-Diagramm Gruppe GPS"},
        {20230, "Linien-Diagramm Ort GPS-Antenne 2", GLM_CLASS_LOCATION, "Klassen-Diagramm Ort GPS-Antenne 2"},
        {20128, "Instrument Höhe", GLM_INSTRUMENT, "Instrument Höhe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.grid);
        // Must come before the dereference in the next check; a failure ends the whole test, not
        // just this case.
        ASSERT_NE(Find(gridItems, c.id), nullptr);
        EXPECT_EQ(Find(gridItems, c.id)->strText, c.grid);
        EXPECT_EQ(text(lineItems, c.id), c.grid);
        EXPECT_EQ(text(classItems, c.classId), c.classChart);
    }
}

TEST(ContextMenu, ItemsByClick) {
    const struct {
        const char* name;
        std::function<void(SContextFacts&)> set;
        std::vector<int> ids;
    } cases[] = {
        {"below the last row", [](SContextFacts&) {}, {20290, 20211, 0, 20329, 22022, 22044}},
        {"Tarvelin root, column 19",
         [](SContextFacts& f) {
             // Of the three root cases this one alone sets bHasChildren, and its list alone holds
             // 20220, 20402 and 20159.
             f.nRow = 0, f.nColumn = 19, f.bRoot = true, f.nCategory = CAT_TARVELIN, f.bHasChildren = true;
         },
         {20290, 20211, 0, 22128, 20162, 20127, 0, 20220, 0, 20402, 20159, 20329, 22022, 22044}},
        {"Powerline root without X10 interface",
         [](SContextFacts& f) { f.nRow = 0, f.bRoot = true, f.nCategory = CAT_POWERLINE, f.bLineChartOpen = true; },
         {20290, 20211, 0, 20354, 20356, 20358, 0, 20126, 20127, 20329, 22022, 22044}},
        {"temperature row, value column, configuration view",
         [](SContextFacts& f) {
             // View type 3 is the configuration view. This editable cell is expected to offer
             // 20332, where the counter case below has 20162 and 25233.
             f.nRow = 3, f.nColumn = 5, f.nCategory = CAT_TARVELIN, f.nType = KIND_THERMOMETER, f.nViewType = 3,
             f.bEditable = true;
             f.strColumn3 = "Keller", f.strGroup = "G", f.strLocation = "O";
         },
         {20290, 20211, 0, 22128, 20332, 20127, 20161, 0, 20233, 20160, 20220, 20230, 0, 20128, 0, 22022, 22044}},
        {"counter value with text, basic view",
         [](SContextFacts& f) {
             // nViewType keeps its default here. 20162 and 25233 are listed all the same; whether
             // such entries are gray is checked in TextsGrayAndChecks.
             f.nRow = 3, f.nColumn = 5, f.nCategory = CAT_TARVELIN, f.nType = KIND_COUNTER, f.nChannel = 1,
             f.bCounter = true;
             f.bEditable = true, f.bCellHasText = true, f.bLineChartOpen = true;
         },
         {20290, 20211, 0, 22128, 20162, 25233, 20161, 0, 20160, 20220, 20230, 0, 20128, 0, 22022, 22044}},
        {"switch row, tree column",
         [](SContextFacts& f) {
             // Column -1 is the tree column. No 20128 is expected here, nor a 0 entry before
             // 22022.
             f.nRow = 4, f.nColumn = -1, f.nCategory = CAT_TARVELIN, f.nType = KIND_RELAY, f.nVariant = 0;
         },
         {20290, 20211, 0, 20126, 20165, 20161, 0, 20233, 20160, 20220, 20230, 22022, 22044}},
        {"offline row",
         [](SContextFacts& f) {
             // The two 0 entries in a row after 20128 belong to the expected list, so a menu that
             // merged neighbouring ones would fail this case.
             f.nRow = 4, f.nColumn = 2, f.nCategory = CAT_OFFLINE, f.nType = KIND_THERMOMETER, f.nSetValueSource = 9;
         },
         {20290, 20211, 0, 22128, 20127, 20242, 20161, 0, 20233, 20160, 20220, 20230, 0, 20128, 0, 0, 20317, 22022,
          22044}},
        {"GSM modem on a Phone root with cell data",
         [](SContextFacts& f) {
             // With the modem found and cell data present, 20216 stands between 20290 and 20211.
             f.bGsmFound = true, f.strGsmCellData = "x", f.nRow = 0, f.bRoot = true, f.nCategory = CAT_PHONE;
             f.bLineChartOpen = true;
         },
         {20290, 20216, 20211, 0, 20126, 20127, 20329, 22022, 22044}},
    };
    for (const auto& c : cases) {
        // Each case starts from fresh facts, so nothing set by one click reaches the next.
        SContextFacts f = Base();
        c.set(f);
        const auto items = BuildContextMenu(f);
        EXPECT_EQ(Ids(items), c.ids) << c.name;
    }
}

TEST(ContextMenu, TextsGrayAndChecks) {
    SContextFacts f = Base();
    f.nRow = 0, f.nColumn = 19, f.bRoot = true, f.nCategory = CAT_TARVELIN;
    auto items = BuildContextMenu(f);
    ASSERT_NE(Find(items, 20162), nullptr);
    // The fake heading of column 19 itself would be "Wert", so "Maximum" shows that the text does
    // not use the clicked column's own heading.
    EXPECT_EQ(Find(items, 20162)->strText, "Maximum Kategorie Tarvelin zurücksetzen");
    EXPECT_FALSE(Find(items, 20127)->bEnabled); // not editable
    EXPECT_EQ(Find(items, 20211)->strText, "https://example.org/support");

    f = Base();
    f.nRow = 0, f.bRoot = true, f.nCategory = CAT_POWERLINE, f.bOption38 = true;
    items = BuildContextMenu(f);
    for (int id : {20354, 20356, 20358})
        EXPECT_FALSE(Find(items, id)->bEnabled) << id;
    // The check mark follows bOption38 even while the entry is gray for want of an X10 device.
    EXPECT_TRUE(Find(items, 20354)->bChecked);
    f.nX10Devices = 1;
    // The items reflect the facts at the time of the call, so the menu is built again after each
    // change to f.
    items = BuildContextMenu(f);
    EXPECT_TRUE(Find(items, 20356)->bEnabled);

    // A counter's reset entry names the value column's heading and is gray outside the
    // configuration view; "Wert angleichen..." needs an editable cell in that view.
    f = Base();
    f.nRow = 3, f.nColumn = 5, f.bCounter = true, f.bCellHasText = true, f.bEditable = true, f.nViewType = 1;
    items = BuildContextMenu(f);
    // Column 5 has the fake heading "Wert", and the text is that heading followed by
    // "zurücksetzen".
    EXPECT_EQ(Find(items, 20162)->strText, "Wert zurücksetzen");
    EXPECT_FALSE(Find(items, 20162)->bEnabled);
    EXPECT_FALSE(Find(items, 25233)->bEnabled);
    f.nViewType = 3;
    items = BuildContextMenu(f);
    EXPECT_TRUE(Find(items, 25233)->bEnabled);
    // strColumn3 is empty here, so the blank that precedes the row's name remains at the end.
    EXPECT_EQ(Find(items, 20128)->strText, "Instrument ");

    // Position altitude rows: the geoid entry is checked by "SG" and gray without a receiver.
    f = Base();
    f.nRow = 2, f.nColumn = 5, f.nType = KIND_GPS_ALTITUDE, f.nCategory = CAT_POSITION, f.bSubtractGeoid = true;
    items = BuildContextMenu(f);
    EXPECT_TRUE(Find(items, 22032)->bChecked);
    EXPECT_FALSE(Find(items, 22032)->bEnabled);

    // The GPS clock entry on a Position root in column 8.
    f = Base();
    f.nRow = 0, f.nColumn = 8, f.bRoot = true, f.nCategory = CAT_POSITION, f.nNmeaReceivers = 1;
    items = BuildContextMenu(f);
    ASSERT_NE(Find(items, 25199), nullptr);
    // One receiver is set, yet the entry is expected to be listed and gray.
    EXPECT_FALSE(Find(items, 25199)->bEnabled);
    EXPECT_EQ(Find(items, 22180), nullptr); // the power options have no counterpart here

    EXPECT_EQ(ResetCategoryLabel(CAT_S0), "Kategorie S0-Eingänge");
    // A category value without a label gives an empty text.
    EXPECT_EQ(ResetCategoryLabel(CATEGORYTYPE{12}), "");
}

TEST(ContextMenu, SupportEntryOnlyWithAnAddress) {
    SContextFacts f = Base();
    f.nRow = 3, f.nColumn = 5, f.nCategory = CAT_TARVELIN, f.nType = KIND_THERMOMETER;
    // The pointer is just compared with null, never dereferenced, so it need not outlive the menu
    // passed in.
    ASSERT_NE(Find(BuildContextMenu(f), 20211), nullptr);
    f.strWebSite.clear(); // the setting's default
    const auto items = BuildContextMenu(f);
    EXPECT_EQ(Find(items, 20211), nullptr);
    for (const SContextItem& i : items)
        EXPECT_TRUE(i.nId == 0 || !i.strText.empty()) << i.nId << " has no text";
    EXPECT_EQ(Ids(items).front(), 20290);
}

TEST(ContextMenu, HelpIds) {
    SContextFacts f = Base();
    EXPECT_EQ(ContextHelpId(f, 0), 0x24000); // no row
    f.nRow = 2, f.nColumn = 9;
    // The expected id is 0x26001 + 9 = 0x2600A, and the 0x5000 passed in is ignored. At column 3
    // below, that argument comes back unchanged.
    EXPECT_EQ(ContextHelpId(f, 0x5000), 0x26001 + 9); // a non-root row right of column 6
    f.nColumn = 3;
    EXPECT_EQ(ContextHelpId(f, 0x5000), 0x5000);
}

} // namespace
