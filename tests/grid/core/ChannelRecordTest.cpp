/*
 * Checks how a grid row is matched to the SNodeInfo record that holds its channel's data. One test
 * passes ready-made keys to LookupChannelRecord, at and beyond the ends of the tables; the other
 * inserts rows into a tree and lets GetChannelRecord work from their texts. Both compare
 * addresses, so a record with equal content in the wrong place fails. SBuffers must be set up
 * before the lookups, because the device records are reached through pointers in gTVS.
 */
#include <gtest/gtest.h>

#include <vector>

#include "TreeTestUtil.h"
#include "grid/ChannelRecord.h"
#include "grid/RowIdentity.h"
#include "grid/TabulorixTree.h"

namespace {

// Buffers that device threads would allocate.
struct SBuffers {
    // gTVS gets raw pointers into these vectors, so they must not be resized, and the object has
    // to live until the last lookup of the test.
    std::vector<SNodeInfo> serial = std::vector<SNodeInfo>(kAdapterNodeRecords);
    std::vector<SNodeInfo> serialOffline = std::vector<SNodeInfo>(kAdapterNodeRecords);
    std::vector<SNodeInfo> usb = std::vector<SNodeInfo>(kAdapterNodeRecords);
    std::vector<SNodeInfo> x10 = std::vector<SNodeInfo>(kX10NodeRecords);
    std::vector<SNodeInfo> k8055 = std::vector<SNodeInfo>(kK8055Records);
    std::vector<SNodeInfo> k8061 = std::vector<SNodeInfo>(kK8061Records);
    std::vector<SNodeInfo> mfc = std::vector<SNodeInfo>(kMfcRecords);
    // Only some slots are filled. Serial adapter 2, house code 3 and MFC card 1 get no buffer
    // here, and the tests use them for the expected null results.
    SBuffers() {
        gTVS.g_TLNAdapters[1].pNodes = serial.data();
        gTVS.g_TLNAdapters[1].pNodes2 = serialOffline.data();
        gTVS.g_USBAdapters[2].pNodes = usb.data();
        gTVS.apX10Nodes[2] = x10.data();
        gTVS.apK8055Nodes[0] = k8055.data();
        gTVS.apK8061Nodes[0] = k8061.data();
        gTVS.g_apMfcChannels[0] = mfc.data();
    }
};

class ChannelRecordTest : public CGridCoreTest {};

} // namespace

TEST_F(ChannelRecordTest, LookupsInAndOutOfRange) {
    SBuffers b;
    // Different starts make the sum visible: bus 1, row 1 is record 2 + 1 = 3, while bus 2, row 2
    // would be 30 + 2 = 32, one past the last record, and gives null.
    gTVS.g_ModbusBuses[0].nFirstMeter = 0;
    gTVS.g_ModbusBuses[1].nFirstMeter = 2;
    gTVS.g_ModbusBuses[2].nFirstMeter = 30;
    // For USB-I/O the last number of the key matters too: with 10, node 18 is found in the K8055
    // buffer, but with 33 even node 5 comes from the K8061 buffer.
    struct {
        SChannelKey key;
        SNodeInfo* expected;
    } cases[] = {
        {{CAT_TARVELIN, 1, 5, ADAPTER_SERIAL, 0}, &b.serial[5]},
        {{CAT_TARVELIN, 1, 31, ADAPTER_SERIAL, 0}, &b.serial[31]},
        {{CAT_TARVELIN, 1, 32, ADAPTER_SERIAL, 0}, nullptr},
        {{CAT_TARVELIN, 2, 0, ADAPTER_USB, 0}, &b.usb[0]},
        {{CAT_TARVELIN, 2, 0, ADAPTER_SERIAL, 0}, nullptr}, // serial adapter 2 has no buffer
        {{CAT_TARVELIN, 25, 0, ADAPTER_USB, 0}, nullptr},   // "Tarvelin Z": beyond the 8 adapters
        {{CAT_OFFLINE, 1, 3, 0, 0}, &b.serialOffline[3]},
        {{CAT_KALENDRO, 0, 15, 0, 0}, &gTVS.aKalendroNodes[15]},
        {{CAT_KALENDRO, 0, 16, 0, 0}, nullptr},
        {{CAT_INFO, 0, 31, 0, 0}, &gTVS.aInfoNodes[31]},
        {{CAT_PHONE, 0, 8, 0, 0}, nullptr},
        {{CAT_POWERLINE, 2, 15, 0, 0}, &b.x10[15]},
        {{CAT_POWERLINE, 2, 16, 0, 0}, nullptr},
        {{CAT_POWERLINE, 3, 0, 0, 0}, nullptr}, // house code without a buffer
        {{CAT_USBIO, 0, 18, 0, 10}, &b.k8055[18]},
        {{CAT_USBIO, 0, 20, 0, 10}, &b.k8061[20]}, // beyond the K8055 block: the second buffer
        {{CAT_USBIO, 0, 5, 0, 33}, &b.k8061[5]},
        {{CAT_USBIO, 0, 33, 0, 33}, nullptr},
        {{CAT_USBIO, 9, 0, 0, 10}, nullptr},
        {{CAT_MFCIO, 0, 15, 0, 0}, &b.mfc[15]}, // "MFC-I/O 0" is card 0
        {{CAT_MFCIO, 1, 0, 0, 0}, nullptr},     // card 1 has no buffer
        {{CAT_MFCIO, 0, 16, 0, 0}, nullptr},
        {{CAT_MFCIO, 4, 0, 0, 0}, nullptr},
        // Meter rows of a bus: the bus's first meter record plus the row, at most record 31.
        {{CAT_MODBUS, 0, 1, 0, 0}, &gTVS.aModbusNodes[1]},
        {{CAT_MODBUS, 1, 1, 0, 0}, &gTVS.aModbusNodes[3]},
        {{CAT_MODBUS, 2, 0, 0, 0}, &gTVS.aModbusNodes[30]},
        {{CAT_MODBUS, 2, 1, 0, 0}, &gTVS.aModbusNodes[31]},
        {{CAT_MODBUS, 2, 2, 0, 0}, nullptr},
        {{CAT_MODBUS, 32, 0, 0, 0}, nullptr},
        {{CAT_EDL, 0, 63, 0, 0}, &gTVS.aEDLNodes[63]},
        {{CAT_EDL, 0, 64, 0, 0}, nullptr},
        {{CAT_WMBUS, 0, 511, 0, 0}, &gTVS.aWMBusNodes[511]},
        {{CAT_WEATHER, 0, 1, 0, 0}, nullptr},
        {{CAT_SERIALS, 0, 997, 0, 0}, nullptr},
        {{CAT_MODBUSDEV, 0, 0, 0, 0}, nullptr},
        {{CAT_S0, 0, -1, 0, 0}, nullptr},
    };
    // The cases have no names, so the message prints the key's category, group and node to
    // identify the one that failed.
    for (const auto& c : cases)
        EXPECT_EQ(LookupChannelRecord(c.key), c.expected)
            << "category " << c.key.nCategory << " group " << c.key.nGroup << " node " << c.key.nNode;
}

TEST_F(ChannelRecordTest, RowsFindTheirRecord) {
    SBuffers b;
    CTabulorixTree tree;
    CTreeItem* usbio = tree.InsertRootItem(Row("USB-I/O 0"));
    CTreeItem* rows[10];
    // Texts count from 1 and records from 0: rows[3] has the text "4" and belongs to record 3.
    for (int i = 0; i < 10; ++i)
        rows[i] = tree.InsertItem(usbio, Row(std::to_string(i + 1)), false);
    // This is the eleventh child, yet record 19 is expected: the number in the text decides, not
    // the position.
    CTreeItem* far = tree.InsertItem(usbio, Row("20"), false);
    EXPECT_EQ(tree.GetChannelRecord(rows[3]), &b.k8055[3]);
    EXPECT_EQ(tree.GetChannelRecord(far), &b.k8061[19]);

    // The table ends at record 15, so "16" is the last text with a record and "17" gives null,
    // although it is inserted first.
    CTreeItem* kalendro = tree.InsertRootItem(Row("Kalendro"));
    EXPECT_EQ(tree.GetChannelRecord(tree.InsertItem(kalendro, Row("17"), false)), nullptr);
    EXPECT_EQ(tree.GetChannelRecord(tree.InsertItem(kalendro, Row("16"), false)), &gTVS.aKalendroNodes[15]);

    CTreeItem* house = tree.InsertRootItem(Row("Powerline D"));
    EXPECT_EQ(tree.GetChannelRecord(tree.InsertItem(house, Row("1"), false)), nullptr);

    // "Tarvelin 2" is adapter index 1, the one with the serial buffer. Row "998" would be node
    // 997, far beyond its 32 records.
    CTreeItem* stored = tree.InsertRootItem(Row("Tarvelin 2"));
    EXPECT_EQ(tree.GetChannelRecord(tree.InsertItem(stored, Row("998"), false)), nullptr);
    EXPECT_EQ(tree.GetChannelRecord(tree.InsertItem(stored, Row("4"), false)), &b.serial[3]);
}
