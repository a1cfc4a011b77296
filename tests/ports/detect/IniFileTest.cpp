// The reader of device description files and the names of those files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "PortTestEnv.h"
#include "core/platform/Paths.h"
#include "ports/IniFile.h"
#include "ports/PortRecords.h"

namespace {

// Runs the description-file reader and the file naming against real files in a temporary folder.
// SetUp makes a folder for the test and enters it as the program's data path, Write puts a file
// into its Config subfolder and returns the path, and TearDown deletes the folder. The reader
// tests hand that path straight to CIniFile. The device test instead gives a port number, so the
// port's serial text, the file name made from it and the data path must agree before a value is
// found.
class IniFileTest : public ::testing::Test {
protected:
    CPortTestEnv env;
    std::filesystem::path folder;
    void SetUp() override {
        folder = std::filesystem::temp_directory_path() /
                 ("tln_ini_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Files left by a run that broke off would answer keys a test expects to be missing.
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder / "Config");
        // GetDeviceIniValue is given no path, so this global is what leads it to the files Write
        // makes.
        std::snprintf(gTVS.szData_Path_buffer, sizeof gTVS.szData_Path_buffer, "%s/", folder.c_str());
    }
    void TearDown() override { std::filesystem::remove_all(folder); }
    std::string Write(const std::string& name, const std::string& body) {
        const auto path = folder / "Config" / name;
        // The unnamed stream closes at the end of the statement, so the text is on disk before the
        // path is returned.
        std::ofstream(path) << body;
        return path.string();
    }
};

TEST_F(IniFileTest, ReadsValuesWithTheProfileRules) {
    CIniFile ini;
    // Baud stands in two sections: a lookup that ignored the section would give 300 instead of
    // 9600.
    ini.SetFileName(Write("a.ini", "; comment\n[Other]\nBaud=300\n[001_device]\n  baud = 9600 \nAddress=12ab\n"
                                   "Name=\"Pump 1\"\nBad=x1\nNeg=-5\nRegisterHex=9C41\n"));
    const struct {
        const char* section;
        const char* key;
        int fallback;
        int value;
    } ints[] = {
        {"001_Device", "Baud", -1, 9600},  // section and key found without case
        {"001_DEVICE", "ADDRESS", -1, 12}, // leading digits only
        {"001_Device", "Bad", -1, 0},      // no digits: 0, not the default
        {"001_Device", "Neg", 0, -5},      {"001_Device", "Missing", -1, -1},
        {"Nowhere", "Baud", 7, 7},         {"Other", "Baud", 0, 300},
    };
    for (const auto& c : ints)
        EXPECT_EQ(ini.GetInt(c.section, c.key, c.fallback), c.value) << c.section << "/" << c.key;
    EXPECT_EQ(ini.GetHex("001_Device", "RegisterHex", -1), 0x9C41);
    EXPECT_EQ(ini.GetHex("001_Device", "Missing", -1), -1); // the default goes through "%x"
    EXPECT_EQ(ini.GetHex("001_Device", "Missing", 0x1F), 0x1F);

    // Room for four characters and the terminator: the quoted "Pump 1" loses its quotes and is cut
    // to "Pump", and the result is the length stored, 4.
    char text[5];
    EXPECT_EQ(ini.GetString("001_Device", "Name", "", text), 4);
    EXPECT_STREQ(text, "Pump");
    EXPECT_EQ(ini.GetString("001_Device", "Missing", "def", text), 3);
    EXPECT_STREQ(text, "def");
}

TEST_F(IniFileTest, AMissingFileGivesTheDefaults) {
    CIniFile ini;
    ini.SetFileName((folder / "none.ini").string());
    EXPECT_EQ(ini.GetInt("Device", "AdaptorType", -1), -1);
    EXPECT_EQ(ini.GetHex("001_Row7", "RegisterHex", -1), -1);
}

TEST_F(IniFileTest, FileNameIsCutToItsBuffer) {
    CIniFile ini;
    ini.SetFileName(std::string(400, 'a'));
    EXPECT_EQ(std::strlen(ini.GetFileName()), 255u);
    ini.SetFileName("b");
    EXPECT_STREQ(ini.GetFileName(), "b");
}

TEST_F(IniFileTest, NamesTheDescriptionAfterTheSerialText) {
    // The name is slot, 00, eight hex digits and family. The digits are the serial from its third
    // character read in base 36: "1A2B" is 46656 + 12960 + 72 + 11 = 59699 = E933. "9ZZZZZZ"
    // exceeds 32 bits and gives FFFFFFFF; with retry, "ZZZZZZ" is read instead, 81BF0FFF.
    const struct {
        int slot;
        const char* serial;
        int family;
        bool retry;
        const char* name;
    } cases[] = {
        {0, "FT1A2B", 0xED, false, "00000000E933ED.ini"},    {0, "FTzz", 0xEF, true, "00000000050FEF.ini"},
        {0, "AB", 0xED, false, "000000000000ED.ini"},        // no third character
        {2, "FT9ZZZZZZ", 0xED, false, "0200FFFFFFFFED.ini"}, // saturated
        {0, "FT9ZZZZZZ", 0xEF, true, "000081BF0FFFEF.ini"},  // saturated: read from the fourth
    };
    for (const auto& c : cases)
        EXPECT_EQ(DeviceIniName(c.slot, c.serial, c.family, c.retry), c.name) << c.serial;
}

TEST_F(IniFileTest, ReadsTheItemsOfASerialDevice) {
    SetPortSerial(4, "FT1A2B");
    // Slot 0 and family 0xED must match the arguments of the reads below, or they would look for
    // another file.
    Write(DeviceIniName(0, "FT1A2B", 0xED, false), "[Device]\nAdaptorType=17\nBaud=2400\nValUnit1=mbar\n"
                                                   "Key=" +
                                                       std::string(40, 'k') + "\n");
    char text[64] = {};
    // Number items return their value and text items the length stored, so the 40-character key
    // gives 31. Items absent from the file show their defaults, and 0 and 12 name no item.
    const struct {
        int item;
        int result;
        const char* text;
    } cases[] = {
        {INI_ADAPTOR_TYPE, 17, nullptr},
        {INI_BAUD, 2400, nullptr},
        {INI_PARITY, 0, nullptr},
        {INI_DATA, 7, nullptr},
        {INI_STOP, 2, nullptr},
        {INI_NEW_LINE1, 6, nullptr},
        {INI_KALMAN1, 1, nullptr},
        {INI_VAL_UNIT1, 4, "mbar"},
        {INI_VAL_FORM1, 6, "%*4c%f"},
        {INI_DEVICE_NAME, 0, ""},
        {INI_KEY, 31, nullptr},
        {0, -1, nullptr},
        {12, -1, nullptr},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetDeviceIniValue(4, text, 0, 0xED, c.item), c.result) << c.item;
        if (c.text) {
            EXPECT_STREQ(text, c.text) << c.item;
        }
    }
    // A port without a file reads the defaults.
    EXPECT_EQ(GetDeviceIniValue(5, text, 0, 0xED, INI_ADAPTOR_TYPE), -1);
    EXPECT_EQ(GetDeviceIniValue(5, text, 0, 0xED, INI_BAUD), 1200);
}

} // namespace
