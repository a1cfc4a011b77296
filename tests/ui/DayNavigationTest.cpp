// The rules of the day selector, the day steps and dropped items over a temporary Data tree.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../sim/TestSupport.h"
#include "ui/DayNavigation.h"

namespace fs = std::filesystem;

namespace {

std::string Weekday(int, int, int) {
    return "Mo";
}

class DayNavigationTest : public ::testing::Test {
protected:
    std::string Root() const { return m_dir.Path() + "/"; }
    std::string Data() const { return Root() + "Data"; }
    void Folder(const std::string& rel) { fs::create_directories(Root() + rel); }
    void File(const std::string& rel) {
        fs::create_directories(fs::path(Root() + rel).parent_path());
        std::ofstream(Root() + rel) << "x";
    }
    tlntest::CTempDir m_dir{"tln-days"};
};

TEST_F(DayNavigationTest, SelectorListsDaysYearsAndTheTwoCommands) {
    // Today's folder is left out; only days the grid can show are listed (no 30th of February,
    // no month or day 00, no day before 2006 or after 2036), only years a choice opens
    // (2006..2099), and no names of other lengths.
    for (const char* f : {"Data/20240310", "Data/20240309", "Data/20230230", "Data/20240001", "Data/20240229",
                          "Data/20230229", "Data/20050726", "Data/20370101", "Data/2024031", "Data/2005", "Data/2003",
                          "Data/2100", "Data/2024", "Data/2006", "Data/abcdefgh"})
        Folder(f);
    const auto entries = DayComboEntries(ListDayFolders(Data()), ListYearFolders(Data()), "20240310", Weekday);
    EXPECT_EQ(entries, (std::vector<std::string>{"Heute", "Mo, 09.03.2024", "Mo, 29.02.2024", "2024", "2006",
                                                 "Tag öffnen...", "Speicher-Zeitraum..."}));
    // Every day entry listed is one the grid takes.
    for (const std::string& e : entries) {
        if (e.size() > 4 && e[2] == ',') {
            EXPECT_TRUE(ParseDayEntry(e, Root(), "", false).has_value()) << e;
        }
    }
    // The steps go over an impossible day as over any other folder that is no day.
    const auto siblings = ListDayFolders(Data());
    EXPECT_EQ(StepToPreviousDay(Data() + "/20240309", siblings).strFolder, Data() + "/20240229");
    EXPECT_EQ(StepToNextDay(Data() + "/20240229", siblings, "20240310").strFolder, Data() + "/20240309");

    // Only today's folder: "Heute", the years and the two commands.
    tlntest::CTempDir other("tln-days");
    fs::create_directories(other.Path() + "/Data/20240310");
    fs::create_directories(other.Path() + "/Data/2024");
    const std::string data = other.Path() + "/Data";
    EXPECT_EQ(DayComboEntries(ListDayFolders(data), ListYearFolders(data), "20240310", Weekday),
              (std::vector<std::string>{"Heute", "2024", "Tag öffnen...", "Speicher-Zeitraum..."}));
}

TEST_F(DayNavigationTest, ChosenEntries) {
    const std::string root = Root();
    const struct {
        const char* text;
        bool sibling;
        const char* folder; // nullptr: ignored
        bool year;
    } cases[] = {
        {"Mo, 09.03.2024", false, "Data/20240309", false},
        {"Mo, 09.03.2024", true, "/elsewhere/20240309", false}, // next to the shown day
        {"2024", false, "Data/2024", true},
        {"2005", false, nullptr, false},           // before the years the grid shows
        {"Mo, 09.03.2037", false, nullptr, false}, // year beyond 2036
        {"Mo, 09.13.2024", false, nullptr, false}, // month 13
        {"Mo, 00.03.2024", false, nullptr, false}, // day 0
        {"09.03.2024", false, nullptr, false},     // too short for a day entry
        {"Mo, 09.03.1999", false, nullptr, false}, // not a year of this century
        {"Tag", false, nullptr, false},
    };
    for (const auto& c : cases) {
        const auto choice = ParseDayEntry(c.text, root, "/elsewhere/20240301", c.sibling);
        ASSERT_EQ(choice.has_value(), c.folder != nullptr) << c.text;
        if (!choice)
            continue;
        const std::string expected = c.folder[0] == '/' ? std::string(c.folder) : root + c.folder;
        EXPECT_EQ(choice->strFolder, expected) << c.text;
        EXPECT_EQ(choice->bYear, c.year) << c.text;
    }
    // A day shown from outside the data root lists the days of its own parent.
    EXPECT_EQ(DaySiblingsFolder("/elsewhere/20240301", true, root), "/elsewhere");
    EXPECT_EQ(DaySiblingsFolder("/elsewhere/20240301", false, root), root + "Data");
    EXPECT_EQ(DaySiblingsFolder("", true, root), root + "Data");
}

TEST_F(DayNavigationTest, PickedFolders) {
    EXPECT_EQ(PickedFolderNumber("/d/Data/2010", 1), 2010);
    EXPECT_EQ(PickedFolderNumber("/d/Data/2005", 1), std::nullopt);
    EXPECT_EQ(PickedFolderNumber("/d/Data/20240309/", 2), 20240309);
    EXPECT_EQ(PickedFolderNumber("/d/Data/20041231", 2), std::nullopt);
    EXPECT_EQ(PickedFolderNumber("/d/Data/2024030x", 2), std::nullopt);
    EXPECT_EQ(PickedFolderNumber("/d/../Data/20240309", 2), std::nullopt);
}

TEST_F(DayNavigationTest, StepsFromTheShownDay) {
    const std::vector<std::string> siblings{"20240310", "20240309", "20240307", "20240301"}; // newest first
    const std::string base = "/r/Data/";
    const struct {
        const char* name;
        bool next;
        const char* today;
        const char* shown;
        SDayStep::EKind kind;
        const char* folder;
        int prev, nextFlag;
    } cases[] = {
        // F4 on the newest day before today shows the live list.
        {"next to today", true, "20240310", "20240309", SDayStep::kToday, "", -1, -1},
        {"next newer", true, "20240310", "20240307", SDayStep::kFolder, "20240309", 1, 1},
        {"next newest without today", true, "20240311", "20240309", SDayStep::kFolder, "20240310", 1, 0},
        {"next at the end", true, "20240311", "20240310", SDayStep::kNone, "", -1, 0},
        {"next of a vanished day does nothing", true, "20240311", "20240308", SDayStep::kNone, "", -1, 0},
        {"previous older", false, "", "20240309", SDayStep::kFolder, "20240307", 1, 1},
        {"previous to the oldest", false, "", "20240307", SDayStep::kFolder, "20240301", 0, 1},
        {"previous at the end", false, "", "20240301", SDayStep::kNone, "", 0, -1},
        // A vanished day: the previous-day walk shows the second-newest folder.
        {"previous of a vanished day", false, "", "20240308", SDayStep::kFolder, "20240309", 1, 1},
    };
    for (const auto& c : cases) {
        const SDayStep s =
            c.next ? StepToNextDay(base + c.shown, siblings, c.today) : StepToPreviousDay(base + c.shown, siblings);
        EXPECT_EQ(s.eKind, c.kind) << c.name;
        if (c.kind == SDayStep::kFolder) {
            EXPECT_EQ(s.strFolder, base + c.folder) << c.name;
        }
        EXPECT_EQ(s.nPrevAvailable, c.prev) << c.name;
        EXPECT_EQ(s.nNextAvailable, c.nextFlag) << c.name;
    }
}

TEST_F(DayNavigationTest, SteppingThroughTheSelector) {
    // Heute, three days, one year, the two commands.
    const std::vector<std::string> oneYear{"Heute", "Mo, 09.03.2024", "So, 08.03.2024",      "Sa, 07.03.2024",
                                           "2024",  "Tag öffnen...",  "Speicher-Zeitraum..."};
    // F3 (without SHIFT) is enabled while the entry after the selected one lies before the last
    // year entry: with one year it stops at the oldest day.
    std::vector<bool> enabled;
    for (int i = 0; i < 5; ++i)
        enabled.push_back(PreviousDayAvailable(false, 0, i, static_cast<int>(oneYear.size())));
    EXPECT_EQ(enabled, (std::vector<bool>{true, true, true, false, false}));
    // With two years it goes on into the years but never reaches the oldest.
    EXPECT_TRUE(PreviousDayAvailable(false, 0, 3, 8));
    EXPECT_FALSE(PreviousDayAvailable(false, 0, 4, 8));
    // A shown stored day answers with its own flags.
    EXPECT_TRUE(PreviousDayAvailable(true, 1, 99, 0));
    EXPECT_FALSE(NextDayAvailable(true, 0, 3));
    EXPECT_TRUE(NextDayAvailable(false, 0, 1));
    EXPECT_FALSE(NextDayAvailable(false, 1, 0));

    // SHIFT+F3 with the live list: the next entry only when it is a day entry.
    EXPECT_EQ(SelectorIndexForPreviousDay(0, oneYear), 1);
    EXPECT_EQ(SelectorIndexForPreviousDay(1, oneYear), 2);
    EXPECT_EQ(SelectorIndexForPreviousDay(2, oneYear), -1); // not below count - 5
    const std::vector<std::string> noDays{"Heute", "2024", "2023", "Tag öffnen...", "Speicher-Zeitraum..."};
    EXPECT_EQ(SelectorIndexForPreviousDay(0, noDays), -1);
    EXPECT_EQ(SelectorIndexForNextDay(0), -1);
    EXPECT_EQ(SelectorIndexForNextDay(2), 1);
}

TEST_F(DayNavigationTest, DroppedItems) {
    Folder("Data/2024");
    Folder("Data/20240309/A1B2C3D4E5F601"); // an adapter folder
    File("Data/2024/4F00000012345628_00.TLN");
    File("Data/20240309/4F00000012345628_00.TLN");
    File("Data/20240309/A1B2C3D4E5F601/10000801B3A3C028_00.TLN");
    File("Data/20240309/notes.txt");
    File("Data/20240309/old.DAT");
    File("Data/20240310.dat"); // a protocol file named by its day
    File("Data/20041230.dat");
    Folder("Data/20041231");
    Folder("Data/abcd");
    File("Tarvelin.desktop");
    {
        std::ofstream(Root() + "Day.desktop")
            << "[Desktop Entry]\nType=Link\nURL=file://" << Root() << "Data/20240309\n";
    }
    fs::create_directory_symlink(Root() + "Data/20240309", Root() + "link-to-day");
    fs::create_symlink(Root() + "Data/2024/4F00000012345628_00.TLN", Root() + "link-to-year-file.TLN");
    const struct {
        const char* item;
        const char* folder; // nullptr: skipped
        bool year;
    } cases[] = {
        {"Data/2024/4F00000012345628_00.TLN", "Data/2024", true},
        {"Data/2024", "Data/2024", true},
        {"Data/20240309", "Data/20240309", false},
        {"Data/20240309/", "Data/20240309", false},
        {"Data/20240309/4F00000012345628_00.TLN", "Data/20240309", false},
        {"Data/20240309/A1B2C3D4E5F601/10000801B3A3C028_00.TLN", "Data/20240309", false},
        {"Data/20240309/old.DAT", "Data/20240309", false},
        {"Data/20240310.dat", "Data/20240310.dat", false},
        {"Data/20041230.dat", nullptr, false},
        {"Data/20240311.dat", nullptr, false}, // not there
        {"Data/20240309/notes.txt", "Data/20240309", false},
        {"Day.desktop", "Data/20240309", false},
        {"link-to-day", "Data/20240309", false},
        {"link-to-year-file.TLN", "Data/2024", true},
        {"Data/20041231", nullptr, false},
        {"Data/abcd", nullptr, false},
        {"Data/20240309/../2024", nullptr, false},
        {"Data/20240308/missing.TLN", nullptr, false},
        {"Tarvelin.desktop", nullptr, false},
    };
    for (const auto& c : cases) {
        const auto t = ClassifyDrop(Root() + c.item);
        ASSERT_EQ(t.has_value(), c.folder != nullptr) << c.item;
        if (!t)
            continue;
        EXPECT_EQ(fs::path(t->strFolder), fs::path(Root() + c.folder)) << c.item;
        EXPECT_EQ(t->bYear, c.year) << c.item;
        EXPECT_EQ(t->bProtocolFile, fs::path(c.folder).extension() == ".dat") << c.item;
    }
}

} // namespace
