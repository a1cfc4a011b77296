/*
 * Checks the German tooltip texts of the grid by sending cells through the same two steps: a tool
 * id is built from row and column, decoded back into row and sub item, and the sub item is turned
 * into text. The fixture builds one group row with a sensor below it, and tests add other roots
 * where a kind has its own text. Live services, the row kind catalogue and the global state are
 * shared between tests, so the fixture resets them at the end.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "GridFakes.h"
#include "grid/CellTooltips.h"
#include "grid/GridLiveServices.h"
#include "grid/KindCatalogue.h"

namespace {

const std::string kMenu = "\nRechtsklick öffnet Kontextmenü";

class CellTooltipsTest : public CGridFixture {
protected:
    // The column titles T0, T1 and so on matter, because the tooltips quote them: column 6 yields
    // "T6" in the expected text. The group is expanded before the sensor goes in, since Tip
    // addresses a cell by its row number.
    void SetUp() override {
        CGridFixture::SetUp();
        for (int c = 0; c < kGridColumns; ++c)
            tree.InsertColumn(c, "T" + std::to_string(c), 0, 40);
        tarvelin = tree.InsertRootItem(Row("Tarvelin 1", {"", "812", "", "", "COM1"}));
        tree.Expand(tarvelin, tarvelin->m_nRow);
        sensor = tree.InsertItem(
            tarvelin,
            Row("1",
                {"11111111000028",       "0", "Keller", "Klima", "EG",    "12.5", "°C",   "", "", "", "", "", "", "",
                 "Beep;SMSto 0170 kalt", "",  "",       "3",     "01:00", "20",   "02:00"}),
            true);
    }
    // Test hooks capture locals such as diff by reference, so they must be dropped before another
    // test can call them.
    void TearDown() override {
        SetGridLiveServices({});
        SetRowKindCatalogue({});
        CGridFixture::TearDown();
    }
    // Columns count one higher than sub items: column 6 is encoded as 5 and reads the "12.5" of
    // the sensor. The editable flag answers for whichever cell the text function asks about.
    std::string Tip(CTreeItem* node, int column, bool editable = false) {
        int row = 0, s = 0;
        EXPECT_TRUE(DecodeTooltipToolId(TooltipToolId(node->m_nRow, column - 1), tree.m_nShownPeriod, row, s));
        return CellTooltipText(tree, row, s, [editable](int, int) { return editable; });
    }
    CTreeItem *tarvelin, *sensor;
};

TEST_F(CellTooltipsTest, ToolIdsColumnsZeroAndOneAndBeyondTheLast) {
    int row = 0, s = 0;
    EXPECT_FALSE(DecodeTooltipToolId(0, 0, row, s));
    // Column 0 encodes as -1 and still decodes to sub item 0, like column 1. The last valid column
    // depends on the shown period: 26 falls back to 0 in period 0 but gives 25 in period 1.
    struct {
        int column, period, sub;
    } cases[] = {{0, 0, 0}, {1, 0, 0}, {25, 0, 24}, {26, 0, 0}, {26, 1, 25}, {27, 1, 0}};
    for (const auto& c : cases) {
        ASSERT_TRUE(DecodeTooltipToolId(TooltipToolId(7, c.column - 1), c.period, row, s));
        EXPECT_EQ(row, 7);
        EXPECT_EQ(s, c.sub) << c.column << " " << c.period;
    }
    EXPECT_EQ(Tip(sensor, 0), Tip(sensor, 1));
}

TEST_F(CellTooltipsTest, GroupRowsShowTheirCategoryAndCycleTime) {
    EXPECT_EQ(Tip(tarvelin, 0), "Kategorie Tarvelin 812 ms");
    EXPECT_EQ(Tip(tarvelin, 6), "Anzahl der Netzknoten in Tarvelin");
    // The S0 text carries no cycle time, although the row holds 900.
    CTreeItem* s0 = tree.InsertRootItem(Row("S0-1", {"", "900"}));
    EXPECT_EQ(Tip(s0, 1), "Kategorie S0-Eingänge");
    CTreeItem* air = tree.InsertRootItem(Row("Air-1", {"SDS", "5"}));
    EXPECT_EQ(Tip(air, 0), "SDS 5 ms") << "a string the table lacks leaves the cell text";
}

TEST_F(CellTooltipsTest, GpsClockLinesOfThePositionRoot) {
    CTreeItem* pos = tree.InsertRootItem(Row("Position 1"));
    std::int64_t diff = 0;
    SGridLiveServices live;
    // The hook reads diff by reference, so one registration serves every case of the loop.
    live.GpsClockDifference = [&](int) { return std::optional<std::int64_t>(diff); };
    SetGridLiveServices(live);
    EXPECT_EQ(Tip(pos, 9), "GPS-Uhrzeit\nKein GPS-Empfänger verfügbar");
    gTVS.nGpsDevices = 1;
    struct {
        std::int64_t d;
        const char* text;
    } cases[] = {
        {3, "GPS-Uhrzeit\n+ 3 Sekunden"},
        {-7, "GPS-Uhrzeit\nRechtsklick zum Synchronisieren der Zeiten\n -7 Sekunden"},
        {1, "GPS-Uhrzeit\nSystemzeit mit GPS-Zeit synchron"},
        {-1, "GPS-Uhrzeit\nSystemzeit mit GPS-Zeit synchron"},
    };
    for (const auto& c : cases) {
        diff = c.d;
        EXPECT_EQ(Tip(pos, 9), c.text) << c.d;
    }
}

TEST_F(CellTooltipsTest, ActionTextOneCommandPerLine) {
    // The cell "Beep;SMSto 0170 kalt" is split at the semicolon, while blanks inside a command
    // stay.
    EXPECT_EQ(Tip(sensor, 15), "Keller" + kMenu + "\nBeep\nSMSto 0170 kalt");
    EXPECT_EQ(Tip(sensor, 17, true), "Keller\nDoppelklick zum Ändern von T17..." + kMenu);
}

TEST_F(CellTooltipsTest, ValueCellWithMinimumMaximumOrCombo) {
    EXPECT_EQ(Tip(sensor, 6),
              "T6 Keller: 12.5 °C\nT18 3 °C am 01:00\nT20 20 °C am 02:00\n\nDoppelklick öffnet Instrument" + kMenu);
    // Sub item 5 is column 6; as a combo box it loses value, minimum and maximum and shows the
    // edit hint.
    sensor->GetInfo()->SetControlType(5, CItemInfo::COMBOBOX);
    EXPECT_EQ(Tip(sensor, 6), "Doppelklick zum Ändern von T6..." + kMenu);
}

TEST_F(CellTooltipsTest, ConsumptionViewShowsTheCurrencyRate) {
    SRowKindCatalogue catalogue;
    catalogue.IsHourlyRateKind = [](int, int, int) { return 1; };
    SetRowKindCatalogue(catalogue);
    gTVS.nViewType = 4;
    std::strcpy(gTVS.szCurrency, "€");
    EXPECT_EQ(Tip(sensor, 6), "T6 Keller: 12.5 € / h\n\nDoppelklick öffnet Instrument" + kMenu);
}

TEST_F(CellTooltipsTest, SpecialKindsReplaceTheText) {
    CTreeItem* phone = tree.InsertRootItem(Row("Phone"));
    tree.Expand(phone, phone->m_nRow);
    CTreeItem* sent = tree.InsertItem(phone, Row("2", {"000000000000C1", "0", "SMS"}), true);
    EXPECT_EQ(Tip(sent, 5), "Empfänger");
    EXPECT_EQ(Tip(sent, 4), "Ausgangs-Zeit");
    // Value and unit are empty here, which leaves the two joining blanks after "SMS".
    EXPECT_EQ(Tip(sent, 3), "SMS  \nT3" + kMenu) << "other columns: the general tooltip";
}

TEST_F(CellTooltipsTest, OtherColumnsAndMarks) {
    EXPECT_EQ(Tip(sensor, 4, true), "Keller 12.5 °C\nDoppelklick zum Ändern von T4..." + kMenu);
    EXPECT_EQ(Tip(sensor, 19, true), "Keller 12.5 °C\nDoppelklick zum Zurücksetzen von T19" + kMenu);
    tree.SetColumnFlag(sensor->m_nRow, 7, true);
    EXPECT_EQ(Tip(sensor, 8), "Keller 12.5 °C\nT8" + kMenu + "\nAls Web-Text exportiert");
    // Without period 1, column 26 would decode to sub item 0.
    tree.m_nShownPeriod = 1;
    EXPECT_EQ(Tip(sensor, 26), "Keller 12.5 °C\nT26" + kMenu);
}

} // namespace
