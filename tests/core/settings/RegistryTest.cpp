// The settings helpers by key kind, on both store backends.

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/StringTable.h"
#include "core/log/DebugOut.h"
#include "core/settings/Registry.h"
#include "core/settings/SettingsStore.h"

namespace {

// ResetGlobalState must leave gTVS.szRegBase at this text: the expected paths below start with it,
// although no test sets the base to it.
const std::string kBase = "Software\\Brivantel\\TarvelinNet\\1.00";

TEST(GetRegKeyName, EveryKindWithAndWithoutSubKey) {
    ResetGlobalState();
    // Kind 0 takes its section from g_TLNAdapters[n].szId and kind -100 from
    // g_USBAdapters[n].szId. Slot 2 of the first table stays without an id, so the row {0, 2} must
    // give no path.
    std::strcpy(gTVS.g_TLNAdapters[1].szId, "8A0000001234AB81");
    std::strcpy(gTVS.g_USBAdapters[0].szId, "USB-7");
    struct Case {
        int kind;
        int n;
        const char* without; // section without a sub-key, null: no path
        const char* with;    // section before "\Row" with the sub-key "Row", null: no path
    };
    // Some kinds build the section from n. Kind 5 counts from 1 without a sub-key and from 0 with
    // one, so n 2 gives "Position 3" but "Position 2\Row". Kind 6 adds n to 'A': 15 gives 'P', and
    // 26 would pass 'Z'. Kind -2 pads to two digits, 7 to "07". Kind 25 even changes its section
    // once a sub-key is given.
    const Case cases[] = {
        {0, 1, "Tarvelin\\8A0000001234AB81", "Tarvelin\\8A0000001234AB81"},
        {-100, 0, "Tarvelin\\USB-7", "Tarvelin\\USB-7"},
        {1, 0, "Kalendro", "Kalendro"},
        {2, 0, "Info", "Info"},
        {3, 0, "Phone", "Phone"},
        {4, 0, "Webserver", "Webserver"},
        {5, 0, "Position 1", "Position 0"},
        {5, 2, "Position 3", "Position 2"},
        {6, 0, "Powerline A", "Powerline A"},
        {6, 15, "Powerline P", "Powerline P"},
        {22, 0, "EDL-I/O", "EDL-I/O"},
        {23, 1, "USB-I/O 1", "USB-I/O 1"},
        {24, 2, "ECU 2", "ECU 2"},
        {25, 0, "Application\\Web-Ports", "Web-Ports"},
        {26, 3, "MFC-I/O 3", "MFC-I/O 3"},
        {27, 0, "MLD-I/O 0", "MLD-I/O 0"},
        {28, 0, "S0_Plus-I/O", "S0_Plus-I/O"},
        {29, 0, "Ping", "Ping"},
        {30, 0, "S0-Inputs", "S0-Inputs"},
        {31, 0, "RS485-I/O", "RS485-I/O"},
        {32, 0, "MODBUS-I/O", "MODBUS-I/O"},
        {33, 0, "ModbusDev", "ModbusDev"},
        {34, 0, "WEATHER-I/O", "WEATHER-I/O"},
        {36, 0, "Ini-File-I/O", "Ini-File-I/O"},
        {37, 0, "wM-Bus-I/O 1", "wM-Bus-I/O 1"},
        {38, 0, "SDS011-Inputs", "SDS011-Inputs"},
        {39, 0, "Serial", "Serial"},
        {40, 0, "MHZ19-Inputs", "MHZ19-Inputs"},
        {-2, 7, "Columns\\07", nullptr},
        {-8, 0, "Graph", nullptr},
        {-9, 0, "Application\\CustomColors", nullptr},
        {-10, 0, "Application", nullptr},
        {-11, 0, "GL_Graph", nullptr},
        {-12, 0, "3D_Graph", nullptr},
        {-13, 0, "3D_Meter", nullptr},
        {-200, 0, "Application\\TLN-COM-Ports", nullptr},
        {-202, 0, "Application\\Ports", nullptr},
        // No path: kinds outside the table, letters past 'Z', adapters outside the table or
        // without an id.
        {35, 0, nullptr, nullptr},
        {7, 0, nullptr, nullptr},
        {-1, 0, nullptr, nullptr},
        {6, 26, nullptr, nullptr},
        {6, -1, nullptr, nullptr},
        {0, 8, nullptr, nullptr},
        {0, -1, nullptr, nullptr},
        {0, 2, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " n " << c.n);
        // No path is the empty string and not the bare base key, so a bad kind or index cannot be
        // mistaken for the base itself.
        EXPECT_EQ(GetRegKeyName(c.kind, nullptr, c.n), c.without ? kBase + "\\" + c.without : "");
        EXPECT_EQ(GetRegKeyName(c.kind, "", c.n), c.without ? kBase + "\\" + c.without : "")
            << "an empty sub-key counts as none";
        // Of the negative kinds in the table, -100 alone accepts a sub-key. Kind -10 with "Row"
        // must give no path instead of dropping "Row" and returning the Application section.
        EXPECT_EQ(GetRegKeyName(c.kind, "Row", c.n), c.with ? kBase + "\\" + c.with + "\\Row" : "");
    }
}

TEST(GetRegKeyName, FollowsTheBaseKeyOfTheRecord) {
    ResetGlobalState();
    // The base is read from the record at the time of the call, so changing szRegBase moves the
    // path at once.
    std::strcpy(gTVS.szRegBase, "Software\\Other");
    EXPECT_EQ(GetRegKeyName(-10), "Software\\Other\\Application");
    // Puts the base back, so that a later test comparing with kBase does not inherit
    // "Software\Other".
    ResetGlobalState();
}

// A backslash separates keys in a path, so one inside a name from outside has to be replaced. It
// becomes %5C, and control characters, 0x7F and the zero byte become a percent sign with two
// upper-case hex digits: a newline (0x0A) turns into %0A. Dots, spaces and the bytes of "ä" stay
// as they are.
TEST(EscapeRegName, OutsideNamesStayOneName) {
    // The zero byte is added as a string of its own, because a std::string built from a literal
    // would end before it.
    const struct {
        std::string in, out;
    } cases[] = {
        {"FTDI_A1B2C3", "FTDI_A1B2C3"},
        {"12345678 90%", "12345678 90%"},
        {"..\\..\\Application", "..%5C..%5CApplication"},
        {std::string("a\nb\x01\x7F") + std::string(1, '\0'), "a%0Ab%01%7F%00"},
        {"Zähler", "Zähler"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EscapeRegName(c.in), c.out);
        // This works because the percent sign itself is left alone. A name read back from the
        // store in its escaped form can therefore be handed to the helpers again and still finds
        // the same key.
        EXPECT_EQ(EscapeRegName(c.out), c.out) << "escaping twice changes nothing more";
    }
    ResetGlobalState();
    // GetRegKeyName does the escaping itself, for the sub-key here and for the adapter id below,
    // so callers pass the raw name.
    EXPECT_EQ(GetRegKeyName(22, "x\\y"), kBase + "\\EDL-I/O\\x%5Cy");
    std::strcpy(gTVS.g_TLNAdapters[0].szId, "A\\B");
    EXPECT_EQ(GetRegKeyName(0), kBase + "\\Tarvelin\\A%5CB");
    ResetGlobalState();
}

TEST(RegTextNumbers, LeadingNumberRules) {
    // Both readers stop at the first character that does not fit: "12abc" is 12 in decimal but
    // 0x12ABC in hex, where a, b and c are digits. "0x1F" gives decimal 0 because reading stops at
    // the x. Numbers that are too large are clamped to the end of the range and do not wrap; a
    // negative text gives 0 in hex. The smallest int is written as a subtraction because
    // 2147483648 does not fit an int.
    const struct {
        const char* text;
        int dec;
        dword hex;
    } cases[] = {
        {"12abc", 12, 0x12ABC},
        {"", 0, 0},
        {"abc", 0, 0xABC},
        {"  -7", -7, 0},
        {"+5", 5, 0},
        {"0x1F", 0, 0x1F},
        {"00A0A0FF", 0, 0xA0A0FF},
        {"99999999999", 2147483647, 0xFFFFFFFF},
        {"-99999999999", -2147483647 - 1, 0},
        {"x12", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(RegTextToInt(c.text), c.dec);
        EXPECT_EQ(RegTextToHex(c.text), c.hex);
    }
}

// The helpers take no store argument and work on the one behind Settings(), so the fixture
// installs a fresh store there for each test and removes it afterwards.
class RegistryTest : public testing::TestWithParam<EBackend> {
protected:
    void SetUp() override {
        ResetGlobalState();
        gTVS.hRegRoot = HKEY_CURRENT_USER_ROOT;
        auto store = MakeStore(GetParam(), m_dir);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on a
        // missing store.
        ASSERT_NE(store, nullptr);
        SetSettingsStore(std::move(store));
    }
    void TearDown() override {
        // Members are destroyed after TearDown, so the store is taken out here while m_dir still
        // exists.
        SetSettingsStore(nullptr);
        ResetGlobalState();
    }
    // Reads past the helpers, straight from the store. This shows the exact stored text and tells
    // a missing value (no result) from a stored "-1", which GetRegIntValue returns alike.
    static std::optional<std::string> Raw(const std::string& section, const std::string& name) {
        return Settings().GetValue(kBase + "\\" + section, name);
    }
    CTempDir m_dir;
    CRecordingPresenter m_presenter;
};

TEST_P(RegistryTest, ValueNameRules) {
    CSettingsStore& s = Settings();
    // The stored numbers all differ, so each result shows which value name the helper picked. A
    // given name comes first; otherwise the index plus one is written with two digits, so 25 reads
    // "26".
    const std::string row = kBase + "\\EDL-I/O\\Meter";
    s.SetValue(row, "01", "1");
    s.SetValue(row, "26", "26");
    s.SetValue(row, "Init", "3");
    s.SetValue(row, "CB0", "4");
    s.SetValue(kBase + "\\wM-Bus-I/O 1", "NEW_DEVICE02", "5");
    s.SetValue(kBase + "\\wM-Bus-I/O 1", "02", "6");
    s.SetValue(kBase + "\\Webserver", "01", "7");

    EXPECT_EQ(GetRegIntValue(22, nullptr, "Meter", 0), 1) << "no name, index 0: \"01\"";
    EXPECT_EQ(GetRegIntValue(22, "", "Meter", 25), 26) << "an empty name counts as none";
    EXPECT_EQ(GetRegIntValue(22, nullptr, "Meter", -3), 3) << "index -3: \"Init\"";
    EXPECT_EQ(GetRegIntValue(22, "CB0", "Meter", -3), 4) << "a given name wins";
    // The lower-case "meter" still names the row above, as the stores ignore case. The -1
    // therefore comes from the missing value and not from a missing key.
    EXPECT_EQ(GetRegIntValue(22, nullptr, "meter", 1), -1) << "\"02\" is missing";

    // The text goes in as the front part of the value name and comes back as the value. The name
    // has to be built before the helper clears the text, or "NEW_DEVICE" would be lost.
    std::string text = "NEW_DEVICE";
    EXPECT_EQ(GetRegIntValue(37, nullptr, nullptr, 1, 0, &text), 0) << "kind 37, index 1: text + \"02\"";
    EXPECT_EQ(text, "5");
    EXPECT_EQ(GetRegIntValue(37, nullptr, nullptr, 1), 6) << "without a text the name is \"02\"";
    // Kind 4 looks for "02" here, while its section holds just "01".
    EXPECT_EQ(GetRegIntValue(4, nullptr, nullptr, 1), -1) << "the kind 37 rule is for kind 37 only";

    // "FF" makes the difference visible: had the hex reader used "Init" for index -3, it would
    // return 0xFF instead of the marker for a missing value.
    s.SetValue(row, "Init", "FF");
    EXPECT_EQ(GetRegHexValue(22, nullptr, "Meter", -3), 0xFFFFFFFFu) << "the hex reader has no \"Init\" rule";
    EXPECT_EQ(GetRegHexValue(22, "Init", "Meter"), 0xFFu);
    EXPECT_EQ(GetRegHexValue(22, nullptr, "Meter", 0), 1u);
}

TEST_P(RegistryTest, ReadsNumbersAndTexts) {
    CSettingsStore& s = Settings();
    const std::string app = kBase + "\\Application";
    s.SetValue(app, "A", "12abc");
    s.SetValue(app, "E", "");
    s.SetValue(app, "H", "0000FF");
    s.SetValue(app, "Long", std::string(300, 'x'));

    // Without a text argument the result is the number itself. A missing value gives -1, or
    // 0xFFFFFFFF from the hex reader, while a value that exists but is empty gives 0.
    EXPECT_EQ(GetRegIntValue(-10, "A", nullptr), 12);
    EXPECT_EQ(GetRegIntValue(-10, "E", nullptr), 0);
    EXPECT_EQ(GetRegIntValue(-10, "missing", nullptr), -1);
    EXPECT_EQ(GetRegIntValue(35, "A", nullptr), -1) << "an unknown kind finds nothing";
    EXPECT_EQ(GetRegHexValue(-10, "H", nullptr), 0xFFu);
    EXPECT_EQ(GetRegHexValue(-10, "E", nullptr), 0u);
    EXPECT_EQ(GetRegHexValue(-10, "missing", nullptr), 0xFFFFFFFFu);

    std::string text = "old";
    // With a text argument the result is a status, 0 for found and -1 for missing, and nothing is
    // converted: "12abc" returns 0 here, not 12.
    EXPECT_EQ(GetRegIntValue(-10, "A", nullptr, 0, 0, &text), 0);
    EXPECT_EQ(text, "12abc");
    EXPECT_EQ(GetRegIntValue(-10, "Long", nullptr, 0, 0, &text), 0);
    EXPECT_EQ(text.size(), 259u) << "a text is cut to 259 characters";
    // A default placed in the text before the call does not survive a missing value, so a caller
    // has to set it after seeing -1.
    text = "old";
    EXPECT_EQ(GetRegIntValue(-10, "missing", nullptr, 0, 0, &text), -1);
    EXPECT_EQ(text, "") << "the text is cleared first";
    EXPECT_EQ(GetRegHexValue(-10, "H", nullptr, 0, 0, &text), 0u);
    EXPECT_EQ(text, "0000FF");
}

TEST_P(RegistryTest, ReadingCreatesTheKeyOfAWritableStore) {
    // The reader opens its key by creating it, so even a read that finds nothing leaves "Bus 1"
    // behind, and a later listing of the sub-keys shows it.
    EXPECT_EQ(GetRegIntValue(32, nullptr, "Bus 1"), -1);
    EXPECT_TRUE(Settings().KeyExists(kBase + "\\MODBUS-I/O\\Bus 1"));
    EXPECT_TRUE(m_presenter.Notes().empty()) << "a read never tells the user";
}

TEST_P(RegistryTest, WritesDecimalHexAndText) {
    const struct {
        int written;
        const char* text;
    } ints[] = {{0, "0"}, {-1, "-1"}, {2147483647, "2147483647"}};
    // The stored text is compared before the read-back, because for -1 the read-back alone would
    // also succeed if nothing had been stored.
    for (const auto& c : ints) {
        EXPECT_EQ(SetRegIntValue(-10, "I", nullptr, c.written), 1);
        EXPECT_EQ(Raw("Application", "I"), c.text);
        EXPECT_EQ(GetRegIntValue(-10, "I", nullptr), c.written);
    }
    const struct {
        dword written;
        const char* text;
    } hexes[] = {{0xA0A0FF, "A0A0FF"}, {0xFF, "0000FF"}, {0x12345678, "12345678"}, {0, "000000"}};
    // Hex values are stored in upper case with at least six digits: 0xFF becomes "0000FF", while
    // 0x12345678 keeps its eight.
    for (const auto& c : hexes) {
        EXPECT_EQ(SetRegHexValue(-13, "05", nullptr, c.written), 1);
        EXPECT_EQ(Raw("3D_Meter", "05"), c.text);
        EXPECT_EQ(GetRegHexValue(-13, "05", nullptr), c.written);
    }
    // With no name and no index the value is "01", the same rule as for reading.
    EXPECT_EQ(SetRegTextValue(22, nullptr, "1ESY1160123456", "Zähler \"Keller\""), 1);
    EXPECT_EQ(Raw("EDL-I/O\\1ESY1160123456", "01"), "Zähler \"Keller\"");
    EXPECT_EQ(SetRegIntValue(5, "SpeedUnit", nullptr, 2, 0), 1);
    EXPECT_EQ(Raw("Position 1", "SpeedUnit"), "2");
    EXPECT_TRUE(m_presenter.Notes().empty());
}

TEST_P(RegistryTest, PortKindsNeverStoreNegativeValues) {
    // Kind -202 turns a negative number down before storing it and reports 0 without a note,
    // whereas kind -10 accepts -1 as an ordinary value.
    EXPECT_EQ(SetRegIntValue(-202, "FTDI123", nullptr, -1), 0);
    EXPECT_FALSE(Raw("Application\\Ports", "FTDI123"));
    EXPECT_EQ(SetRegIntValue(-202, "FTDI123", nullptr, 13), 1);
    EXPECT_EQ(Raw("Application\\Ports", "FTDI123"), "13");
    EXPECT_TRUE(m_presenter.Notes().empty()) << "the refused negative value tells nobody";
}

TEST_P(RegistryTest, OutsideNamesCannotReachOtherKeys) {
    // A meter id and a serial text crafted to climb into the application section.
    EXPECT_EQ(SetRegIntValue(22, "UseCRC", "..\\..\\Application", 1), 1);
    EXPECT_FALSE(Raw("Application", "UseCRC"));
    // The reader escapes the name in the same way as the writer, so the raw id still finds its
    // value.
    EXPECT_EQ(GetRegIntValue(22, "UseCRC", "..\\..\\Application"), 1);
    // A single direct child proves that both backslashes became part of one name and did not open
    // further levels.
    EXPECT_EQ(Settings().EnumSubKeys(kBase + "\\EDL-I/O"), std::vector<std::string>{"..%5C..%5CApplication"});

    // Value names are escaped as well: the backslash becomes %5C and the newline %0A.
    EXPECT_EQ(SetRegIntValue(-202, "A\\B\nC", nullptr, 13), 1);
    EXPECT_EQ(Raw("Application\\Ports", "A%5CB%0AC"), "13");
    EXPECT_EQ(GetRegIntValue(-202, "A\\B\nC", nullptr), 13);
}

TEST_P(RegistryTest, UnknownKindWriteFailsAndTellsTheUser) {
    // Kind 35 has no path, so there is no key to write to. The helper returns 0 and, unlike the
    // refused port value, leaves one note.
    EXPECT_EQ(SetRegIntValue(35, "X", nullptr, 1), 0);
    ASSERT_EQ(m_presenter.Notes().size(), 1u);
}

TEST_P(RegistryTest, ThreadsShareTheHelpers) {
    constexpr int kThreads = 4;
    constexpr int kWrites = 50;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop goes on changing it. The counter
        // can be captured by reference since the threads are joined before it goes out of scope.
        threads.emplace_back([t, &failures] {
            const std::string row = "Row " + std::to_string(t);
            for (int i = 0; i < kWrites; ++i) {
                // Each thread has a row of its own, so the number read back must be the one it has
                // just written, even though the threads share one store and one parent key.
                if (SetRegIntValue(32, nullptr, row.c_str(), i) != 1 || GetRegIntValue(32, nullptr, row.c_str()) != i)
                    ++failures;
                // The result is ignored; the call just mixes reads of a common key into the
                // writes.
                GetRegIntValue(-10, "DAYS", nullptr);
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    // The threads race to create the parent key and their rows, and exactly one row per thread may
    // result.
    EXPECT_EQ(Settings().EnumSubKeys(kBase + "\\MODBUS-I/O").size(), static_cast<std::size_t>(kThreads));
    EXPECT_TRUE(m_presenter.Notes().empty());
}

INSTANTIATE_TEST_SUITE_P(Backends, RegistryTest, testing::Values(EBackend::Memory, EBackend::Sqlite), BackendName);

// The value is stored through a writable store first, since a read-only one could not take it. The
// SQLite file is then opened again read-only, while the memory backend starts a new, empty store,
// so "DAYS" exists on SQLite alone.
class ReadOnlyRegistryTest : public testing::TestWithParam<EBackend> {
protected:
    void SetUp() override {
        ResetGlobalState();
        gTVS.hRegRoot = HKEY_CURRENT_USER_ROOT;
        auto writable = MakeStore(GetParam(), m_dir);
        writable->SetValue(kBase + "\\Application", "DAYS", "3");
        if (GetParam() == EBackend::Sqlite) {
            // Closes the writing connection before the same file is opened read-only.
            writable.reset();
            SetSettingsStore(MakeStore(GetParam(), m_dir, true));
        } else {
            SetSettingsStore(CreateMemorySettingsStore(true));
        }
    }
    void TearDown() override {
        SetSettingsStore(nullptr);
        ResetGlobalState();
    }
    CTempDir m_dir;
    CRecordingPresenter m_presenter;
};

TEST_P(ReadOnlyRegistryTest, EachRefusedWriteIsReportedOnceWithoutADialog) {
    const std::string expected = Str(25228) + ":Error " + std::to_string(EACCES);
    // One write through each of the three setters, so that a setter which reports differently
    // shows up.
    const std::function<int()> writes[] = {
        [] { return SetRegIntValue(-10, "DAYS", nullptr, 5); },
        [] { return SetRegHexValue(-13, "01", nullptr, 0x606060); },
        [] { return SetRegTextValue(3, "SCA", nullptr, "+49"); },
    };
    for (std::size_t i = 0; i < std::size(writes); ++i) {
        SCOPED_TRACE(i);
        // Workers write settings too: the failure is handed over, never shown modally.
        int rc = -1;
        // rc starts at -1, so the 0 checked after the join must come from the setter.
        std::thread worker([&] { rc = writes[i](); });
        worker.join();
        EXPECT_EQ(rc, 0);
        const auto notes = m_presenter.Notes();
        // The notes add up over the loop, so write number i must have added exactly one. The check
        // is fatal because back() on an empty list is undefined.
        ASSERT_EQ(notes.size(), i + 1);
        EXPECT_EQ(notes.back().text, expected);
        EXPECT_EQ(notes.back().caption, "WriteAccess...");
        EXPECT_EQ(notes.back().timeoutMs, 3000);
    }
    EXPECT_EQ(m_presenter.ModalCount(), 0u);
    // The expected text is built from the same table entry, so a wrong or missing entry would
    // agree with itself above. This looks at the wording.
    EXPECT_NE(Str(25228).find("Fehlende Schreibrechte"), std::string::npos);
}

TEST_P(ReadOnlyRegistryTest, RefusedWriteLeavesATrace) {
    std::vector<std::string> traces;
    // The sink refers to the local list, so it has to be removed before the list goes out of
    // scope.
    SetDebugSink([&](const std::string& line) { traces.push_back(line); });
    EXPECT_EQ(SetRegIntValue(-10, "DAYS", nullptr, 5), 0);
    SetDebugSink(nullptr);
    ASSERT_EQ(traces.size(), 1u);
    // The line names the root, the key path and the error number, but not the value "DAYS".
    EXPECT_EQ(traces[0], "---NO_ACCESS HKCU " + kBase + "\\Application " + std::to_string(EACCES) + "\n");
}

TEST_P(ReadOnlyRegistryTest, ReadsNeitherCreateKeysNorTellTheUser) {
    // The read-only memory store holds no values, so the 3 can be expected from SQLite alone.
    if (GetParam() == EBackend::Sqlite) {
        EXPECT_EQ(GetRegIntValue(-10, "DAYS", nullptr), 3);
    }
    EXPECT_EQ(GetRegIntValue(32, nullptr, "Bus 1"), -1);
    // Reading from a writable store would have created this key. Here the creation is refused, and
    // the reader must keep that to itself.
    EXPECT_FALSE(Settings().KeyExists(kBase + "\\MODBUS-I/O"));
    EXPECT_TRUE(m_presenter.Notes().empty());
}

INSTANTIATE_TEST_SUITE_P(Backends, ReadOnlyRegistryTest, testing::Values(EBackend::Memory, EBackend::Sqlite),
                         BackendName);

} // namespace
