// The ".reg" export and import of the settings tree.

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

#include "TestSupport.h"
#include "core/settings/RegExport.h"
#include "core/settings/Registry.h"
#include "core/settings/SettingsStore.h"

namespace {

// Every key below path with its values, one line each, for comparing two trees.
void Dump(const CSettingsStore& s, const std::string& path, std::string& out) {
    out += "[" + path + "]\n";
    for (const auto& [name, text] : s.EnumValues(path))
        out += "  " + name + "=" + text + "|\n";
    for (const std::string& sub : s.EnumSubKeys(path))
        Dump(s, path.empty() ? sub : path + "\\" + sub, out);
}

std::string Dump(const CSettingsStore& s) {
    std::string out;
    Dump(s, "", out);
    return out;
}

class RegExportTest : public testing::TestWithParam<EBackend> {
protected:
    CTempDir m_dir;
    CTempDir m_dir2;
};

TEST_P(RegExportTest, ExportRoundTripsThroughImport) {
    auto source = MakeStore(GetParam(), m_dir);
    const std::string base = "Software\\Brivantel\\TarvelinNet\\1.00";
    source->SetValue(base + "\\Application", "DAYS", "5");
    source->SetValue(base + "\\Application", "", "default value");
    source->SetValue(base + "\\Application", "Path", "C:\\Daten\\\"Tarvelin\"\\");
    source->SetValue(base + "\\Application", "Multi", "Zeile 1\r\nZeile 2\tTab");
    source->SetValue(base + "\\Application", "Empty", "");
    source->SetValue(base + "\\Application", "Nul", std::string("a\0b", 3));
    source->SetValue(base + "\\Application", "Name \"with\" \\ and =", "x");
    source->SetValue(base + "\\EDL-I/O\\" + EscapeRegName("meter\\1\n"), "01", "Zähler ä ö ü €");
    source->SetValue(base + "\\EDL-I/O\\[odd] key", "Init", "1");
    source->CreateKey(base + "\\Empty Key");
    source->SetValue("Software\\Other", "v", "1");

    const auto text = ExportRegText(*source, "Software\\Brivantel");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->find("Other"), std::string::npos) << "only the chosen tree is written";

    auto target = MakeStore(GetParam(), m_dir2);
    std::string error;
    EXPECT_EQ(ImportRegText(*target, *text, &error), 9) << error;
    source->DeleteValue("Software\\Other", "v");
    source->DeleteKey("Software\\Other");
    EXPECT_EQ(Dump(*target), Dump(*source));
}

TEST_P(RegExportTest, FileIsPrivateAndReadsBack) {
    auto source = MakeStore(GetParam(), m_dir);
    source->SetValue("Software\\Brivantel\\TarvelinNet\\1.00\\Application", "SP", "8638");
    const std::string file = m_dir.File("20261214_101500_Tarvelin.reg");
    ASSERT_EQ(ExportRegFile(*source, file, "Software\\Brivantel", "HKEY_LOCAL_MACHINE"), 1);
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the settings hold secrets";
    EXPECT_NE(stat((file + ".tmp").c_str(), &st), 0) << "no temporary file stays";

    auto target = CreateMemorySettingsStore();
    EXPECT_EQ(ImportRegFile(*target, file), 1);
    EXPECT_EQ(target->GetValue("Software\\Brivantel\\TarvelinNet\\1.00\\Application", "SP"), "8638");
    EXPECT_EQ(ExportRegFile(*source, m_dir.File("no-such-folder/x.reg"), "Software"), 0);
    EXPECT_EQ(ImportRegFile(*target, m_dir.File("missing.reg")), -1);
}

INSTANTIATE_TEST_SUITE_P(Backends, RegExportTest, testing::Values(EBackend::Memory, EBackend::Sqlite), BackendName);

TEST(RegExport, WritesRegedit4Text) {
    auto s = CreateMemorySettingsStore();
    s->SetValue("Software\\B\\App", "A", "1");
    s->SetValue("Software\\B\\App", "", "d");
    s->SetValue("Software\\B\\App\\Sub", "Text", "C:\\x \"q\"");
    s->SetValue("Software\\B\\App\\Sub", "Line", "a\nb");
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
    EXPECT_FALSE(ExportRegText(*s, "Software\\Missing"));
    EXPECT_STREQ(RegRootName(HKEY_LOCAL_MACHINE_ROOT), "HKEY_LOCAL_MACHINE");
    EXPECT_STREQ(RegRootName(HKEY_CURRENT_USER_ROOT), "HKEY_CURRENT_USER");
}

TEST(RegImport, ReadsWindowsWrittenFiles) {
    const std::string text = "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n"
                             "; exported\r\n"
                             "\r\n"
                             "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brivantel\\TarvelinNet\\1.00\\Application]\r\n"
                             "\"DAYS\" = \"3\"\r\n"
                             "\"Long\"=hex(1):41,42,\\\r\n"
                             "  43,00\r\n"
                             "[HKCU\\Software\\Brivantel\\TarvelinNet\\1.00\\Webserver]\n"
                             "\"ReloadSeconds\"=\"45\"\n";
    auto s = CreateMemorySettingsStore();
    std::string error;
    ASSERT_EQ(ImportRegText(*s, text, &error), 3) << error;
    EXPECT_EQ(s->GetValue("Software\\Brivantel\\TarvelinNet\\1.00\\Application", "days"), "3");
    EXPECT_EQ(s->GetValue("Software\\Brivantel\\TarvelinNet\\1.00\\Application", "Long"), "ABC");
    EXPECT_EQ(s->GetValue("Software\\Brivantel\\TarvelinNet\\1.00\\Webserver", "ReloadSeconds"), "45");
}

TEST(RegImport, MalformedTextWritesNothing) {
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
        {"REGEDIT4\r\n[HKEY_CURRENT_USER\\A]\r\n\"v\"=\"1\"\r\n\"w\"=dword:00000001\r\n", "line 4"},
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
        EXPECT_EQ(ImportRegText(*s, c.text, &error), -1);
        EXPECT_EQ(error.rfind(c.line, 0), 0u) << error;
        EXPECT_TRUE(s->EnumSubKeys("").empty()) << "nothing was written";
    }
}

TEST(RegImport, ReadOnlyStoreFails) {
    auto s = CreateMemorySettingsStore(true);
    std::string error;
    EXPECT_EQ(ImportRegText(*s, "REGEDIT4\r\n[HKEY_CURRENT_USER\\A]\r\n\"v\"=\"1\"\r\n", &error), -1);
    EXPECT_FALSE(error.empty());
}

} // namespace
