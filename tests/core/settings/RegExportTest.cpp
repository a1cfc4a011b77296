// The ".reg" export and import of the settings tree.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sys/stat.h>

#include "TestSupport.h"
#include "core/settings/RegExport.h"
#include "core/settings/Registry.h"
#include "core/settings/SettingsStore.h"

namespace {

// Every key below path with its values, one line each, for comparing two trees.
void Dump(const CSettingsStore& s, const std::string& path, std::string& out) {
    // The key gets its own line even without values, so an empty key that was lost or left over
    // shows up in a comparison.
    out += "[" + path + "]\n";
    // The closing bar makes an empty text or blanks at its end visible.
    for (const auto& [name, text] : s.EnumValues(path))
        out += "  " + name + "=" + text + "|\n";
    // The root has the empty path, so its children are named without a leading backslash. The
    // recursion goes depth first in the order the store lists its keys; two dumps compare equal
    // only if both stores list them alike.
    for (const std::string& sub : s.EnumSubKeys(path))
        Dump(s, path.empty() ? sub : path + "\\" + sub, out);
}

// Starts at the root, so stray keys anywhere in the store are seen, not only those below the
// tested path.
std::string Dump(const CSettingsStore& s) {
    std::string out;
    Dump(s, "", out);
    return out;
}

class RegExportTest : public testing::TestWithParam<EBackend> {
protected:
    // Two folders, so that a source and a target store that keep files do not share them.
    CTempDir m_dir;
    CTempDir m_dir2;
};

TEST_P(RegExportTest, ExportRoundTripsThroughImport) {
    auto source = MakeStore(GetParam(), m_dir);
    const std::string base = "Software\\Brivantel\\TarvelinNet\\1.00";
    source->SetValue(base + "\\Application", "DAYS", "5");
    source->SetValue(base + "\\Application", "", "default value");
    // Quotes, backslashes and a backslash right at the end: without escaping, that last one would
    // swallow the closing quote of the line.
    source->SetValue(base + "\\Application", "Path", "C:\\Daten\\\"Tarvelin\"\\");
    source->SetValue(base + "\\Application", "Multi", "Zeile 1\r\nZeile 2\tTab");
    source->SetValue(base + "\\Application", "Empty", "");
    // The length is given because a string built from the literal alone would end at the zero
    // byte.
    source->SetValue(base + "\\Application", "Nul", std::string("a\0b", 3));
    source->SetValue(base + "\\Application", "Name \"with\" \\ and =", "x");
    // A backslash separates keys, so a device name containing one has to be escaped first to stay
    // a single key. The next name puts a closing bracket inside the section line, where it must
    // not end the key.
    source->SetValue(base + "\\EDL-I/O\\" + EscapeRegName("meter\\1\n"), "01", "Zähler ä ö ü €");
    source->SetValue(base + "\\EDL-I/O\\[odd] key", "Init", "1");
    // Has no value, so only its section line can carry it across.
    source->CreateKey(base + "\\Empty Key");
    source->SetValue("Software\\Other", "v", "1");

    const auto text = ExportRegText(*source, "Software\\Brivantel");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->find("Other"), std::string::npos) << "only the chosen tree is written";

    auto target = MakeStore(GetParam(), m_dir2);
    std::string error;
    // Nine values were set below the exported key. The key without values is not counted, and
    // Software\Other was not exported.
    EXPECT_EQ(ImportRegText(*target, *text, &error), 9) << error;
    // The export left this key out, so it is taken from the source as well before the two trees
    // are compared.
    source->DeleteValue("Software\\Other", "v");
    source->DeleteKey("Software\\Other");
    EXPECT_EQ(Dump(*target), Dump(*source));
}

TEST_P(RegExportTest, FileIsPrivateAndReadsBack) {
    auto source = MakeStore(GetParam(), m_dir);
    source->SetValue("Software\\Brivantel\\TarvelinNet\\1.00\\Application", "SP", "8638");
    const std::string file = m_dir.File("20261214_101500_Tarvelin.reg");
    // The root name is only text in the file: the import below finds the value under the same path
    // without it.
    ASSERT_EQ(ExportRegFile(*source, file, "Software\\Brivantel", "HKEY_LOCAL_MACHINE"), 1);
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the settings hold secrets";
    // stat has to fail here, which means that the file does not exist.
    EXPECT_NE(stat((file + ".tmp").c_str(), &st), 0) << "no temporary file stays";

    auto target = CreateMemorySettingsStore();
    // Counts the imported values, here the single one.
    EXPECT_EQ(ImportRegFile(*target, file), 1);
    EXPECT_EQ(target->GetValue("Software\\Brivantel\\TarvelinNet\\1.00\\Application", "SP"), "8638");
    // A failed export returns 0, but a failed import returns -1, because 0 would be a valid number
    // of imported values.
    EXPECT_EQ(ExportRegFile(*source, m_dir.File("no-such-folder/x.reg"), "Software"), 0);
    EXPECT_EQ(ImportRegFile(*target, m_dir.File("missing.reg")), -1);
}

// A store that refuses one value name, as a full disk or a damaged file refuses a write part-way
// through an import. Everything else goes to the store it wraps.
class CRefusingStore final : public CSettingsStore {
public:
    // Keeps only a reference, so the wrapped store has to outlive this object.
    CRefusingStore(CSettingsStore& inner, std::string refused) : m_inner(inner), m_refused(std::move(refused)) {}
    bool IsReadOnly() const override { return m_inner.IsReadOnly(); }
    bool CreateKey(std::string_view path) override { return m_inner.CreateKey(path); }
    bool KeyExists(std::string_view path) const override { return m_inner.KeyExists(path); }
    std::optional<std::string> GetValue(std::string_view path, std::string_view name) const override {
        return m_inner.GetValue(path, name);
    }
    bool SetValue(std::string_view path, std::string_view name, std::string_view text) override {
        // The name is compared first, so a refused value never reaches the wrapped store.
        return name != m_refused && m_inner.SetValue(path, name, text);
    }
    bool DeleteValue(std::string_view path, std::string_view name) override { return m_inner.DeleteValue(path, name); }
    bool DeleteKey(std::string_view path) override { return m_inner.DeleteKey(path); }
    std::vector<std::string> EnumSubKeys(std::string_view path) const override { return m_inner.EnumSubKeys(path); }
    std::vector<std::pair<std::string, std::string>> EnumValues(std::string_view path) const override {
        return m_inner.EnumValues(path);
    }
    // Passed on so that the wrapped store runs the body and can undo its writes. The import writes
    // through this object inside the body, so the refusal is met part-way through the group.
    bool WriteAll(const std::function<bool()>& body) override { return m_inner.WriteAll(body); }

private:
    CSettingsStore& m_inner;
    std::string m_refused;
};

TEST_P(RegExportTest, ImportRefusedPartWayLeavesTheSettingsAsTheyWere) {
    auto store = MakeStore(GetParam(), m_dir);
    const std::string app = "Software\\Brivantel\\TarvelinNet\\1.00\\Application";
    ASSERT_TRUE(store->SetValue(app, "DAYS", "5"));
    const std::string before = Dump(*store);
    // This read comes before the import on purpose: a store that remembers what it read now holds
    // the value, and the last check would notice if the failed import had left it wrong.
    EXPECT_EQ(store->GetValue(app, "DAYS"), "5");

    CRefusingStore refusing(*store, "Refused");
    std::string error;
    // By the time "Refused" fails, an existing value has been overwritten and a new key with a
    // value has been written. The test thus covers undoing a change as well as undoing an
    // addition.
    EXPECT_EQ(ImportRegText(refusing,
                            "REGEDIT4\r\n"
                            "[HKEY_CURRENT_USER\\Software\\Brivantel\\TarvelinNet\\1.00\\Application]\r\n"
                            "\"DAYS\"=\"3\"\r\n"
                            "[HKEY_CURRENT_USER\\Software\\Brivantel\\TarvelinNet\\1.00\\Webserver]\r\n"
                            "\"Port\"=\"8080\"\r\n"
                            "\"Refused\"=\"1\"\r\n"
                            "\"After\"=\"2\"\r\n",
                            &error),
              -1);
    // The message names the value that could not be written.
    EXPECT_NE(error.find("Refused"), std::string::npos) << error;
    EXPECT_EQ(Dump(*store), before) << "no key and no value of the import stays";
    EXPECT_EQ(store->GetValue(app, "DAYS"), "5") << "a read after the failed import gives the old value";
}

// Runs each parameterised test above once per backend, so both have to keep the same promises;
// BackendName supplies the readable part of the test name.
INSTANTIATE_TEST_SUITE_P(Backends, RegExportTest, testing::Values(EBackend::Memory, EBackend::Sqlite), BackendName);

TEST(RegExport, WritesRegedit4Text) {
    auto s = CreateMemorySettingsStore();
    s->SetValue("Software\\B\\App", "A", "1");
    s->SetValue("Software\\B\\App", "", "d");
    s->SetValue("Software\\B\\App\\Sub", "Text", "C:\\x \"q\"");
    s->SetValue("Software\\B\\App\\Sub", "Line", "a\nb");
    // The path is given in lower case, but the output shows the stored spelling. Values come
    // sorted by name, not in the order they were set: the unnamed one first, written as @, and
    // Line before Text. A line break does not fit into a quoted text, so "a\nb" becomes its bytes
    // 61,0a,62 with a closing 00.
    EXPECT_EQ(*ExportRegText(*s, "software\\b\\app", "HKEY_CURRENT_USER"),
              "REGEDIT4\r\n"
              "\r\n"
              "[HKEY_CURRENT_USER\\Software\\B\\App]\r\n"
              "@=\"d\"\r\n"
              "\"A\"=\"1\"\r\n"
              "\r\n"
              "[HKEY_CURRENT_USER\\Software\\B\\App\\Sub]\r\n"
              "\"Line\"=hex(1):61,0a,62,00\r\n"
              "\"Text\"=\"C:\\\\x \\\"q\\\"\"\r\n"
              "\r\n");
    // A missing key gives no text at all, which differs from the export of an empty key. Code that
    // dereferences the result must be sure that the key exists.
    EXPECT_FALSE(ExportRegText(*s, "Software\\Missing"));
    EXPECT_STREQ(RegRootName(HKEY_LOCAL_MACHINE_ROOT), "HKEY_LOCAL_MACHINE");
    EXPECT_STREQ(RegRootName(HKEY_CURRENT_USER_ROOT), "HKEY_CURRENT_USER");
}

// The file as the registry editor writes it: UTF-16LE with a byte order mark.
std::string Utf16LeFile(std::u16string_view text) {
    std::string bytes = "\xFF\xFE";
    for (const char16_t c : text) {
        // Low byte first: the euro sign U+20AC is written as AC 20. The loop works on code units,
        // so a character beyond U+FFFF passes as its two surrogates.
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    return bytes;
}

TEST(RegImport, ReadsWindowsWrittenFiles) {
    const std::string app = "Software\\Brivantel\\TarvelinNet\\1.00\\Application";
    const std::string utf16 =
        Utf16LeFile(u"Windows Registry Editor Version 5.00\r\n"
                    u"\r\n"
                    u"[HKEY_CURRENT_USER\\Software\\Brivantel\\TarvelinNet\\1.00\\Application]\r\n"
                    u"\"DAYS\"=\"3\"\r\n"
                    u"\"Ort\"=\"K\u00f6ln \u20ac \\\"B\\\"\"\r\n"
                    u"\"Count\"=dword:0000001e\r\n"
                    u"\"Big\"=hex(b):00,10,a5,d4,e8,00,00,00\r\n"
                    u"\"Folder\"=hex(2):25,00,54,00,45,00,4d,00,50,00,25,00,5c,00,c4,00,3d,d8,00,\\\r\n"
                    u"  de,00,00\r\n"
                    u"\"Small\"=hex(4):01,01,00,00\r\n"
                    u"\r\n");
    auto s = CreateMemorySettingsStore();
    std::string error;
    // Six values; the text continued on a second line counts once.
    ASSERT_EQ(ImportRegText(*s, utf16, &error), 6) << error;
    // Numbers become decimal text: dword 1e is 30, hex(4) 01,01,00,00 is 257, and hex(b) read from
    // the low byte is 0xE8D4A51000 = 1000000000000. In Folder, c4,00 is U+00C4, and 3d,d8 with
    // 00,de form the surrogate pair of U+1F600. The line break falls inside that pair, between 00
    // and de, so lines must be joined before the bytes are decoded.
    const std::pair<const char*, std::string> values[] = {
        {"DAYS", "3"},
        {"Ort", "K\u00f6ln \u20ac \"B\""},
        {"Count", "30"},
        {"Big", "1000000000000"},
        {"Folder", "%TEMP%\\\u00c4\U0001F600"},
        {"Small", "257"},
    };
    for (const auto& [name, text] : values)
        EXPECT_EQ(s->GetValue(app, name), text) << name;

    // The same editor's header on UTF-8 text: hex texts are its bytes.
    const std::string text = "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n"
                             "; exported\r\n"
                             "\r\n"
                             "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brivantel\\TarvelinNet\\1.00\\Application]\r\n"
                             "\"DAYS\" = \"3\"\r\n"
                             "\"Long\"=hex(1):41,42,\\\r\n"
                             "  43,00\r\n"
                             "[HKCU\\Software\\Brivantel\\TarvelinNet\\1.00\\Webserver]\n"
                             "\"ReloadSeconds\"=\"45\"\n";
    // A fresh store, so that values from the first import cannot satisfy the checks below.
    s = CreateMemorySettingsStore();
    // The three values also cover a byte order mark, a comment line, blanks around the equals
    // sign, the short root name HKCU and lines that end without a carriage return.
    ASSERT_EQ(ImportRegText(*s, text, &error), 3) << error;
    // Written as SOFTWARE and DAYS but read as Software and days: keys and value names ignore
    // case.
    EXPECT_EQ(s->GetValue("Software\\Brivantel\\TarvelinNet\\1.00\\Application", "days"), "3");
    // 41,42,43,00 is read byte by byte here. The header is the same as in the UTF-16 file, so the
    // encoding of the file, not its header, decides how hex texts are decoded.
    EXPECT_EQ(s->GetValue("Software\\Brivantel\\TarvelinNet\\1.00\\Application", "Long"), "ABC");
    EXPECT_EQ(s->GetValue("Software\\Brivantel\\TarvelinNet\\1.00\\Webserver", "ReloadSeconds"), "45");
}

TEST(RegImport, MalformedTextWritesNothing) {
    // Unsupported forms count as errors too, among them deletions of keys and values and the types
    // hex(7) and plain hex. A dword needs all eight digits and hex(b) all eight bytes. The row
    // whose fourth line is bad has a good value before it, so the whole text must be checked
    // before the first write.
    const struct {
        const char* text;
        const char* line; // start of the error message
    } cases[] = {
        {"", "line 1"},
        {"[HKEY_CURRENT_USER\\A]\r\n", "line 1"},
        {"REGEDIT4\r\n\"v\"=\"1\"\r\n", "line 2"},
        {"REGEDIT4\r\n[HKEY_CURRENT_USER\\A\r\n", "line 2"},
        {"REGEDIT4\r\n[Software\\A]\r\n", "line 2"},
        {"REGEDIT4\r\n[-HKEY_CURRENT_USER\\A]\r\n", "line 2"},
        {"REGEDIT4\r\n[HKEY_CURRENT_USER\\A]\r\n\"v\"=\"1\"\r\n\"w\"=hex(7):41,00,00,00,00,00\r\n", "line 4"},
        {"REGEDIT4\r\n[HKEY_CURRENT_USER\\A]\r\n\"v\"=hex:01,02\r\n", "line 3"},
        {"REGEDIT4\r\n[HKEY_CURRENT_USER\\A]\r\n\"v\"=dword:1\r\n", "line 3"},
        {"REGEDIT4\r\n[HKEY_CURRENT_USER\\A]\r\n\"v\"=dword:0000000x\r\n", "line 3"},
        {"REGEDIT4\r\n[HKEY_CURRENT_USER\\A]\r\n\"v\"=hex(b):01,00\r\n", "line 3"},
        {"\xFF\xFER\0E\0G\0", "line 1"}, // UTF-16 cut in the middle of a character
        {"REGEDIT4\r\n[HKEY_CURRENT_USER\\A]\r\n\"v\"=-\r\n", "line 3"},
        {"REGEDIT4\r\n[HKEY_CURRENT_USER\\A]\r\n\"v=\"1\"\r\n", "line 3"},
        {"REGEDIT4\r\n[HKEY_CURRENT_USER\\A]\r\n\"v\"=\"1\r\n", "line 3"},
        {"REGEDIT4\r\n[HKEY_CURRENT_USER\\A]\r\n\"v\"=\"1\" x\r\n", "line 3"},
        {"REGEDIT4\r\n[HKEY_CURRENT_USER\\A]\r\n\"v\"\"1\"\r\n", "line 3"},
        {"REGEDIT4\r\n[HKEY_CURRENT_USER\\A]\r\n\"v\"=hex(1):4g,00\r\n", "line 3"},
        {"REGEDIT4\r\n[HKEY_CURRENT_USER\\A]\r\n\"v\"=hex(1):41,\\\r\n", "line 3"},
        {"REGEDIT4\r\n[HKEY_CURRENT_USER\\A]\r\nv=\"1\"\r\n", "line 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto s = CreateMemorySettingsStore();
        std::string error;
        // Passed as a C string, so the text ends at its first zero byte. The UTF-16 row thus
        // arrives as the byte order mark and a single R, half a code unit.
        EXPECT_EQ(ImportRegText(*s, c.text, &error), -1);
        // Position 0 makes this a test of the beginning: the message has to open with the line
        // number.
        EXPECT_EQ(error.rfind(c.line, 0), 0u) << error;
        // Looks for keys rather than values, so a key created before the error was found would
        // fail the test as well.
        EXPECT_TRUE(s->EnumSubKeys("").empty()) << "nothing was written";
    }
}

TEST(RegImport, ReadOnlyStoreFails) {
    // The argument makes the store read-only.
    auto s = CreateMemorySettingsStore(true);
    std::string error;
    // The text itself is well formed, so the failure can only come from the store, and it too must
    // leave a message.
    EXPECT_EQ(ImportRegText(*s, "REGEDIT4\r\n[HKEY_CURRENT_USER\\A]\r\n\"v\"=\"1\"\r\n", &error), -1);
    EXPECT_FALSE(error.empty());
}

} // namespace
