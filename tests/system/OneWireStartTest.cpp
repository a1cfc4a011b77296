// The first slots of a start: a 1-Wire thermometer's row stores nothing before the thermometer's
// first reading, so every slot its day file holds is the temperature the thermometer gives, the
// slots of each start included (a sample of the record's 0 would halve the start's slot).

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <map>
#include <sstream>
#include <thread>

#include "House.h"
#include "ServiceUnderTest.h"
#include "StoredSlots.h"

using namespace tlnsys;

// Named: the tests of this folder are built in unity batches, and others have helpers of these names.
namespace onewirestart {
namespace {

const std::vector<std::string> kUtc{"TZ=UTC"}; // the day's slots in UTC, as the parser reads them

std::map<int, int> FilledSlots(const std::string& dataRoot, const std::string& day) {
    std::map<int, int> filled;
    const auto file = ReadStoredFile(FindRowFile(dataRoot + "Data/" + day, kOneWireRomIds[0]), kDaySlots);
    for (int i = 0; file && i < kDaySlots; ++i)
        if (file->slots[static_cast<std::size_t>(i)] != 0)
            filled[i] = file->slots[static_cast<std::size_t>(i)];
    return filled;
}

std::string SlotText(const std::map<int, int>& slots) {
    std::ostringstream text;
    for (const auto& [slot, value] : slots)
        text << " " << slot << ":" << value;
    return text.str();
}

TEST(OneWireStart, EveryStoredSlotOfTwoStartsHoldsTheThermometersTemperature) {
    COneWireCorner oneWire;
    CServiceHome home;
    ASSERT_TRUE(home.MapCom(20, oneWire.Path(), kOneWireConverter));
    ASSERT_TRUE(home.LeaveOtherPortsOut());
    const std::string day = UtcDayFolder(std::time(nullptr));
    const int expected = TemperatureSlot(COneWireCorner::kCelsius);

    std::size_t filledBefore = 0;
    for (int start = 1; start <= 2; ++start) {
        ASSERT_TRUE(home.Start(kSearchLimit, kUtc)) << home.Output() << home.EventLog();
        ASSERT_TRUE(home.WaitForListPage(
            [](const std::string& body) {
                return LinkedValue(body, kThermometerRow) == ListValueText(COneWireCorner::kCelsius);
            },
            std::chrono::seconds(60)))
            << home.Output() << home.EventLog();
        // The program records in real time: a few ten-second slots.
        const std::time_t from = std::time(nullptr);
        while (std::time(nullptr) - from < 25)
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        ASSERT_EQ(home.Stop(), 0) << home.Output();
        if (UtcDayFolder(std::time(nullptr)) != day)
            GTEST_SKIP() << "the day changed during the test";

        const auto filled = FilledSlots(home.DataRoot(), day);
        EXPECT_GT(filled.size(), filledBefore) << "start " << start << " stored nothing";
        filledBefore = filled.size();
        for (const auto& [slot, value] : filled)
            EXPECT_EQ(value, expected) << "start " << start << ", slot " << slot << "; filled:" << SlotText(filled);
    }
}

} // namespace
} // namespace onewirestart
