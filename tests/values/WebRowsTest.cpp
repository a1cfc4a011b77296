/*
 * Checks how the web server category of the tree gets its values. The fixture builds seven rows
 * with two address rows under the last one, and feeds them from a counter structure and a fake
 * list of network adapters that the tests change between passes. A pass is full or not: counters
 * are refreshed on both kinds, while addresses and traffic are asked for on full passes only. The
 * last test needs no tree and parses the text of the system's IP statistics.
 */
#include "values/WebRows.h"
#include "ValuesFixture.h"
#include "core/codes/Categories.h"
#include "devtree/NodeKinds.h"
#include "grid/KindCatalogue.h"
#include "values/ResetItemValues.h"

namespace {

using namespace valuestest;

class CFakeAdapters : public INetAdapters {
public:
    int Load(int capacity) override {
        ++loads;
        // A nonzero result tells the caller that there are more addresses than it has room for.
        return static_cast<int>(addresses.size()) > capacity ? 122 : 0;
    }
    std::optional<std::string> GetIpAddress(int i) const override {
        // An adapter with an empty address answers like a missing one, and the row then shows
        // 0.0.0.0.
        if (i < 0 || i >= static_cast<int>(addresses.size()) || addresses[i].empty())
            return std::nullopt;
        return addresses[i];
    }
    bool QueryIpStatistics(std::uint32_t& d, std::uint32_t& r) const override {
        d = delivered;
        r = requested;
        return true;
    }
    std::vector<std::string> addresses;
    std::uint32_t delivered = 0;
    std::uint32_t requested = 0;
    int loads = 0;
};

class WebRowsTest : public CValuesFixture {
protected:
    void SetUp() override {
        CValuesFixture::SetUp();
        InstallNodeKindCatalogue();
        InstallWebRowServices();
        SetWebCountersSource([this] { return counters; });
        SetNetAdapters(&adapters);
        root = tree.InsertRootItem(Row("Webserver"));
        char id[16];
        for (int n = 0; n < 7; ++n) {
            std::snprintf(id, sizeof id, "000000000000%02X", 0xD0 + n);
            // Only the third row gets a unit, because the root has to take over both its value and
            // its "KB".
            SRowCells cells{.id = id, .unit = n == 2 ? "KB" : ""};
            rows[n] = tree.InsertItem(root, CellsRow("0" + std::to_string(n + 1), cells), true);
        }
        for (int k = 0; k < 2; ++k)
            address[k] =
                tree.InsertItem(rows[6], CellsRow("07." + std::to_string(k + 1), {.id = "000000000000D7"}), true);
        tree.Expand(root, root->m_nRow);
        adapters.addresses = {"192.168.1.20", ""};
    }
    void TearDown() override {
        // The adapters and the counter source point into this fixture, so both are detached before
        // it goes away.
        SetNetAdapters(nullptr);
        SetWebCountersSource({});
        ReleaseWebRowServices();
        SetRowKindCatalogue({});
        CValuesFixture::TearDown();
    }
    int Run(int full) { return UpdateWebserverRows(tree, root, full, 36000); }
    const std::string& Cell(CTreeItem* node, int subItem) { return node->GetInfo()->GetSubItem(subItem); }

    SWebCounters counters;
    CFakeAdapters adapters;
    CTreeItem* root = nullptr;
    CTreeItem* rows[7] = {};
    CTreeItem* address[2] = {};
};

TEST_F(WebRowsTest, CountersAndTheRootCopyOfTheSentRow) {
    EXPECT_EQ(Run(1), 0);
    EXPECT_EQ(Cell(rows[0], SUB_VALUE), "0") << "before the server started";
    // The fields fill the first six rows in this order. The third, 3.25, is also copied to the
    // root row.
    counters = {8080, 12.5, 3.25, 40, 3, 2};
    Run(0);
    const char* shown[] = {"8080", "12.50", "3.25", "40", "3", "2"};
    for (int n = 0; n < 6; ++n)
        EXPECT_EQ(Cell(rows[n], SUB_VALUE), shown[n]) << n;
    EXPECT_EQ(Cell(root, SUB_VALUE), "3.25");
    EXPECT_EQ(Cell(root, SUB_UNIT), "KB");
    // The bar places the value on the row's scale, here 0 to 100, so 40 requests make 40 %.
    EXPECT_EQ(Cell(rows[3], SUB_BAR), "40 %");
}

TEST_F(WebRowsTest, RequestAndVisitorRowsCountFromTheirReset) {
    InstallNodeKindCatalogue();
    counters.requests = 40;
    counters.visitors = 3;
    // The reset remembers the counters as they stand, 40 and 3. The rows then show the difference:
    // 45 - 40 = 5 requests and 4 - 3 = 1 visitor.
    ResetItemValues(tree, CAT_WEBSERVER, RESET_ALL_ROWS, RESET_COUNTERS, 0);
    counters.requests = 45;
    counters.visitors = 4;
    Run(0);
    EXPECT_EQ(Cell(rows[3], SUB_VALUE), "5");
    EXPECT_EQ(Cell(rows[4], SUB_VALUE), "1");
}

TEST_F(WebRowsTest, AddressesOnFullPassesWithOneLogEntryPerChange) {
    Run(1);
    EXPECT_EQ(Cell(address[0], SUB_VALUE), "192.168.1.20");
    EXPECT_EQ(Cell(address[1], SUB_VALUE), "0.0.0.0") << "an adapter without an address";
    adapters.addresses[0] = "10.0.0.5";
    Run(0);
    EXPECT_EQ(Cell(address[0], SUB_VALUE), "192.168.1.20") << "only full passes ask again";
    Run(1);
    // The second full pass meets the same address and must not log it again.
    Run(1);
    EXPECT_EQ(Cell(address[0], SUB_VALUE), "10.0.0.5");
    EXPECT_EQ(Count("WEB|IP-Address..........|10.0.0.5|0"), 1);
    // The number in the entry is the index of the address. The second address stayed empty through
    // every pass so far, so it was logged once.
    EXPECT_EQ(Count("WEB|IP-Address..........|0.0.0.0|1"), 1);
    EXPECT_EQ(Cell(address[0], SUB_BAR), "") << "no bar for an address row";

    // This text has 19 characters. A dotted IPv4 address needs at most 15, and anything longer is
    // shown as 0.0.0.0.
    adapters.addresses[1] = "fe80:0000:0000:0001";
    Run(1);
    EXPECT_EQ(Cell(address[1], SUB_VALUE), "0.0.0.0") << "16 characters or more";

    SetNetAdapters(nullptr);
    Run(0);
    EXPECT_EQ(Cell(address[0], SUB_VALUE), "0.0.0.0") << "without adapters on every pass";
}

TEST_F(WebRowsTest, TrafficWrapsAt32BitsAndAGrownListAsksForARebuild) {
    // The sum of both counters is kept in 32 bits and wraps to 2048, which divided by 1024 is
    // shown as "2.00".
    adapters.delivered = 0xFFFFFFFFu;
    adapters.requested = 2049;
    Run(1);
    EXPECT_EQ(Cell(rows[6], SUB_VALUE), "2.00") << "(2^32 - 1 + 2049) mod 2^32 = 2048 datagrams";
    adapters.delivered = 0;
    adapters.requested = 0;
    Run(0);
    EXPECT_EQ(Cell(rows[6], SUB_VALUE), "2.00") << "between full passes the last traffic value";

    // A third address has no row of its own. The full pass then sets bit 0 of the rebuild request
    // and expands the root, and the traffic row keeps 2.00 although both counters are 0 by now.
    adapters.addresses.push_back("172.16.0.1");
    tree.Collapse(root);
    Run(1);
    EXPECT_EQ(gTVS.dwReInitRequest.load() & 1u, 1u);
    EXPECT_FALSE(root->m_bCollapsed) << "the category is expanded for the rebuild";
    EXPECT_EQ(Cell(rows[6], SUB_VALUE), "2.00");
}

TEST(IpStatisticsTest, ReadsTheIpCountersOfTheSnmpFile) {
    // The first "Ip:" line names the columns and the second holds the values, matched by position:
    // InDelivers is the ninth name, so its value is the ninth number, 5237001.
    const std::string snmp =
        "Ip: Forwarding DefaultTTL InReceives InHdrErrors InAddrErrors ForwDatagrams InUnknownProtos InDiscards "
        "InDelivers OutRequests OutDiscards\n"
        "Ip: 1 64 5237113 0 0 0 0 0 5237001 4836102 8\n"
        "Icmp: InMsgs InErrors\nIcmp: 45 0\n";
    std::uint32_t delivered = 0;
    std::uint32_t requested = 0;
    ASSERT_TRUE(ParseIpStatistics(snmp, delivered, requested));
    EXPECT_EQ(delivered, 5237001u);
    EXPECT_EQ(requested, 4836102u);
    EXPECT_FALSE(ParseIpStatistics("Icmp: InMsgs\nIcmp: 4\n", delivered, requested));
    // Both names are there, but "x" is not a number, so the whole reading is refused.
    EXPECT_FALSE(ParseIpStatistics("Ip: InDelivers OutRequests\nIp: 12 x\n", delivered, requested));
}

} // namespace
