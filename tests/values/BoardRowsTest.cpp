// The counter card rows and the USB I/O board rows: outputs follow their value cells, inputs
// and counters are scaled, a lost card is shown once.

#include <cstring>

#include "IdleBoard.h"
#include "ValuesFixture.h"
#include "devtree/NodeKinds.h"
#include "grid/KindCatalogue.h"
#include "meters/K8055Thread.h"
#include "meters/K8061Thread.h"
#include "values/CounterCardRows.h"
#include "values/UsbIoRows.h"

namespace {

using namespace valuestest;

constexpr dword kCardPortFound = 0x2000000;

// The rows read their records through gTVS, which borrows this fixture's own block array. A test
// adds rows under root, sets raw values in block, calls Run and then reads the cells back. A row's
// text is the record's number counted from one, so row "2" uses block[1] and row "4.1" uses
// block[3].
class CounterCardRowsTest : public CValuesFixture {
protected:
    void SetUp() override {
        CValuesFixture::SetUp();
        InstallNodeKindCatalogue();
        // Has to come before the loop below, since clearing the records afterwards would wipe the
        // mark that a reading has arrived.
        std::memset(block, 0, sizeof block);
        for (SNodeInfo& record : block)
            record.SetHasReading(true); // the card answered
        gTVS.g_apMfcChannels[0] = block;
        gTVS.dwCategories = 0x2;
        gTVS.nViewType = 2;
        gTVS.nSliderRow = -1;
        // The port number is also the index into g_PortFlags, where the lost-card test marks port
        // 5.
        card.nPort = 5;
        card.nCardType = 1;
        card.dwPollTime = 412;
        root = tree.InsertRootItem(Row("MFC-I/O 0"));
        root->GetInfo()->m_nImage = 142; // as the device tree builds it
    }
    // The pointer is taken back here because gTVS outlives the fixture and would otherwise point
    // into a destroyed array. The kind catalogue is emptied for the same reason: it is shared by
    // the whole program.
    void TearDown() override {
        gTVS.g_apMfcChannels[0] = nullptr;
        SetRowKindCatalogue({});
        CValuesFixture::TearDown();
    }
    // Works on a copy of the cells, so the id argument replaces whatever id the caller's cells
    // hold.
    CTreeItem* Add(const std::string& text, const std::string& id, const SRowCells& cells) {
        SRowCells c = cells;
        c.id = id;
        return tree.InsertItem(root, CellsRow(text, c));
    }
    // Returns the card's poll time, here 412, while the card answers and 0 while it is lost.
    int Run() { return UpdateMfcIoRows(tree, root, 0, 36000); }
    const std::string& Cell(CTreeItem* node, int sub) { return node->GetInfo()->GetSubItem(sub); }
    SNodeInfo block[16];
    SMfcCard& card = gTVS.g_MFCCards[0];
    CTreeItem* root = nullptr;
};

TEST_F(CounterCardRowsTest, OutputFollowsExactlyOnInItsValueCell) {
    CTreeItem* out =
        Add("1", "000000000000E8", {.name = "Pumpe", .value = "On", .scaleEnd = "1", .end = "1", .range = "1"});
    EXPECT_EQ(Run(), 412);
    // Slot 1 of a record takes the state set for an output; the input tests put their raw readings
    // into slot 0.
    EXPECT_EQ(block[0].Value(1), 1);
    EXPECT_EQ(log, std::vector<std::string>{"MFC|Pumpe|On|1"});
    EXPECT_EQ(out->GetInfo()->m_nImage, 14);
    EXPECT_EQ(Cell(out, SUB_VALUE), "On");
    Run();
    EXPECT_EQ(log.size(), 1u); // one entry per switch
    // The match is case-sensitive: "on" counts as off, and the pass rewrites the cell as "Off".
    out->GetInfo()->SetSubItem(SUB_VALUE, "on");
    Run();
    EXPECT_EQ(block[0].Value(1), 0);
    EXPECT_EQ(log.back(), "MFC|Pumpe|Off|1");
    EXPECT_EQ(out->GetInfo()->m_nImage, 9);
    EXPECT_EQ(Cell(out, SUB_VALUE), "Off");
}

TEST_F(CounterCardRowsTest, InputsAreScaledAndCountersShowTheirCount) {
    CTreeItem* digital = Add("2", "000000000000E7", {.scaleEnd = "1", .end = "1", .range = "1"});
    // Zero point and end value are both 2, so the scale has no span and a raw 512 of 1023 is
    // expected as 0.0000. The USB analog output with 1.5 in both cells is expected to show 1.5000
    // instead.
    CTreeItem* analog = Add("3", "000000000000E6", {.scaleEnd = "5", .zero = "2", .end = "2", .range = "1023"});
    CTreeItem* count = Add("4.1", "000000000000E9", {.scaleEnd = "1000", .end = "1", .range = "1"});
    block[1].SetValue(0, 1);
    block[2].SetValue(0, 512);
    block[3].SetValue(1, 3);
    // The count row shows this figure, 57, and not the 3 placed in slot 1.
    block[3].SetShown(0, 57);
    Run();
    EXPECT_EQ(Cell(digital, SUB_VALUE), "1");
    EXPECT_EQ(Cell(analog, SUB_VALUE), "0.0000");
    EXPECT_EQ(Cell(count, SUB_VALUE), "57.0000");
    for (int sub : {SUB_MIN, SUB_MIN_TIME, SUB_MAX, SUB_MAX_TIME})
        EXPECT_EQ(Cell(count, sub), "") << sub;
    gTVS.nViewType = 1;
    // The raw value is still 1, so the record is flagged as new before the pass that should
    // reformat it from "1" to "1.00".
    block[1].AddFlags(0, CF_NEW_VALUE);
    Run();
    EXPECT_EQ(Cell(digital, SUB_VALUE), "1.00");
}

TEST_F(CounterCardRowsTest, ALostCardIsReportedOnceAndItsReturnOnce) {
    CTreeItem* in = Add("2", "000000000000E7", {.value = "keep", .scaleEnd = "1", .end = "1", .range = "1"});
    // The card counts as lost with this bit and bit 2 of its port's flags set. Clearing the port
    // flag alone brings it back.
    gTVS.dwFacts |= kCardPortFound;
    gTVS.g_PortFlags[5] |= 2;
    block[1].SetValue(0, 1);
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(Count("MFC|Not connected.......|MFC8800|0"), 1);
    EXPECT_EQ(root->GetInfo()->m_nImage, 143);
    EXPECT_EQ(Cell(root, SUB_VALUE), "0");
    EXPECT_EQ(Cell(root, SUB_NAME), "Nicht verfügbar");
    // The record already holds 1, but a lost card's rows are left alone; the cell takes that 1
    // once the card is back.
    EXPECT_EQ(Cell(in, SUB_VALUE), "keep");
    gTVS.g_PortFlags[5] &= ~2u;
    Run();
    Run();
    EXPECT_EQ(Count("MFC|Reconnected.........|MFC8800|0"), 1);
    EXPECT_EQ(root->GetInfo()->m_nImage, 142);
    EXPECT_EQ(Cell(root, SUB_VALUE), "20");
    EXPECT_EQ(Cell(root, SUB_NAME), "MFC-I/O-Karte");
    EXPECT_EQ(Cell(root, SUB_KEY), "412");
    EXPECT_EQ(Cell(in, SUB_VALUE), "1");
}

class UsbIoRowsTest : public CValuesFixture {
protected:
    void SetUp() override {
        CValuesFixture::SetUp();
        InstallNodeKindCatalogue();
        std::memset(block, 0, sizeof block);
        for (SNodeInfo& record : block)
            record.SetHasReading(true); // the board was swept
        gTVS.apK8055Nodes[0] = block;
        gTVS.dwCategories = 0x2;
        gTVS.nViewType = 2;
        gTVS.nSliderRow = -1;
        gTVS.g_K8055Boards[0].nCycleMs = 1327;
        // The rows do nothing without a backend, so the idle one is set before loading. It is a
        // member of this fixture and TearDown therefore unsets it.
        SetK8055Api(&api);
        LoadK8055Dll();
        root = tree.InsertRootItem(Row("USB-I/O 0"));
    }
    void TearDown() override {
        SetK8055Api(nullptr);
        gTVS.apK8055Nodes[0] = nullptr;
        SetRowKindCatalogue({});
        CValuesFixture::TearDown();
    }
    CTreeItem* Add(const std::string& text, const std::string& id, SRowCells c) {
        c.id = id;
        return tree.InsertItem(root, CellsRow(text, c));
    }
    int Run() { return UpdateUsbIoRows(tree, root, 0, 36000); }
    const std::string& Cell(CTreeItem* node, int sub) { return node->GetInfo()->GetSubItem(sub); }
    CIdleK8055 api;
    SNodeInfo block[19];
    CTreeItem* root = nullptr;
};

TEST_F(UsbIoRowsTest, NothingHappensWithoutTheBoardBackend) {
    CTreeItem* out = Add("12", "000000000000E3", {.name = "Out", .value = "On"});
    SetK8055Api(nullptr); // unloaded
    // The two entry points answer a missing backend differently: 0 here, 1 from the wide variant.
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(UpdateUsbIoRowsWide(tree, root, 0, 36000), 1);
    EXPECT_EQ(block[11].Value(1), 0);
    EXPECT_EQ(Cell(root, SUB_KEY), "");
    (void)out;
}

TEST_F(UsbIoRowsTest, DigitalOutputFollowsItsValueCell) {
    CTreeItem* out =
        Add("12", "000000000000E3", {.name = "Out", .value = "On", .scaleEnd = "1", .end = "1", .range = "1"});
    EXPECT_EQ(Run(), 1327);
    EXPECT_EQ(Cell(root, SUB_KEY), "1327");
    EXPECT_EQ(block[11].Value(1), 1);
    EXPECT_EQ(log, std::vector<std::string>{"USB|Out|On|12"});
    EXPECT_EQ(out->GetInfo()->m_nImage, 14);
    EXPECT_EQ(Cell(out, SUB_VALUE), "On");

    out->GetInfo()->SetSubItem(SUB_VALUE, "Aus");
    Run();
    EXPECT_EQ(block[11].Value(1), 0);
    EXPECT_EQ(log.back(), "USB|Out|Off|12");
    EXPECT_EQ(Cell(out, SUB_VALUE), "Off");
    EXPECT_TRUE(block[11].HasFlags(0, CF_REDRAW));

    // "0 %" keeps the output off and asks for no redraw.
    block[11].RemoveFlags(0, CF_REDRAW);
    out->GetInfo()->SetSubItem(SUB_VALUE, "0 %");
    // The output is already off, so the log stays at its two entries, one for "On" and one for
    // "Aus".
    Run();
    EXPECT_EQ(block[11].Value(1), 0);
    EXPECT_FALSE(block[11].HasFlags(0, CF_REDRAW));
    EXPECT_EQ(log.size(), 2u);
}

// The board thread ages every record of a board that stopped answering: its inputs turn grey and
// take nothing, its outputs go on showing, in normal colour, the state the program set.
TEST_F(UsbIoRowsTest, AStaleBoardsOutputsKeepTheStateTheProgramSet) {
    CTreeItem* in = Add("1", "000000000000E1", {});
    CTreeItem* out =
        Add("12", "000000000000E3", {.name = "Out", .value = "On", .scaleEnd = "1", .end = "1", .range = "1"});
    CTreeItem* analog = Add("3", "000000000000E0", {.scaleEnd = "255", .end = "255", .range = "255"});
    block[0].SetValue(0, 17);
    block[2].SetValue(1, 128);
    // All records are aged alike, so the difference in colour comes from the kind of row and not
    // from its record.
    for (SNodeInfo& record : block)
        record.nErrors = kStaleReads;
    Run();
    EXPECT_EQ(in->GetInfo()->m_crAlarm, kStaleRowColor);
    EXPECT_EQ(Cell(in, SUB_VALUE), "") << "a stale input's record taken";
    for (CTreeItem* row : {out, analog})
        EXPECT_EQ(row->GetInfo()->m_crAlarm, kNormalRowColor) << row->GetInfo()->m_strText;
    EXPECT_EQ(Cell(out, SUB_VALUE), "On");
    EXPECT_EQ(block[11].Value(1), 1) << "the output's set value";
    EXPECT_EQ(Cell(analog, SUB_VALUE), "128.0000");
}

TEST_F(UsbIoRowsTest, CounterRowsAndAnalogOutputs) {
    // With a range of 1 in place of the cell's 100, the raw 30 times the end value 2 gives 60, not
    // 0.6.
    CTreeItem* rate = Add("5", "000000000000E4", {.scaleEnd = "1000", .end = "2", .range = "100"});
    // Shares block[4] with the rate row above: the rate comes from slot 0, the count from the
    // shown figure.
    CTreeItem* count = Add("5.1", "000000000000E4", {.scaleEnd = "100000", .end = "1", .range = "1"});
    CTreeItem* analog = Add("3", "000000000000E0", {.scaleEnd = "5", .zero = "1.5", .end = "1.5", .range = "255"});
    block[4].SetValue(0, 30);
    block[4].SetShown(0, 1234);
    // The expected count is 1234 less the offset's whole part: 1234 - 200 = 1034. The maximum
    // stays at 1234, without the offset.
    block[4].dOffset() = 200.7;
    block[4].AddFlags(1, CF_NEW_VALUE);
    block[2].SetValue(1, 128);
    Run();
    EXPECT_EQ(Cell(rate, SUB_VALUE), "60.0000"); // the rate row's range is 1
    EXPECT_EQ(Cell(count, SUB_VALUE), "1034.0000");
    EXPECT_EQ(Cell(count, SUB_MIN), "0.0000");
    EXPECT_EQ(Cell(count, SUB_MAX), "1234.0000");
    EXPECT_EQ(Cell(count, SUB_MIN_TIME), "");
    EXPECT_EQ(Cell(analog, SUB_VALUE), "1.5000");
}

} // namespace
