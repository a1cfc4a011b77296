// The application object's start-up steps that need no window: data folders and their exit
// codes, web scripts, help pages, the instance lock, and InitInstance with fake hooks.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "core/app/App.h"
#include "core/foundation/GlobalState.h"
#include "core/settings/Registry.h"
#include "core/settings/SettingsStore.h"
#include "core/update/UpdateCheck.h"
#include "sim/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// A temporary folder "tln-app-XXXXXX".
class CTemp : public tlntest::CTempDir {
public:
    CTemp() : tlntest::CTempDir("tln-app") {}
};

using tlntest::ReadFile;
using tlntest::WriteFile;

// Unpacks the file in steps of up to 4096 bytes until gzread gives 0 at the end or a negative
// value on an error. A file that cannot be opened gives an empty string, and one damaged halfway
// gives the part read so far.
std::string ReadGzip(const std::string& path) {
    gzFile gz = gzopen(path.c_str(), "rb");
    std::string out;
    char buf[4096];
    int n;
    while (gz && (n = gzread(gz, buf, sizeof buf)) > 0)
        out.append(buf, static_cast<std::size_t>(n));
    // zlib passes a file without a gzip header through as it is; that is no gzip twin.
    if (gz && gzdirect(gz))
        out = "(not gzip) " + out;
    if (gz)
        gzclose(gz);
    return out;
}

// The first argument is the user's data folder, the second a root from the settings, which wins
// and gets no folder name appended. One as short as "/x" is passed over and the default is used.
// The result ends in exactly one slash whether or not the input had one, which lets folder names
// be appended directly.
TEST(DataFolders, RootRule) {
    EXPECT_EQ(ComputeDataRoot("/home/u/.local/share", ""), "/home/u/.local/share/Tarvelin_net/");
    EXPECT_EQ(ComputeDataRoot("/home/u/.local/share/", "/x"), "/home/u/.local/share/Tarvelin_net/");
    EXPECT_EQ(ComputeDataRoot("/a", "/srv/tln"), "/srv/tln/");
    EXPECT_EQ(ComputeDataRoot("/a", "/srv/tln/"), "/srv/tln/");
}

TEST(DataFolders, CreatesAllSubFoldersAndKeepsExistingOnes) {
    CTemp t;
    const std::string root = t / "deep/er/Tarvelin_net/";
    ASSERT_EQ(CreateDataFolders(root), 0);
    for (const char* f : {"Data", "Protocol", "Images", "Export", "Config", "Web", "SMS"})
        EXPECT_TRUE(fs::is_directory(root + f)) << f;
    WriteFile(root + "Data/keep.txt", "x");
    EXPECT_EQ(CreateDataFolders(root), 0);
    EXPECT_TRUE(fs::exists(root + "Data/keep.txt"));
}

TEST(DataFolders, EachFolderThatCannotBeMadeHasItsExitCode) {
    struct Case {
        const char* blocked;
        int code;
    };
    // A file where a folder belongs stops start-up (even for root, who may write anywhere).
    for (const Case c : {Case{"Data", -412}, Case{"Protocol", -413}, Case{"Images", -414}, Case{"Export", -415},
                         Case{"Config", -416}, Case{"Web", -417}, Case{"SMS", -418}}) {
        CTemp t;
        const std::string root = t / "root/";
        fs::create_directories(root);
        WriteFile(root + c.blocked, "not a folder");
        EXPECT_EQ(CreateDataFolders(root), c.code) << c.blocked;
    }
    CTemp t;
    WriteFile(t / "file", "x");
    // -411 stands for the root itself: it is given when a parent of the root is a file and also
    // when the root path names a file.
    EXPECT_EQ(CreateDataFolders(t / "file/root/"), -411);
    EXPECT_EQ(CreateDataFolders(t / "file/"), -411);
}

TEST(WebScripts, CopiedWithGzipTwinsPreferringTheProgramsOwn) {
    CTemp t;
    WriteFile(t / "sys/jquery/jquery.min.js", "/* system jquery */");
    WriteFile(t / "sys/jquery.sparkline/jquery.sparkline.js", "/* system sparkline */");
    WriteFile(t / "prog/Web/jquery.sparkline.js", "/* own sparkline */");
    fs::create_directories(t / "web");
    WriteFile(t / "web/jquery-1.7.2.min.js", "old copy");
    // The result counts files written: two scripts, each as plain copy and gzip twin, make 4. The
    // sparkline script exists in both places and the program's Web folder wins; jquery is found in
    // the system folder alone and gets the versioned name, replacing the old copy.
    EXPECT_EQ(CopyWebScripts(t / "prog", t / "web", t / "sys"), 4);
    EXPECT_EQ(ReadFile(t / "web/jquery-1.7.2.min.js"), "/* system jquery */");
    EXPECT_EQ(ReadGzip(t / "web/jquery-1.7.2.min.js.gz"), "/* system jquery */");
    EXPECT_EQ(ReadFile(t / "web/jquery.sparkline.js"), "/* own sparkline */");
    EXPECT_EQ(ReadGzip(t / "web/jquery.sparkline.js.gz"), "/* own sparkline */");
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(t / "web"))
        names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"jquery-1.7.2.min.js", "jquery-1.7.2.min.js.gz", "jquery.sparkline.js",
                                            "jquery.sparkline.js.gz"}))
        << "no temporary file stays";

    fs::remove(t / "sys/jquery/jquery.min.js");
    // With its source gone jquery is skipped without failing the whole copy, which leaves 2 files
    // for sparkline. A missing target folder gives 0.
    EXPECT_EQ(CopyWebScripts(t / "prog", t / "web", t / "sys"), 2);
    EXPECT_EQ(CopyWebScripts(t / "prog", t / "missing-web", t / "sys"), 0);
}

TEST(WebScripts, TheSystemPackagesProvideBoth) {
    CTemp t;
    for (const auto& s : kWebScripts)
        if (!fs::exists(std::string("/usr/share/javascript/") + s.systemSource))
            GTEST_SKIP() << "libjs-jquery / libjs-jquery.sparkline not installed";
    EXPECT_EQ(CopyWebScripts(t / "none", t.Path()), 4);
    EXPECT_NE(ReadFile(t / "jquery-1.7.2.min.js").find("jQuery"), std::string::npos);
}

// 1 means a local page was found, and folder then holds the full path of index.htm. Without one,
// German (1031) gives -1 and English (2057) gives 3, with folder left empty. Pages of one language
// do not serve the other, so adding the German page leaves English at 3.
TEST(HelpMode, LocalPagesOrFallback) {
    CTemp t;
    std::string folder;
    EXPECT_EQ(ChooseHelpMode(1031, t.Path(), folder), -1);
    EXPECT_EQ(ChooseHelpMode(2057, t.Path(), folder), 3);
    EXPECT_EQ(folder, "");
    WriteFile(t / "help/de/index.htm", "<html></html>");
    EXPECT_EQ(ChooseHelpMode(1031, t.Path(), folder), 1);
    EXPECT_EQ(folder, fs::canonical(t / "help/de").string() + "/index.htm");
    EXPECT_EQ(ChooseHelpMode(2057, t.Path(), folder), 3);
    // The second place searched lies beside the program folder: from bin the page is found at
    // ../share/tarvelinnet/help/en.
    WriteFile(t / "share/tarvelinnet/help/en/index.htm", "<html></html>");
    fs::create_directories(t / "bin");
    EXPECT_EQ(ChooseHelpMode(2057, t / "bin", folder), 1);
}

// The lock lies in the data root: starts of one data root find each other whatever their
// runtime folders and however the root is spelled; another data root runs beside them. The first
// instance's socket lies in the runtime folder given, named by the data root.
TEST(InstanceLock, OneHolderPerDataRootWhateverTheRuntimeFolder) {
    // Acquire gives 1 for the lock taken, 0 for a root already held and -1 when the lock could not
    // be tried. Both holders live in one process here, so a POSIX record lock, which belongs to
    // the process, would let the second one in.
    CTemp t;
    const std::string root = t / "one/root", runOne = t / "run1", runTwo = t / "run2";
    CInstanceLock first;
    ASSERT_EQ(first.Acquire(root, runOne), 1);
    EXPECT_TRUE(fs::is_regular_file(root + "/instance.lock")) << "the root is made, the lock lies in it";
    EXPECT_EQ(fs::path(first.SocketPath()).parent_path(), runOne);
    fs::create_directory_symlink(root, t / "link");
    const struct {
        const char* name;
        std::string root, runtime;
        int lock;
    } cases[] = {
        {"the same root and runtime folder", root, runOne, 0},
        {"the same root, another runtime folder", root + "/", runTwo, 0},
        {"the same root through a link", t / "link", runTwo, 0},
        {"another root, the same runtime folder", t / "two", runOne, 1},
        {"a root that cannot be made", root + "/instance.lock/x", runOne, -1},
        {"a lock file that cannot be opened", t / "three", runOne, -1},
        {"no root", "", runOne, -1},
    };
    // A folder in the lock file's place makes opening it fail, even for root.
    fs::create_directories(t / "three/instance.lock");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CInstanceLock next;
        EXPECT_EQ(next.Acquire(c.root, c.runtime), c.lock);
        EXPECT_EQ(next.IsHeld(), c.lock == 1);
        EXPECT_EQ(next.Failure().empty(), c.lock >= 0) << "what failed is told: " << next.Failure();
        if (c.lock >= 0) {
            // The socket name comes from the data root and its folder from the runtime folder, so
            // the full paths agree just when both do.
            EXPECT_EQ(next.SocketPath() == first.SocketPath(), c.lock == 0 && c.runtime == runOne);
        }
        if (c.lock >= 0 && c.runtime == runTwo) { // a root found again gives the same name
            EXPECT_EQ(fs::path(next.SocketPath()).filename(), fs::path(first.SocketPath()).filename());
        }
    }
    // After the release the root can be locked through the link, and the last line finds it held
    // under its real path. That last call also shows that an empty runtime folder does not turn
    // the answer into -1.
    first.Release();
    CInstanceLock next;
    EXPECT_EQ(next.Acquire(t / "link", runTwo), 1);
    EXPECT_EQ(CInstanceLock().Acquire(root, ""), 0);
}

TEST(InstanceLock, DefaultFolderIsPrivate) {
    CTemp t;
    setenv("XDG_RUNTIME_DIR", t.Path().c_str(), 1);
    EXPECT_EQ(CInstanceLock::DefaultFolder(), t / "TarvelinNet");
    unsetenv("XDG_RUNTIME_DIR");
    const std::string folder = CInstanceLock::DefaultFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(fs::status(folder).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
}

// InitInstance with a memory settings store and a private home.
class InitInstance : public ::testing::Test {
protected:
    // HOME points into a temporary folder and both XDG variables are cleared, so the data root
    // comes out as .local/share/Tarvelin_net below that folder.
    void SetUp() override {
        setenv("HOME", home.Path().c_str(), 1);
        unsetenv("XDG_DATA_HOME");
        unsetenv("XDG_CONFIG_HOME");
        NewStore(false);
        hooks.openSettings = [this](bool) {
            // The hook moves out whatever store is pending at the moment of the call, so a test
            // can still swap the store after SetUp. A second start needs NewStore first, as
            // pending is null after the move.
            SetSettingsStore(std::move(pending));
            std::strcpy(gTVS.szRegBase, "Software\\Brivantel\\TarvelinNet\\1.00");
        };
        hooks.createMainWindow = [this] {
            windowMade = true;
            return true;
        };
        hooks.bringOtherInstanceForward = [this] {
            broughtForward = true;
            return true;
        };
    }
    void TearDown() override { SetSettingsStore(CreateMemorySettingsStore()); }
    // The store the next start-up opens; owned here until start-up takes it.
    void NewStore(bool readOnly) {
        pending = CreateMemorySettingsStore(readOnly);
        // The raw pointer stays usable after start-up has taken ownership, until another store
        // replaces this one. Preset writes through it, so it must be called after the NewStore
        // whose values it should set.
        store = pending.get();
    }
    // Writes a value into the store the program will open.
    void Preset(const char* name, const std::string& text) {
        store->SetValue("Software\\Brivantel\\TarvelinNet\\1.00\\Application", name, text);
    }
    SAppStart Start() {
        SAppStart s;
        s.strVersion = "3.2.0.16";
        s.strBuildDate = "Dec 14 2026";
        return s;
    }
    CTemp home, runtime;
    std::unique_ptr<CSettingsStore> pending;
    CSettingsStore* store = nullptr;
    SAppHooks hooks;
    bool windowMade = false, broughtForward = false;
};

TEST_F(InitInstance, FirstInstanceStartsCompletely) {
    CTabulorixApp app;
    app.SetHooks(hooks);
    app.SetInstanceFolder(runtime.Path());
    ASSERT_EQ(app.InitInstance(Start()), 1);
    EXPECT_TRUE(windowMade);
    EXPECT_EQ(gTVS.nReloadSeconds, 30); // the start-up settings were read
    EXPECT_EQ(gTVS.nX10Port, -1);
    const std::string root = home / ".local/share/Tarvelin_net/";
    EXPECT_EQ(gTVS.szData_Path_buffer, root);
    EXPECT_TRUE(fs::is_directory(root + "SMS"));
    EXPECT_TRUE(HasFact(FACT_STARTUP_FINISHED));
    EXPECT_FALSE(HasFact(FACT_STARTUP_RUNNING));
    EXPECT_EQ(gTVS.bOtherInstance, 0);
    EXPECT_EQ(gTVS.wLanguage != 0, true);
    EXPECT_EQ(std::string(gTVS.szVersionText), "3.2.0.16_A - Dec 14 2026");
    // The four version parts are packed in pairs: 3.2 becomes 3 x 65536 + 2 = 196610, and 0.16
    // becomes 0 x 65536 + 16 = 16.
    EXPECT_EQ(app.VersionWords(), std::make_pair(3u * 65536 + 2, 16u));
    EXPECT_TRUE(app.InstanceLock().IsHeld());
}

TEST_F(InitInstance, OneWireRecordsTakeTheStartupTimingAndTheLockItsUser) {
    Preset("SLEW", "3");
    Preset("WRITE1LOW", "5");
    Preset("SAMPLEOFFSET", "7");
    Preset("9097LAT", "50");
    Preset("9490LAT", "20");
    // The count is compared with its starting value, so users left by earlier code do not matter:
    // the application adds one while it lives and takes it back when it is destroyed at the end of
    // the inner block.
    const int users = gTVS.nOwLockUsers;
    {
        CTabulorixApp app;
        app.SetHooks(hooks);
        app.SetInstanceFolder(runtime.Path());
        ASSERT_EQ(app.InitInstance(Start()), 1);
        // The high indexes catch a loop that stops short, for example after 255 or 256 records.
        // Serial and USB records share three values and differ in the latency, 50 from 9097LAT and
        // 20 from 9490LAT.
        for (int i : {0, 1, 255, 256}) {
            const SDS2480State& serial = gTVS.g_DS2480State[i];
            EXPECT_EQ(std::vector<int>({serial.nSlew, serial.nWrite1Low, serial.nSampleOffset, serial.nLatency}),
                      std::vector<int>({3, 5, 7, 50}))
                << i;
            const SDS2490State& usb = gTVS.g_DS2490State[i];
            EXPECT_EQ(std::vector<int>({usb.nSlew, usb.nWrite1Low, usb.nSampleOffset, usb.nLatency}),
                      std::vector<int>({3, 5, 7, 20}))
                << i;
        }
        // A USB slot that never held an adapter reads as unused; serial slots are not touched.
        for (const SAdapterInfo& a : gTVS.g_USBAdapters)
            EXPECT_EQ(a.nErrors, ADAPTER_SLOT_UNUSED);
        for (const SAdapterInfo& a : gTVS.g_TLNAdapters)
            EXPECT_EQ(a.nErrors, 0);
        EXPECT_EQ(gTVS.nOwLockUsers, users + 1);
    }
    EXPECT_EQ(gTVS.nOwLockUsers, users);
}

TEST_F(InitInstance, SecondInstanceEndsOrRunsAsViewer) {
    // The first instance of the data root runs with a runtime folder of its own.
    CTemp firstRuntime;
    CInstanceLock first;
    // This is the root the application works out from HOME, so its own attempt finds the lock held
    // although the runtime folders differ. The variable first has to stay alive for both starts
    // below.
    ASSERT_EQ(first.Acquire(home / ".local/share/Tarvelin_net/", firstRuntime.Path()), 1);
    {
        CTabulorixApp app;
        app.SetHooks(hooks);
        app.SetInstanceFolder(runtime.Path());
        // 0 means the program should not go on, and the exit code 0 marks this as a normal end and
        // not a failure.
        EXPECT_EQ(app.InitInstance(Start()), 0);
        EXPECT_EQ(app.ExitCode(), 0);
        EXPECT_TRUE(broughtForward);
        EXPECT_FALSE(windowMade);
    }
    // "SINGLE_INSTANCE" 0: the second instance brings the first forward and goes on.
    broughtForward = false;
    NewStore(false);
    Preset("SINGLE_INSTANCE", "0");
    CTabulorixApp app;
    app.SetHooks(hooks);
    app.SetInstanceFolder(runtime.Path());
    EXPECT_EQ(app.InitInstance(Start()), 1);
    EXPECT_TRUE(broughtForward);
    EXPECT_TRUE(windowMade);
    EXPECT_EQ(gTVS.bOtherInstance, 1);
    EXPECT_FALSE(app.InstanceLock().IsHeld());
}

TEST_F(InitInstance, DataPathSettingAndItsExitCode) {
    Preset("DATA_PATH", runtime / "mydata");
    {
        CTabulorixApp app;
        app.SetHooks(hooks);
        app.SetInstanceFolder(runtime.Path());
        ASSERT_EQ(app.InitInstance(Start()), 1);
        EXPECT_EQ(gTVS.szData_Path_buffer, runtime / "mydata/");
        EXPECT_TRUE(fs::is_directory(runtime / "mydata/Web"));
    }
    windowMade = false;
    WriteFile(runtime / "blocked", "a file");
    NewStore(false);
    Preset("DATA_PATH", runtime / "blocked/data");
    CTabulorixApp app;
    app.SetHooks(hooks);
    app.SetInstanceFolder(runtime.Path());
    // The parent of the chosen root is a file, so no folder can be made: start-up ends with the
    // root's code -411 before the window is created.
    EXPECT_EQ(app.InitInstance(Start()), 0);
    EXPECT_EQ(app.ExitCode(), -411);
    EXPECT_FALSE(windowMade);
}

TEST_F(InitInstance, ReadOnlySettingsStopStartUp) {
    if (geteuid() == 0)
        GTEST_SKIP() << "root counts as administrator and always has full access";
    NewStore(true);
    CTabulorixApp app;
    app.SetHooks(hooks);
    app.SetInstanceFolder(runtime.Path());
    EXPECT_EQ(app.InitInstance(Start()), 0);
    EXPECT_EQ(app.ExitCode(), 1);
}

} // namespace

namespace {

TEST(AppCommands, PagesOpenOnlyWhenTheirAddressIsSet) {
    std::vector<std::string> opened;
    SetUrlOpener([&](const std::string& url) {
        opened.push_back(url);
        return true;
    });
    CTabulorixApp app;
    SetOnlineAddresses({});
    for (int id : {ID_UPDATE_CHECK, ID_ORDER_STARTER_SET, ID_ORDER_ACCESSORIES, ID_GSM_LOCATION_CHECK, ID_SUPPORT_PAGE})
        EXPECT_FALSE(app.IsCommandAvailable(id)) << id;
    EXPECT_TRUE(app.IsCommandAvailable(ID_APP_ABOUT));
    SOnlineAddresses a;
    a.strOrder = "https://shop.example.invalid/starter";
    a.strAccessory = "http://shop.example.invalid/plain"; // not https: stays hidden and closed
    a.strGsmCheck = "https://gsm.example.invalid/";
    SetOnlineAddresses(a);
    EXPECT_TRUE(app.IsCommandAvailable(ID_ORDER_STARTER_SET));
    EXPECT_FALSE(app.IsCommandAvailable(ID_ORDER_ACCESSORIES));
    // The result tells that the command is known, not that a page was opened: the accessory page
    // without https gives 1 and opens nothing, while the unknown id 12345 gives 0.
    EXPECT_EQ(app.OnCommand(ID_ORDER_STARTER_SET), 1);
    EXPECT_EQ(app.OnCommand(ID_ORDER_ACCESSORIES), 1);
    gTVS.nGsmDevices = 0; // without a modem the command's help topic opens instead
    EXPECT_EQ(app.OnCommand(ID_GSM_LOCATION_CHECK), 1);
    gTVS.nGsmDevices = 1;
    // The query carries decimal numbers: 0x1C3 is 451 and 0x1A2B is 6699. In the operator name the
    // blank becomes %20 and the ampersand, which would otherwise split the query, becomes %26.
    GsmSet(gTVS.GSM_Info.dwCellId, 0x1C3u);
    GsmSet(gTVS.GSM_Info.dwLocationArea, 0x1A2Bu);
    SetGsmText(gTVS.GSM_Info, gTVS.GSM_Info.szOperator, "T-Net & Co");
    EXPECT_EQ(app.OnCommand(ID_GSM_LOCATION_CHECK), 1);
    EXPECT_EQ(opened,
              (std::vector<std::string>{"https://shop.example.invalid/starter",
                                        "https://gsm.example.invalid/?cell=451&area=6699&operator=T-Net%20%26%20Co"}));
    EXPECT_EQ(app.WinHelp(0x20080, 1), 0);
    EXPECT_EQ(app.OnCommand(12345), 0);
    // The opener holds a reference to the local list, so it must be taken out before the test
    // returns.
    SetUrlOpener(nullptr);
    SetOnlineAddresses({});
}

} // namespace
