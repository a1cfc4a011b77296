/*
 * Checks how the phone rows turn the modem record in gTVS.GSM_Info into cells, icons, facts and
 * log entries. The fixture builds a root with seven rows, Online fills the record as a connected
 * modem would, and Run makes one refresh pass over it. Many tests repeat Run on an unchanged
 * record, because a connection, call, cell change or message may be logged once and not on each
 * pass. What the passes remember outlives the tree, so SetUp clears it before a test begins.
 */
#include "values/PhoneRows.h"
#include "ValuesFixture.h"
#include "core/codes/Categories.h"
#include "devtree/NodeKinds.h"
#include "grid/KindCatalogue.h"
#include "phone/CommandInterpreter.h"
#include "values/ResetItemValues.h"

namespace {

using namespace valuestest;

// Keeps the row numbers it is asked to make visible, so a test can count the scroll requests.
class CScrollView : public IGridView {
public:
    void EnsureRowVisible(int row) override { rows.push_back(row); }
    std::vector<int> rows;
};

class PhoneRowsTest : public CValuesFixture {
protected:
    void SetUp() override {
        CValuesFixture::SetUp();
        InstallNodeKindCatalogue();
        InstallPhoneRowServices();
        // Without this a modem, call or message seen by an earlier test could count as known, and
        // its log entry would not appear here.
        ResetPhoneRowState();
        SFormatterView fv;
        fv.pView = &scroll;
        SetFormatterView(fv);
        // The bit that switches the phone rows on. With dwCategories at 0 a pass leaves cells and
        // log alone.
        gTVS.dwCategories = 0x10;
        gTVS.tRunTime = 1000;
        root = tree.InsertRootItem(Row("Phone"));
        char id[16];
        for (int n = 0; n < 7; ++n) {
            // The ids run from ...C0 to ...C6. Fourteen characters and the terminator fit the 16
            // bytes.
            std::snprintf(id, sizeof id, "000000000000%02X", 0xC0 + n);
            SRowCells cells{.id = id};
            cells.scaleEnd = "100";
            rows[n] = tree.InsertItem(root, CellsRow("0" + std::to_string(n + 1), cells), true);
            // Rows start with their resting icons, so a change stands for an event: the calls row
            // goes from 99 to 100, the received SMS row from 32 to 33.
            rows[n]->GetInfo()->m_nImage = kBuildImages[n];
        }
        tree.Expand(root, root->m_nRow);
    }
    void TearDown() override {
        ReleasePhoneRowServices();
        SetRowKindCatalogue({});
        CValuesFixture::TearDown();
    }
    // The receive tick count is in milliseconds since the modem's last line: 1200 is well below
    // the 60000 at which it still counts as connected. The first five digits of the IMSI, 26201,
    // are the network code that the cell tests expect.
    void Online(const char* imei = "350000000000001") {
        SGsmInfo& g = gTVS.GSM_Info;
        gTVS.nGsmDevices = 1;
        g.dwRecvTickStart = 4711; // the tick of its last line
        g.dwRecvTickCount = 1200;
        g.dwValuesRead = ~0u; // it answered every poll
        SetGsmText(g, g.szImei, imei);
        SetGsmText(g, g.szImsi, "262011234567890");
        SetGsmText(g, g.szManufacturer, "ACME");
        SetGsmText(g, g.szModel, "ACME GSM-9");
        SetGsmText(g, g.szRevision, "V1.2");
        g.nBaseDelay = 250;
    }
    int Run() { return UpdatePhoneRows(tree, root, 0, 36000); }
    const std::string& Cell(CTreeItem* node, int subItem) { return node->GetInfo()->GetSubItem(subItem); }
    // Matches the beginning of an entry, so a label can be given without the dots that pad it to
    // 20 characters in the log.
    std::vector<std::string> Entries(const std::string& label) const {
        std::vector<std::string> out;
        for (const auto& e : log)
            if (e.find("PHO|" + label) == 0)
                out.push_back(e);
        return out;
    }

    static constexpr int kBuildImages[7] = {32, 118, 99, 36, 35, 37, 38};
    CScrollView scroll;
    CTreeItem* root = nullptr;
    CTreeItem* rows[7] = {};
};

TEST_F(PhoneRowsTest, NoModemShowsNotAvailableAndLogsItOnce) {
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(Cell(root, SUB_NAME), "Nicht verfügbar");
    EXPECT_EQ(Cell(root, SUB_GROUP), "GSM");
    EXPECT_EQ(root->GetInfo()->m_nImage, 31);
    // Two more passes without a modem must not add to the single entry of the first.
    Run();
    Run();
    EXPECT_EQ(Entries("Not connected").size(), 1u);
    // No modem: no SMS count, no -113 dBm, no 0 % charge.
    for (CTreeItem* row : rows) {
        EXPECT_EQ(Cell(row, SUB_VALUE), "");
        EXPECT_EQ(Cell(row, SUB_BAR), "");
    }
    EXPECT_FALSE(HasFact(FACT_GSM_MODEM));
}

TEST_F(PhoneRowsTest, ConnectionStepThenLossAfterAMinute) {
    Online();
    // A leftover minimum from before the connection. If the connection step did not clear it, -7
    // would remain below the row's value of 0.
    gTVS.aPhoneNodes[5].SetMin(0, -7);
    Run();
    EXPECT_TRUE(HasFact(FACT_GSM_MODEM));
    EXPECT_EQ(root->GetInfo()->m_nImage, 51);
    EXPECT_EQ(Cell(root, SUB_NAME), "350000000000001");
    EXPECT_EQ(Cell(root, SUB_KEY), "1200");
    EXPECT_EQ(Cell(root, SUB_GROUP), "ACME GSM-9 V1.2 ") << "the maker is not repeated; trailing blank kept";
    EXPECT_EQ(Entries("GSM-IMEI").size(), 1u);
    // The last field is nBaseDelay, which Online sets to 250.
    EXPECT_EQ(Entries("GSM-IMSI"), (std::vector<std::string>{"PHO|GSM-IMSI............|262011234567890|250"}));
    EXPECT_EQ(Entries("GSM-Device").size(), 1u);
    EXPECT_EQ(gTVS.aPhoneNodes[5].Min(0), 0.0) << "minimum and maximum start again (then take the value)";
    Run();
    EXPECT_EQ(Entries("GSM-IMEI").size(), 1u) << "the same modem connects once";

    gTVS.GSM_Info.dwRecvTickCount = 60000;
    Run();
    EXPECT_EQ(root->GetInfo()->m_nImage, 51) << "60 s still count as on line";
    // One millisecond past the limit the modem is lost. The second pass after it checks that the
    // loss, too, is logged once.
    gTVS.GSM_Info.dwRecvTickCount = 60001;
    Run();
    Run();
    EXPECT_EQ(root->GetInfo()->m_nImage, 31);
    EXPECT_EQ(Cell(root, SUB_NAME), "Nicht verfügbar");
    EXPECT_FALSE(HasFact(FACT_GSM_MODEM));
    EXPECT_EQ(Entries("Not connected").size(), 1u);
}

// A new call has to be found from the count in the record. Here the calls cell shows 1 x 200 / 100
// = 2, so comparing the cell with the count would find a new call on every pass.
TEST_F(PhoneRowsTest, ScaledCallAndCellRowsLogEachEventOnce) {
    Online();
    // 2:1 scaling: the value cell never reads like the count.
    for (int n : {2, 3}) {
        rows[n]->GetInfo()->SetSubItem(SUB_END_VALUE, "200");
        rows[n]->GetInfo()->SetSubItem(SUB_RANGE, "100");
    }
    SGsmInfo& g = gTVS.GSM_Info;
    g.nCalls = 1;
    SetGsmText(g, g.szCaller, "+491701234567");
    SetGsmText(g, g.szLastCall, "14.12.2026 21:00:00");
    g.dwCellId = 0x1A2B;
    g.dwLocationArea = 0x0C;
    g.nSignal = 17;
    for (int i = 0; i < 4; ++i)
        Run();
    EXPECT_EQ(Entries("Call received from.."), (std::vector<std::string>{"PHO|Call received from..|+491701234567|0"}));
    // The entry joins the cell id and the area in hexadecimal, four digits each, with the network
    // code: 1A2B, 000C, 26201. The signal of 17 follows as its number.
    EXPECT_EQ(Entries("Cell-ID"), (std::vector<std::string>{"PHO|Cell-ID.............|1A2B000C26201|17"}));
    EXPECT_EQ(scroll.rows.size(), 1u) << "the root is scrolled into view once, for the new cell";
    EXPECT_EQ(Cell(rows[2], SUB_VALUE), "2");
    EXPECT_EQ(rows[2]->GetInfo()->m_nImage, 100);
    EXPECT_EQ(Cell(rows[2], SUB_LOCATION), "+491701234567");
    // The root shows the cell id in decimal: 0x1A2B is 6699.
    EXPECT_EQ(Cell(root, SUB_VALUE), "6699");

    // Caller and time stay as they were; the higher count alone makes this a second call.
    g.nCalls = 2;
    Run();
    EXPECT_EQ(Entries("Call received from..").size(), 2u);
}

TEST_F(PhoneRowsTest, CommandSmsIsShownAndLoggedWithTheCodeMasked) {
    Online();
    SGsmInfo& g = gTVS.GSM_Info;
    g.nSmsReceived = 1;
    SetGsmText(g, g.szLastSms, "14.12.2026 21:10:00");
    SetGsmText(g, g.szSmsSender, "+491709999999");
    SetGsmText(g, g.szSmsText, "TLN 4711 SET Relais=1");
    Run();
    EXPECT_EQ(Cell(root, SUB_BAR), "TLN **** SET Relais=1");
    // The number is the length of the logged text. A four-digit code and its mask are equally
    // long, so it is 21 either way.
    EXPECT_EQ(Entries("Message"), (std::vector<std::string>{"PHO|Message.............|TLN **** SET Relais=1|21"}));
    EXPECT_EQ(rows[0]->GetInfo()->m_nImage, 33);
    EXPECT_EQ(Cell(rows[0], SUB_LOCATION), "+491709999999");
    for (const auto& e : log)
        EXPECT_EQ(e.find("4711"), std::string::npos) << e;

    SetGsmText(g, g.szSmsText, "Hallo");
    Run();
    EXPECT_EQ(Entries("Message").size(), 1u) << "the same time stamp is no new SMS";
    SetGsmText(g, g.szLastSms, "14.12.2026 21:11:00");
    SetGsmText(g, g.szSmsText, "");
    Run();
    EXPECT_EQ(Entries("Message").size(), 1u) << "an emptied text is no new SMS";

    // A run of digits after TLN becomes four asterisks whatever its length, so "98" does not show
    // how short it is. Case does not matter and the spacing is kept. A word that is not a number
    // stays, and so does a number in a text without TLN.
    struct {
        const char* text;
        const char* shown;
    } cases[] = {
        {"TLN 1234 STATUS", "TLN **** STATUS"}, {"tln 98 X", "tln **** X"},   {"TLN  4321", "TLN  ****"},
        {"TLN STATUS", "TLN STATUS"},           {"Hallo 1234", "Hallo 1234"}, {"TLN", "TLN"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MaskCommandCode(c.text), c.shown) << c.text;
}

TEST_F(PhoneRowsTest, SentSmsErrorAndNetworkCells) {
    Online();
    SGsmInfo& g = gTVS.GSM_Info;
    g.nSmsSent = 3;
    SetGsmText(g, g.szLastRecipient, "+4930123");
    // The pass logs the error and then empties the field, which is why the second Run adds no
    // entry.
    SetGsmText(g, g.szSmsError, "+CMS ERROR: 500");
    Run();
    Run();
    EXPECT_EQ(rows[1]->GetInfo()->m_nImage, 49);
    EXPECT_EQ(Cell(rows[1], SUB_LOCATION), "+4930123");
    EXPECT_EQ(Entries("ERROR").size(), 1u);
    EXPECT_EQ(GsmText(g, g.szSmsError), "");
    EXPECT_EQ(Cell(rows[3], SUB_LOCATION), "26201");
    // An IMSI beginning with 00000 names no network, so the cell falls back on the modem's model.
    SetGsmText(g, g.szImsi, "000001111111111");
    Run();
    EXPECT_EQ(Cell(rows[4], SUB_LOCATION), "ACME GSM-9") << "no SIM data: the model";
    SetGsmText(g, g.szCellPos, "123456789012345");
    Run();
    // The position text has 15 digits here, and the cell takes the first 12.
    EXPECT_EQ(Cell(rows[5], SUB_LOCATION), "123456789012");
    EXPECT_EQ(Entries("GSM-CSCB").size(), 1u);
}

TEST_F(PhoneRowsTest, CounterResetStartsTheCountsAgain) {
    Online();
    SGsmInfo& g = gTVS.GSM_Info;
    g.nCalls = 4;
    g.nSmsReceived = 2;
    Run();
    EXPECT_EQ(rows[2]->GetInfo()->m_nImage, 100);
    // The reset clears the counts in the modem record as well as the rows, and the calls icon is
    // back at 99 without another pass.
    ResetItemValues(tree, CAT_PHONE, RESET_ALL_ROWS, RESET_COUNTERS, 0);
    EXPECT_EQ(g.nCalls, 0);
    EXPECT_EQ(g.nSmsReceived, 0);
    EXPECT_EQ(rows[2]->GetInfo()->m_nImage, 99);
    // One call is fewer than the four seen before the reset. It counts as new only if the
    // remembered count was cleared too.
    g.nCalls = 1;
    Run();
    EXPECT_EQ(Entries("Call received from..").size(), 0u) << "no caller text, so no entry";
    EXPECT_EQ(rows[2]->GetInfo()->m_nImage, 100) << "the first call after the reset is new";
}

TEST_F(PhoneRowsTest, SwitchedOffCategoryChangesNothing) {
    Online();
    gTVS.dwCategories = 0;
    Run();
    EXPECT_EQ(Cell(root, SUB_NAME), "");
    EXPECT_TRUE(log.empty());
}

} // namespace
