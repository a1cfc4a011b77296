#include "StoreFixture.h"

using namespace storetest;

namespace {

// Rows of 16 bytes that hold anything but zeros, as "offset: bytes", then the size.
std::string HexDump(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    char buf[32];
    for (std::size_t row = 0; row < bytes.size(); row += 16) {
        const std::size_t end = std::min(row + 16, bytes.size());
        bool any = false;
        for (std::size_t i = row; i < end; ++i)
            any |= bytes[i] != 0;
        if (!any)
            continue;
        std::snprintf(buf, sizeof buf, "%06zx:", row);
        out += buf;
        for (std::size_t i = row; i < end; ++i) {
            std::snprintf(buf, sizeof buf, " %02x", bytes[i]);
            out += buf;
        }
        out += '\n';
    }
    return out + "size " + std::to_string(bytes.size()) + "\n";
}

std::string Expected(const char* name) {
    return tlntest::ReadFile(std::string(TLN_SOURCE_DIR) + "/tests/core/store/golden/" + name);
}

// A known day: a described channel, three slots in hour 10, one in hour 11. The day file
// written when the store closes and the year file (hour 10's mean written at 11:00, hour 11's of
// its one sample at the close) are compared byte by byte.
TEST_F(StoreTest, DayAndYearFilesMatchTheirLayout) {
    m_clock.Set(Local(2026, 6, 15, 10, 0, 0));
    const std::string id = Id("00000000ABCD26_3");
    std::string dayFile;
    {
        CStorage store(nullptr, nullptr, id.c_str(), STORE_DAY_SLOTS, 0x26, 0, 3, 1);
        const std::pair<int, const char*> fields[] = {
            {2, "2"},  {3, "Vorlauf"}, {4, "Heizung"}, {5, "Keller"}, {7, "°C"},  {8, "0"},      {10, "100"},
            {11, "0"}, {12, "100"},    {13, "1000"},   {14, "10"},    {16, "90"}, {22, "0000FF"}};
        for (auto [column, text] : fields)
            ASSERT_EQ(store.SetHeaderField(0x26, 0, column, text), 1) << column;
        store.PutValue(36000, 250);
        store.PutValue(36005, 251);
        store.PutValue(36010, 300);
        store.PutValue(39590, 400);
        m_clock.Set(Local(2026, 6, 15, 11, 0, 0));
        store.PutValue(39600, 500);
        dayFile = store.GetDayFileName();
    }
    EXPECT_EQ(HexDump(ReadFile(dayFile)), Expected("day.hex"));
    EXPECT_EQ(HexDump(ReadFile(Data() + "2026/" + id + ".TLN")), Expected("year.hex"));
}

} // namespace
