// Serial devices described by INI files: the value format scanner and its safe subset, the
// description reader with its messages, the own-slot file, the line reader with its filter and
// the device thread over a scripted port.

#include "meters/SerialDevice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "../sim/TestSupport.h"
#include "DeviceHostFake.h"
#include "core/foundation/GlobalState.h"

namespace {

// Checks the serial device code from the format string up to the thread. The first tests call the
// format check, the scanner and the INI parser directly on text. The later ones use the fixture,
// which sets up device slot 1 in the global state and a temporary Config directory, while a fake
// host hands out scripted lines and records line settings and reports. SetUp() is called again
// inside loops and must bring slot 1 and its node back to zero each time.
constexpr int kSerialPort = 9;

TEST(ValueFormat, OnlyOneNumberAndSkippedFields) {
    const struct {
        const char* format;
        bool ok;
    } cases[] = {
        {"%*4c%f", true},  {"%f", true},       {"V=%f V", true}, {"%*d;%*s %g", true}, {"%%%e", true},
        {"%*f %5f", true}, {"%s", false},      {"%n", false},    {"%f%f", false},      {"%d", false},
        {"%*4c", false},   {"", false},        {"%", false},     {"%*4c%", false},     {"%x", false},
        {"%*n%f", false},  {"%*[a]%f", false},
    };
    // CheckValueFormat returns a problem or nothing, so an empty optional means accepted. Exactly
    // one stored number (%f, %g or %e, with or without a width) has to remain; fields skipped with
    // * and a literal %% are allowed, but %n and character sets are refused even when skipped.
    for (const auto& c : cases)
        EXPECT_EQ(!CheckValueFormat(c.format).has_value(), c.ok) << c.format;
}

TEST(ValueFormat, Scans) {
    const struct {
        const char* format;
        const char* line;
        std::optional<double> value;
    } cases[] = {
        {"%*4c%f", "ABCD12.5 bIps", 12.5}, {"%*4c%f", "ABCD12,5 bIps", 12.5}, // a decimal comma reads the same
        {"%*4c%f", "ABCD  -7", -7.0},      {"%*4c%f", "ABCD+1.5e3", 1500.0},
        {"%*4c%f", "ABC", std::nullopt},   {"%*4c%f", "ABCDx", std::nullopt},
        {"%*d;%f", " 17;3,25", 3.25},      {"%*d;%f", "17,3.25", std::nullopt}, // the literal must match
        {"V=%f", "V= 230.1", 230.1},       {"%*s %g", "temp 21.5", 21.5},
        {"%3f", "12345", 123.0},           {"%%%f", "%42", 42.0},
    };
    for (const auto& c : cases) {
        // Only formats that pass the check are scanned here. In the table, "%*4c%f" drops four
        // characters and then blanks, so "ABCD  -7" gives -7, while "ABC" is too short for the
        // skipped field and gives no value. "%3f" stops after three digits: "12345" gives 123.
        ASSERT_FALSE(CheckValueFormat(c.format)) << c.format;
        EXPECT_EQ(ScanDeviceValue(c.format, c.line), c.value) << c.format << " on " << c.line;
    }
}

TEST(SerialDeviceIni, OnlyAdaptorTypeGivesTheDefaults) {
    std::vector<SDeviceIniProblem> problems;
    // The Windows line ends must not become part of the value: 17 followed by a carriage return
    // still reads as 17 without a problem.
    const SSerialDeviceConfig c = ParseSerialDeviceIni("[Device]\r\nAdaptorType=17\r\n", problems);
    EXPECT_TRUE(problems.empty());
    EXPECT_EQ(c.adaptorType, 17);
    EXPECT_EQ(c.baud, 1200);
    EXPECT_EQ(c.parity, 0);
    EXPECT_EQ(c.data, 7);
    EXPECT_EQ(c.stop, 2);
    EXPECT_EQ(c.valForm, "%*4c%f");
    EXPECT_EQ(c.newLine, 6);
    EXPECT_EQ(c.valUnit, "bIps");
    EXPECT_EQ(c.kalman, 1);
    EXPECT_EQ(ParseSerialDeviceIni("", problems).adaptorType, -1); // no file: no serial device
}

TEST(SerialDeviceIni, ProblemsNameTheirLineAndKeepTheDefault) {
    const char* text = "; a device\n"
                       "[other]\n"
                       "Baud=abc\n"         // another section: not looked at
                       "[ device ]\n"       // 4
                       "adaptortype = 17\n" // 5: keys without case
                       "BAUD=9600x\n"       // 6
                       "Data=9\n"           // 7
                       "Stop=3\n"           // 8
                       "Parity=5\n"         // 9
                       "ValForm1=%s\n"      // 10
                       "just text\n"        // 11
                       "Key=Temperature probe 1\n"
                       "Baud=4800\n"; // a second Baud: the first one counts
    std::vector<SDeviceIniProblem> problems;
    const SSerialDeviceConfig c = ParseSerialDeviceIni(text, problems);
    std::vector<int> lines;
    for (const auto& p : problems)
        lines.push_back(p.line);
    EXPECT_EQ(lines, (std::vector<int>{6, 7, 8, 9, 10, 11}));
    EXPECT_EQ(c.adaptorType, 17);
    EXPECT_EQ(c.baud, 1200);
    EXPECT_EQ(c.data, 7);
    EXPECT_EQ(c.stop, 2);
    EXPECT_EQ(c.parity, 0);
    EXPECT_EQ(c.valForm, "%*4c%f");
    // Blanks inside a value are kept.
    EXPECT_EQ(c.key, "Temperature probe 1");

    for (const char* form : {"%n", "%f%f", "%s"}) {
        // Emptied so that the size check below counts the problems of this format alone.
        problems.clear();
        const auto config = ParseSerialDeviceIni(std::string("[Device]\nValForm1=") + form + "\n", problems);
        ASSERT_EQ(problems.size(), 1u) << form;
        EXPECT_EQ(problems[0].line, 2);
        // The message has to quote the refused format.
        EXPECT_NE(problems[0].reason.find(form), std::string::npos) << problems[0].reason;
        EXPECT_EQ(config.valForm, "%*4c%f");
    }
}

class SerialDevice : public ::testing::Test {
protected:
    void SetUp() override {
        // Saved once only: a later SetUp() call would find the temporary path here and TearDown()
        // would put that back.
        if (!saved) {
            std::memcpy(savedRoot, gTVS.szData_Path_buffer, sizeof savedRoot);
            saved = true;
        }
        std::snprintf(gTVS.szData_Path_buffer, sizeof gTVS.szData_Path_buffer, "%s/", tmp.Path().c_str());
        std::filesystem::create_directories(tmp.File("Config"));
        std::snprintf(gTVS.aPortInfo[kSerialPort].szSerial, sizeof gTVS.aPortInfo[kSerialPort].szSerial, "FTAB12CD");
        std::memset(static_cast<void*>(&device()), 0, sizeof(SSerialDevice));
        // The node holds the age of the device, so it is cleared with it; otherwise silent runs of
        // one case would count in the next.
        std::memset(static_cast<void*>(&gTVS.aSerialsNodes[1]), 0, sizeof(SNodeInfo));
        // Tests that read a line directly load no INI file, so port, line end and format are
        // filled in by hand, with the parser's default line end and format.
        device().nPort = kSerialPort;
        device().nNewLine = 6;
        std::strcpy(device().szValForm, "%*4c%f");
        gTVS.g_PortFlags[kSerialPort].store(0);
        // Two devices, so that the thread can be seen to take itself off the count and leave one.
        gTVS.nSerialDevices = 2;
        gTVS.bStop.store(0);
    }
    void TearDown() override { std::memcpy(gTVS.szData_Path_buffer, savedRoot, sizeof savedRoot); }
    static SSerialDevice& device() { return gTVS.g_SerialDevices[1]; }
    std::string Ini(int slot) const {
        char name[40];
        std::snprintf(name, sizeof name, "Config/%02X%010X%02X.ini", slot, 0u, SERIAL_DEVICE_FAMILY);
        return name;
    }

    tlntest::CTempDir tmp;
    char savedRoot[sizeof gTVS.szData_Path_buffer] = {};
    bool saved = false;
};

TEST_F(SerialDevice, OwnSlotFileBeforeTheSearchFile) {
    // No file exists yet, so the path names the search file, whose name begins with slot 00.
    const std::string searched = SerialDeviceIniPath(kSerialPort, 1);
    EXPECT_EQ(std::filesystem::path(searched).filename().string().substr(0, 2), "00");
    tlntest::WriteFile(searched, "[Device]\nAdaptorType=17\nBaud=4800\n");
    EXPECT_EQ(ReadSerialDeviceConfig(kSerialPort, 1).baud, 4800);
    // The slot is the first two characters of the file name: 00 becomes 01 and the rest stays,
    // which gives the file of slot 1 itself.
    const std::string own = std::filesystem::path(searched)
                                .replace_filename("01" + std::filesystem::path(searched).filename().string().substr(2))
                                .string();
    tlntest::WriteFile(own, "[Device]\nAdaptorType=17\nBaud=19200\n");
    EXPECT_EQ(SerialDeviceIniPath(kSerialPort, 1), own);
    EXPECT_EQ(ReadSerialDeviceConfig(kSerialPort, 1).baud, 19200);
    // The file of slot 1 must not affect slot 0, which still reads 4800 from the 00 file.
    EXPECT_EQ(ReadSerialDeviceConfig(kSerialPort, 0).baud, 4800);
}

TEST_F(SerialDevice, KalmanFollowsAConstantReading) {
    for (const int kalman : {1, 0}) {
        SCOPED_TRACE(kalman);
        // The filter carries its state from line to line, so value and variance must start afresh
        // for each setting.
        SetUp();
        device().nKalman = kalman;
        device().dQ = 1.0;
        device().dR = 0.8;
        device().dP = 1.0;
        CFakeDeviceHost host;
        host.answers = {"VAL:10.0", "VAL:10,0", "VAL:10.0", "VAL:10.0", "VAL:10.0", "VAL:10.0"};
        std::vector<double> values;
        while (!host.answers.empty()) {
            // The result is the length of the line, not its value: "VAL:10.0" has 8 characters,
            // and so has the line with the comma.
            EXPECT_EQ(ReadSerialDeviceLineOn(host, 1), 8);
            values.push_back(device().dValue);
        }
        if (kalman == 1) {
            // From a value of 0 the variance grows to dP + dQ = 2, the gain is 2 / (2 + 0.8) =
            // 0.714286, and a reading of 10 gives 7.142857.
            EXPECT_NEAR(values[0], 7.142857, 1e-5);
            EXPECT_EQ(values[0], static_cast<double>(static_cast<float>(values[0]))); // single precision
            // The reading is constant, so each step must close part of the gap without reaching or
            // passing 10 too early; a value that stands still or falls would fail here.
            for (std::size_t i = 1; i < values.size(); ++i)
                EXPECT_GT(values[i], values[i - 1]);
            EXPECT_NEAR(values.back(), 10.0, 0.05);
        } else {
            // With the filter off each reading is taken over exactly, from the first line on.
            EXPECT_EQ(values, std::vector<double>(values.size(), 10.0));
        }
    }
}

TEST_F(SerialDevice, ShortAndEmptyLines) {
    device().nKalman = 0;
    // A start other than zero tells a value left alone (3.0) from one overwritten with 0.
    device().dValue = 3.0;
    CFakeDeviceHost host;
    host.answers = {"12345", "", "VAL:x"};
    EXPECT_EQ(ReadSerialDeviceLineOn(host, 1), 5); // counted, not evaluated
    EXPECT_EQ(device().dValue, 3.0);
    EXPECT_EQ(ReadSerialDeviceLineOn(host, 1), 0);
    EXPECT_EQ(ReadSerialDeviceLineOn(host, 1), 5);
    // Set directly in the device, past the INI parser that would have refused it, so the read
    // itself has to cope with the format.
    std::strcpy(device().szValForm, "%n");
    host.answers = {"VAL:12.5"};
    EXPECT_EQ(ReadSerialDeviceLineOn(host, 1), 8);
    EXPECT_EQ(device().dValue, 0.0); // a refused format converts nothing
}

TEST_F(SerialDevice, ThreadReadsUntilThePortLeavesUse) {
    tlntest::WriteFile(SerialDeviceIniPath(kSerialPort, 1), "[Device]\nAdaptorType=17\nBaud=4800\nKalman1=0\n");
    CFakeDeviceHost host;
    host.answers = {"VAL:1.5", "VAL:2.5", "VAL:3.5"};
    // bStop stays 0, so the thread has to end by itself once the script has run out, and it
    // returns its port.
    EXPECT_EQ(SerialDevice_ThreadProc(1, host), kSerialPort);
    EXPECT_EQ(host.lineBaud, 4800);
    // The rate from the file must reach both the port and the device entry, which SetUp() had
    // zeroed.
    EXPECT_EQ(device().nBaud, 4800);
    // The port has to be closed by the time the thread returns.
    EXPECT_FALSE(host.handle);
    EXPECT_EQ(gTVS.nSerialDevices, 1);
    EXPECT_TRUE(host.reports.empty());
}

TEST_F(SerialDevice, LineThatCannotBeSetIsReportedLostOnce) {
    CFakeDeviceHost host;
    host.setLineFails = true;
    host.answers = {"VAL:1.5"};
    SerialDevice_ThreadProc(1, host);
    // Lost once while the line could not be set, back once the device was read all the same.
    const std::vector<std::tuple<int, int, int>> events = {{0xF141, 2, kSerialPort}, {0xF141, 0, kSerialPort}};
    // Each report is code, state and port; state 2 means lost and 0 means back.
    EXPECT_EQ(host.reports, events);
}

// A silent device is lost once, at its stale point (four runs without a line, two reads each), and
// stays lost while its port opens again for each run: it is back once, with its first line.
TEST_F(SerialDevice, SilentDeviceIsBackOnlyWithItsAnswer) {
    // A run takes two empty reads, so 6, 8 and 12 empty answers make three, four and six runs.
    const std::deque<std::string> threeRuns(6, ""), fourRuns(8, ""), sixRuns(12, "");
    // Takes its copy by value, so the shared scripts stay as they are for the other cases.
    const auto then = [](std::deque<std::string> answers, const char* line) {
        answers.push_back(line);
        return answers;
    };
    const struct {
        const char* name;
        std::deque<std::string> answers;
        std::vector<int> states;
        int age; // at the end
    } cases[] = {
        {"silent for three runs: not stale, not lost", threeRuns, {}, 3},
        {"silent for three runs, then a line", then(threeRuns, "VAL:1.5"), {}, 0},
        {"silent for four runs: stale and lost", fourRuns, {2}, 4},
        {"silent for six runs: lost once", sixRuns, {2}, 6},
        {"silent for four runs, then a line", then(fourRuns, "VAL:1.5"), {2, 0}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        CFakeDeviceHost host;
        host.answers = c.answers;
        SerialDevice_ThreadProc(1, host);
        std::vector<int> states;
        // Only the order of the states matters here; code and port are checked in the test before.
        for (const auto& [code, state, port] : host.reports)
            states.push_back(state);
        EXPECT_EQ(states, c.states);
        // The age grows by one with each silent run and falls to 0 with a line. After six runs it
        // is 6, although the loss was reported only once, at 4.
        EXPECT_EQ(gTVS.aSerialsNodes[1].nAge(), c.age);
    }
}

TEST_F(SerialDevice, StopEndsTheThread) {
    CFakeDeviceHost host;
    host.answers = {"VAL:1.5", "VAL:2.5"};
    // Set before the thread starts, so it must return its port without taking either of the two
    // answers.
    gTVS.bStop.store(1);
    EXPECT_EQ(SerialDevice_ThreadProc(1, host), kSerialPort);
    EXPECT_EQ(host.answers.size(), 2u);
    // The flag is global and TearDown() restores only the data path, so it is cleared here for
    // whatever runs next.
    gTVS.bStop.store(0);
}

} // namespace
