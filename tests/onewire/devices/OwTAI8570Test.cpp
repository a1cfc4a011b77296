// The barometer module, run through the serial link against a simulated MS5534 behind two
// simulated DS2406: calibration, conversions, the computed and scaled values, sea-level
// reduction, and the failures of each step.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "DeviceLink.h"
#include "core/codes/Options.h"
#include "core/log/DebugOut.h"
#include "core/state/AdapterInfo.h"
#include "onewire/OwTAI8570.h"
#include "sim/SimOwTAI8570.h"

namespace {

using namespace owtest;

// Serves both sides of the tests: it is loaded into the simulated sensor and fed to TAICompute for
// the expected values.
const std::array<int, 6> kC = {18556, 2218, 700, 530, 1290, 23};

// A module on serial adapter 0, pairing 0.
struct SRig {
    std::unique_ptr<CSimMS5534> sensor; // declared first: outlives the bus that calls it
    SDeviceLink link;
    // Set by the constructor to the two switches on the bus. A switch removed from the bus must
    // not be used through its pointer afterwards.
    CSimDS2406* a = nullptr;
    CSimDS2406* b = nullptr;

    // The switches must exist before the sensor, which is built on references to both. Their ROM
    // codes are then entered in the pairing, so that the code under test can address them, and the
    // link is acquired last.
    SRig() {
        a = link.bus.Add<CSimDS2406>(0x8570A);
        b = link.bus.Add<CSimDS2406>(0x8570B);
        sensor = std::make_unique<CSimMS5534>(*a, *b);
        sensor->SetCoefficients(kC);
        SAdapterInfo& adapter = Adapter();
        adapter.nPort = COM;
        SBarometerPair& pair = adapter.aBarometers[0];
        pair.nPort = COM;
        std::copy(a->Rom().begin(), a->Rom().end(), pair.abRomA);
        std::copy(b->Rom().begin(), b->Rom().end(), pair.abRomB);
        link.Acquire();
    }
    // The record lives in the global gTVS, not in the rig, and it is the same one the routines
    // reach through adapter number 0.
    SAdapterInfo& Adapter() { return gTVS.g_TLNAdapters[0]; }
    SBarometerPair& Pair() { return Adapter().aBarometers[0]; }
};

TEST(TAI8570, ComputesTheTemperatureOfTheExample) {
    std::array<std::int32_t, 6> c{};
    std::copy(kC.begin(), kC.end(), c.begin());
    // 2605 * 73 / 10240 is 18.571, so both lines ask for 1.429 degrees: the first to within
    // rounding error, the second against the figure rounded to 1.43.
    EXPECT_NEAR(TAICompute(c, 20188, 27939).temperature, 20.0 - 2605.0 * 73.0 / 10240.0, 1e-9);
    EXPECT_NEAR(TAICompute(c, 20188, 27939).temperature, 1.43, 0.005);
}

TEST(TAI8570, ScaledValuesStayWithinSigned16Bits) {
    struct SCase {
        double value;
        int pressure, temperature;
    };
    // Each value is passed to both functions, once as a pressure and once as a temperature.
    // Pressure runs from 300 to 1100, so 700 lies halfway and gives 16384. Temperature runs from
    // -10 to 60. What lies outside is held at 0 or 32767, so the result fits a signed 16-bit
    // field.
    for (const SCase c : {SCase{1100.0, 32767, 32767}, SCase{60.0, 0, 32767}, SCase{300.0, 0, 32767},
                          SCase{-10.0, 0, 0}, SCase{700.0, 16384, 32767}}) {
        EXPECT_EQ(TAIScalePressure(c.value), c.pressure) << c.value;
        EXPECT_EQ(TAIScaleTemperature(c.value), c.temperature) << c.value;
    }
    // At altitude 0 the reduction must leave the pressure as it is; above that it must raise it.
    EXPECT_DOUBLE_EQ(TAISeaLevelPressure(1000.0, 15.0, 0.0), 1000.0);
    EXPECT_GT(TAISeaLevelPressure(950.0, 15.0, 500.0), 950.0);
}

TEST(TAI8570, CalibrationReadsTheCoefficients) {
    SRig rig;
    EXPECT_EQ(TAI8570ReadCalibration(0, 0), 1);
    // Comparing vectors checks all six coefficients at once and prints them together when they
    // differ.
    EXPECT_EQ(std::vector<int>(rig.Pair().anC, rig.Pair().anC + 6), std::vector<int>(kC.begin(), kC.end()));
}

TEST(TAI8570, ValuesAreConvertedComputedAndStored) {
    // Through the adapter record too, as USB adapters call it: the same code.
    for (bool byRecord : {false, true}) {
        for (bool seaLevel : {false, true}) {
            SRig rig;
            rig.sensor->SetConversions(20188, 27939);
            // Calibration has to come first: it puts the coefficients into the pairing, and the
            // values are computed from them.
            ASSERT_EQ(TAI8570ReadCalibration(0, 0), 1);
            if (seaLevel)
                SetOption(OPT_PRESSURE_SEA_LEVEL); // with the first position at h = 0
            EXPECT_EQ(byRecord ? TAI8570ReadValues(rig.Adapter(), 0) : TAI8570ReadValues(0, 0), 1);
            std::array<std::int32_t, 6> c{};
            std::copy(kC.begin(), kC.end(), c.begin());
            // The expected values come from the same compute and scale functions, so this test
            // covers the way from the sensor to the record. The formulas themselves are checked
            // against fixed numbers in the tests above.
            const STAIReading r = TAICompute(c, 20188, 27939);
            const SBarometerPair& p = rig.Pair();
            EXPECT_EQ(p.nD1, 20188);
            EXPECT_EQ(p.nD2, 27939);
            EXPECT_EQ(p.nPressure, TAIScalePressure(r.pressure));
            EXPECT_EQ(p.wTemperature, TAIScaleTemperature(r.temperature));
            EXPECT_EQ(p.wAltitude, TAIScaleAltitude(r.pressure));
        }
    }
}

TEST(TAI8570, SeaLevelReductionUsesTheFirstPositionsAltitude) {
    SRig rig;
    rig.sensor->SetConversions(20188, 27939);
    ASSERT_EQ(TAI8570ReadCalibration(0, 0), 1);
    SetOption(OPT_PRESSURE_SEA_LEVEL);
    gTVS.aGpsInfo[0].dAltitude = 500.0;
    ASSERT_EQ(TAI8570ReadValues(0, 0), 1);
    std::array<std::int32_t, 6> c{};
    std::copy(kC.begin(), kC.end(), c.begin());
    const STAIReading r = TAICompute(c, 20188, 27939);
    EXPECT_EQ(rig.Pair().nPressure, TAIScalePressure(TAISeaLevelPressure(r.pressure, r.temperature, 500.0)));
    // Makes sure that the reduction changed something. The equality above would also hold if both
    // pressures were cut off at the same limit.
    EXPECT_GT(rig.Pair().nPressure, TAIScalePressure(r.pressure));
    // The altitude comes from the pressure as measured.
    EXPECT_EQ(rig.Pair().wAltitude, TAIScaleAltitude(r.pressure));
}

// A failed read keeps the previous values.
void ExpectKept(const SBarometerPair& p) {
    EXPECT_EQ(p.nD1, 11);
    EXPECT_EQ(p.nD2, 22);
    EXPECT_EQ(p.nPressure, 33);
    EXPECT_EQ(p.wTemperature, 44);
    EXPECT_EQ(p.wAltitude, 55);
}

// Call this after the calibration and before the read that is to fail; ExpectKept then looks for
// the same numbers. They all differ, so a value landing in the wrong field shows too.
void MarkValues(SBarometerPair& p) {
    p.nD1 = 11;
    p.nD2 = 22;
    p.nPressure = 33;
    p.wTemperature = 44;
    p.wAltitude = 55;
}

TEST(TAI8570, SensorThatNeverFinishesGivesMinus23) {
    SRig rig;
    ASSERT_EQ(TAI8570ReadCalibration(0, 0), 1);
    MarkValues(rig.Pair());
    // Set only after the calibration has succeeded, so that the failure belongs to the conversion.
    rig.link.Quiet([&] { rig.sensor->SetNeverReady(true); });
    EXPECT_EQ(TAI8570ReadValues(0, 0), -23);
    ExpectKept(rig.Pair());
}

TEST(TAI8570, ValuesOutOfRangeAreAFailedRead) {
    std::vector<std::string> traces;
    SetDebugSink([&](const std::string& s) { traces.push_back(s); });
    SRig rig;
    rig.sensor->SetConversions(40000, 27939); // far above 1100 hPa
    ASSERT_EQ(TAI8570ReadCalibration(0, 0), 1);
    MarkValues(rig.Pair());
    EXPECT_EQ(TAI8570ReadValues(0, 0), -4);
    SetDebugSink(nullptr);
    ExpectKept(rig.Pair());
    ASSERT_FALSE(traces.empty());
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // last trace begins with the prefix.
    EXPECT_EQ(traces.back().rfind("---TLN ", 0), 0u) << traces.back();
}

TEST(TAI8570, CalibrationStepsFailWithTheirCodes) {
    struct SCase {
        const char* name;
        // A plain function pointer is enough because the lambdas in the table capture nothing;
        // they get the rig as an argument.
        void (*fault)(SRig&);
        int expected;
    };
    // The two switches have opposite needs: B must report a supply, or the result is -4, and A
    // must not, or it is -6. Wrong CRCs from A end in -6 as well. The stop request changes the
    // adapter record and not a device, so it goes without Quiet.
    const SCase cases[] = {
        {"stopping", [](SRig& r) { r.Adapter().dwFlags |= ADAPTER_STOP_REQUEST; }, -1},
        {"both switches gone",
         [](SRig& r) {
             r.link.Quiet([&] {
                 r.link.bus.Remove(r.b->Rom());
                 r.link.bus.Remove(r.a->Rom());
             });
         },
         -3},
        {"switch B without supply", [](SRig& r) { r.link.Quiet([&] { r.b->SetSupply(false); }); }, -4},
        {"switch A supplied", [](SRig& r) { r.link.Quiet([&] { r.a->SetSupply(true); }); }, -6},
        {"switch A answers wrong CRCs", [](SRig& r) { r.link.Quiet([&] { r.a->SetWrongCrc(true); }); }, -6},
    };
    for (const SCase& c : cases) {
        SRig rig;
        // None of the coefficients in kC is 7, so six sevens left after the call prove that a
        // failed calibration stored nothing.
        std::fill(rig.Pair().anC, rig.Pair().anC + 6, 7);
        c.fault(rig);
        EXPECT_EQ(TAI8570ReadCalibration(0, 0), c.expected) << c.name;
        EXPECT_EQ(std::count(rig.Pair().anC, rig.Pair().anC + 6, 7), 6) << c.name;
    }
}

// With switch B answering wrong CRCs, the word read and the conversion each fail with their own
// code, and neither touches its output.
TEST(TAI8570, ReleaseThatFailsStopsTheWordRead) {
    SRig rig;
    std::string word = "unchanged";
    rig.link.Quiet([&] { rig.b->SetWrongCrc(true); });
    EXPECT_EQ(TAIReadWord(0, 0, TAI_READ_WORD[0], word), -31);
    EXPECT_EQ(word, "unchanged");
    std::int32_t value = -1;
    EXPECT_EQ(TAIConvert(0, 0, TAI_CONVERT_D1, value), -24);
    EXPECT_EQ(value, -1);
}

} // namespace
