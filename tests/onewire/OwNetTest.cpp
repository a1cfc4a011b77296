// The network layer's dispatch by the adapter kind rule, the stand-in for a missing USB link and
// the rings the link layers raise their errors on.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/foundation/GlobalState.h"
#include "onewire/OwError.h"
#include "onewire/OwLinkDS2480.h"
#include "onewire/OwNet.h"
#include "onewire/OwUsbLink.h"

namespace {

// Records every call that reaches the USB side as "name usb".
class CRecordingUsbLink final : public IOwUsbLink {
public:
    // Keeps the calls in order, so a test can compare the whole sequence and notice extra calls
    // too.
    std::vector<std::string> calls;
    int Level(int usb, int level) override { return Note("Level", usb, level); }
    int TouchBit(int usb, int bit) override { return Note("TouchBit", usb, bit); }
    // Answers the byte it was given, like an idle bus. owReadByte thus gets back its 0xFF, and
    // owWriteByte finds the echo it compares with.
    int TouchByte(int usb, int byte) override { return Note("TouchByte", usb, byte); }
    int TouchReset(int usb) override { return Note("TouchReset", usb, 1); }
    int WriteBytePower(int usb, int) override { return Note("WriteBytePower", usb, 1); }
    int Access(int usb) override { return Note("Access", usb, 1); }
    int First(int usb, int, int) override { return Note("First", usb, 1); }
    int Next(int usb, int, int) override { return Note("Next", usb, 1); }
    // Writes to the buffer only when reading; when a ROM is being set, the caller's bytes stay
    // untouched.
    void SerialNum(int usb, unsigned char* rom, int read) override {
        Note("SerialNum", usb, 0);
        if (read)
            std::memset(rom, 0, 8);
    }
    void Release(int usb) override { Note("Release", usb, 0); }
    // The sign of the result carries the reset flag: 8 bytes give 8 with a reset and -8 without.
    int Block(int usb, int doReset, unsigned char*, int length) override {
        return Note("Block", usb, doReset ? length : -length);
    }

private:
    int Note(const char* name, int usb, int result) {
        calls.push_back(std::string(name) + " " + std::to_string(usb));
        return result;
    }
};

class OwNetTest : public ::testing::Test {
protected:
    void SetUp() override { ResetGlobalState(); }
    // The recorders are locals of the test bodies and are gone by now, so the link pointer must
    // not outlive the test.
    void TearDown() override {
        SetOwUsbLink(nullptr);
        ResetGlobalState();
    }
};

// The 14 operations, each on a port number.
struct SOperation {
    const char* name;
    // Operations without a result are wrapped to answer 0, which lets one signature serve all of
    // them.
    std::function<int(int)> call;
};
std::vector<SOperation> Operations() {
    // Static because the lambdas are called after this function has returned; they also need no
    // capture for it.
    static unsigned char buffer[8];
    return {
        {"owLevel", [](int p) { return owLevel(p, 2); }},
        {"owReadByte", [](int p) { return owReadByte(p); }},
        {"owTouchBit", [](int p) { return owTouchBit(p, 1); }},
        {"owTouchByte", [](int p) { return owTouchByte(p, 0x44); }},
        {"owTouchReset", [](int p) { return owTouchReset(p); }},
        {"owWriteByte", [](int p) { return owWriteByte(p, 0x44); }},
        {"owWriteBytePower", [](int p) { return owWriteBytePower(p, 0x44); }},
        {"owAccess", [](int p) { return owAccess(p); }},
        {"owFirst", [](int p) { return owFirst(p, 1, 0); }},
        {"owNext", [](int p) { return owNext(p, 1, 0); }},
        {"owSerialNum", [](int p) { return owSerialNum(p, buffer, 1), 0; }},
        {"owVerify", [](int p) { return owVerify(p, 0); }},
        {"owRelease", [](int p) { return owRelease(p), 0; }},
        {"owBlock", [](int p) { return owBlock(p, 1, buffer, 8); }},
    };
}

TEST_F(OwNetTest, TheKindRuleChoosesTheLinkAndPassesTheLowByte) {
    struct SCase {
        int forcedKind;
        int port;
        bool usb;
        int number;
    };
    // With kind 0 the high byte of the port decides: 0x0605 is USB number 5, while 0x0105 and
    // plain 5 are serial. A forced kind overrides it: 6 sends port 3 to USB, and 5 keeps 0x0603
    // serial. The low byte remains the number either way, so 0x0610 under kind 1 reaches serial
    // record 16.
    const SCase cases[] = {
        {0, 0x0605, true, 5},  {0, 0x0105, false, 5}, {0, 5, false, 5}, {6, 3, true, 3},
        {5, 0x0603, false, 3}, {0, 0x0603, true, 3},  {0, 3, false, 3}, {1, 0x0610, false, 16},
    };
    for (const SCase& c : cases) {
        ResetGlobalState();
        CRecordingUsbLink usb;
        SetOwUsbLink(&usb);
        gTVS.nOwAdapterKind = c.forcedKind;
        // Setting the current ROM shows which record a serial call reached.
        unsigned char rom[8] = {0x28, 1, 2, 3, 4, 5, 6, 7};
        owSerialNum(c.port, rom, 0);
        if (c.usb) {
            EXPECT_EQ(usb.calls, std::vector<std::string>{"SerialNum " + std::to_string(c.number)})
                << c.forcedKind << " " << c.port;
        } else {
            EXPECT_TRUE(usb.calls.empty()) << c.forcedKind << " " << c.port;
            // The recorder saw nothing, and the ROM lies in the record of the expected number, so
            // the call was not merely dropped.
            EXPECT_EQ(std::memcmp(gTVS.g_DS2480State[c.number].abRom, rom, 8), 0) << c.forcedKind << " " << c.port;
        }
    }
}

TEST_F(OwNetTest, EveryOperationOfAUsbPortReachesTheUsbLink) {
    CRecordingUsbLink usb;
    SetOwUsbLink(&usb);
    // Fourteen operations make fifteen calls: owVerify uses two, SerialNum and then Block. Reading
    // and writing a byte both arrive as TouchByte.
    const std::vector<std::string> expected = {
        "Level 9",     "TouchByte 9",      "TouchBit 9", "TouchByte 9", "TouchReset 9",
        "TouchByte 9", "WriteBytePower 9", "Access 9",   "First 9",     "Next 9",
        "SerialNum 9", "SerialNum 9",      "Block 9",    "Release 9",   "Block 9",
    };
    for (const SOperation& op : Operations())
        op.call(0x0609);
    EXPECT_EQ(usb.calls, expected);
    // Read byte writes 0xFF; write byte compares what came back.
    EXPECT_EQ(owReadByte(0x0609), 0xFF);
    EXPECT_EQ(owWriteByte(0x0609, 0x44), 1);
}

TEST_F(OwNetTest, WithoutAUsbLinkEveryUsbOperationFailsWithError24) {
    for (const SOperation& op : Operations()) {
        // Each operation starts with empty rings, so the codes read below are its own.
        ResetGlobalState();
        const int result = op.call(0x0602);
        const std::string name = op.name;
        if (name == "owSerialNum" || name == "owRelease")
            continue; // no result; they need no adapter
        EXPECT_EQ(result, 0) << name;
        std::vector<int> errors;
        while (int code = owGetErrorNum(0x0602))
            errors.push_back(code);
        ASSERT_FALSE(errors.empty()) << name;
        // The missing link's error is the last one read. owVerify adds its own block error, which
        // is read before it.
        EXPECT_EQ(errors.back(), OWERROR_SYSTEM_RESOURCE_INIT_FAILED) << name;
        if (name == "owVerify") {
            EXPECT_EQ(errors.front(), OWERROR_BLOCK_FAILED);
        }
    }
}

// The serial link is called directly, past the dispatch, with one byte more than it accepts. Its
// error must land on the serial ring even though port 4 currently means USB.
TEST_F(OwNetTest, SerialLinkErrorsStayOnTheSerialRingWhenUsbIsForced) {
    gTVS.nOwAdapterKind = 6;
    std::vector<unsigned char> block(OW_DS2480_MAX_BLOCK + 1);
    EXPECT_EQ(owBlock_DS9097U(4, 0, block.data(), static_cast<int>(block.size())), 0);
    EXPECT_EQ(owGetErrorNum(4), 0); // the USB ring of number 4 is untouched
    // With the forced kind removed, port 4 reads the serial ring and the error appears; 0x0604
    // still names the USB ring, which has stayed empty.
    gTVS.nOwAdapterKind = 0;
    EXPECT_EQ(owGetErrorNum(4), OWERROR_BLOCK_TOO_BIG);
    EXPECT_EQ(owGetErrorNum(0x0604), 0);
}

} // namespace
