/*
 * Computes what the option pages show and store, apart from the widgets. Pure functions turn
 * stored masks, ports and device facts into view values and turn box states back into masks; both
 * directions read the same tables of bits. State lives in the countdown object and in one dialog
 * counter behind an option flag. CommitStartPage() acts on the system through the settings, gTVS
 * and the host interface.
 */
#include "ui/options/OptionsModel.h"

#include <algorithm>
#include <atomic>

#include "core/codes/Categories.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/MessageBox.h"
#include "core/foundation/StrFormat.h"
#include "core/settings/RegExport.h"
#include "core/settings/Registry.h"
#include "core/settings/SettingsStore.h"
#include "core/settings/StartupSettings.h"

// ---- pages ----

int OptionsStartPage(int value) {
    // A tab's text id works as a start value: 25247 gives 7, the information page. The result is
    // not clamped here, so 25260 gives 20.
    return value >= 25240 ? value - 25240 : value;
}

int ClampOptionsPage(int page) {
    return std::clamp(page, 0, kOptionsPages - 1);
}

int OpenSettingsPageFor(std::int32_t lParam) {
    return lParam >= 0 && lParam < 8 ? lParam : 0;
}

int SteppedOptionsPage(int focusedTab, int step) {
    return ClampOptionsPage(focusedTab + step);
}

// ---- caption, countdown and fade ----

std::string CaptionVersionText(const std::string& version, const std::string& buildDate) {
    if (version.size() >= 4)
        return version;
    return buildDate + " - V 2.1";
}

std::string VersionCaption(const std::string& version, int seconds) {
    return seconds >= 0 ? FormatText("V %s %d s", version.c_str(), seconds) : FormatText("V %s", version.c_str());
}

// While another page hides a page-bound countdown, neither branch runs and the remaining seconds
// stay as they are. The tick that goes from 1 to 0 asks for both the caption with 0 seconds and
// the close.
CCloseCountdown::STick CCloseCountdown::Tick(int currentPage) {
    STick t;
    if (m_bStopped)
        return t;
    if (m_nLeft > 0 && (!m_bOnlyOnInfoPage || currentPage == kPageInfo)) {
        --m_nLeft;
        t.bCaption = true;
        t.nSeconds = m_nLeft;
        if (m_nLeft == 0) {
            t.bClose = true;
            m_bStopped = true;
        }
    } else if (m_nLeft <= 0) {
        // Reached when the countdown was created with 0 or fewer seconds: the first tick closes
        // without a caption.
        t.bClose = true;
        m_bStopped = true;
    }
    // Stands outside the counting branches, so the first tick reports bFirst even while the
    // countdown is paused.
    if (!m_bSettled) {
        m_bSettled = true;
        t.bFirst = true;
    }
    return t;
}

bool CCloseCountdown::Stop() {
    // The earlier state is kept before the flag changes, so a second call returns false.
    const bool was = !m_bStopped;
    m_bStopped = true;
    return was;
}

int LayeredOpacity(int alpha) {
    return alpha >= 250 ? 255 : std::max(alpha, 0);
}

int OptionsFadeOpacity(int n) {
    // Integer division comes after the product: step 98 gives 24990 / 100 = 249, just under the
    // limit, and step 100 gives 255.
    return LayeredOpacity(n * 255 / 100);
}

// ---- option 10 ----

namespace {
int g_nInfoDialogs = 0; // UI thread
} // namespace

CInfoDialogMark::CInfoDialogMark() {
    if (++g_nInfoDialogs > 0)
        SetOption(OPT_ABOUT_OPEN);
}

CInfoDialogMark::~CInfoDialogMark() {
    // The option is cleared when the last mark goes; resetting to 0 keeps the count from staying
    // negative.
    if (--g_nInfoDialogs <= 0) {
        g_nInfoDialogs = 0;
        ClearOption(OPT_ABOUT_OPEN);
    }
}

int CInfoDialogMark::OpenCount() {
    return g_nInfoDialogs;
}

// ---- start page ----

std::string StorageEstimateText(int index, int stores) {
    // The estimates are 32-bit products, as the program has always shown them.
    auto times = [stores](std::uint32_t k) {
        // Multiplying as unsigned makes an overflow wrap instead of being undefined. For 10
        // stores, entry 5 gives 73400, which the division below cuts to 71 MB.
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(stores) * k);
    };
    switch (index) {
    case 0:
        return FormatText("%d KB", times(160));
    case 1:
        return FormatText("%d KB", times(300));
    case 2:
        return FormatText("%d KB", times(640));
    case 3:
        return FormatText("%d KB", times(1860));
    case 4:
        return FormatText("%d MB", times(3700) / 1024);
    case 5:
        return FormatText("%d MB", times(7340) / 1024);
    case 6:
        return FormatText("%d KB / 24 h", times(20));
    default:
        return {};
    }
}

// The shortcut wins over the service, so the caller may skip the service queries when a shortcut
// exists.
int InitialStartMode(bool shortcutExists, bool runningAsService, bool serviceInstalled) {
    if (shortcutExists)
        return START_AUTOSTART;
    return runningAsService || serviceInstalled ? START_SERVICE : START_NONE;
}

// Administrator rights are needed for entering and for leaving the service mode; changes between
// the other two modes are free.
bool StartModeChangeAllowed(int oldMode, int newMode, bool administrator) {
    if (oldMode == START_SERVICE)
        return newMode == START_SERVICE || administrator;
    return newMode != START_SERVICE || administrator;
}

int WebPortIndex(int storedPort) {
    // The search starts at 1 because entry 0 is also the answer for an unknown port: 8081 gives 2,
    // 1234 gives 0.
    for (int i = 1; i < 5; ++i)
        if (kWebPorts[i] == storedPort)
            return i;
    return 0;
}

namespace {
constexpr const char* kProductKey = "Software\\Brivantel\\TarvelinNet";
} // namespace

bool CopySettingsToStore(const CSettingsStore& from, CSettingsStore& to) {
    const std::optional<std::string> text = ExportRegText(from, kProductKey);
    if (!text)
        return false;
    // A negative import result counts as failure; 0 or more is success.
    return ImportRegText(to, *text) >= 0;
}

bool CopyRunningSettingsForService() {
    if (gTVS.hRegRoot == HKEY_LOCAL_MACHINE_ROOT)
        return true;
    const std::unique_ptr<CSettingsStore> machine = OpenSqliteSettingsStore(SettingsFilePath(ESettingsScope::Machine));
    if (!machine || machine->IsReadOnly())
        return false;
    return CopySettingsToStore(Settings(), *machine);
}

void CommitStartPage(const SStartPageValues& v, IStartPageHost& host) {
    // The settings keep the list index, while gTVS gets the number of days derived from it.
    SetRegIntValue(REG_APPLICATION, "DAYS", nullptr, v.nStorageIndex);
    gTVS.nStorageDays = StorageDaysFromIndex(v.nStorageIndex);

    int mode = v.nStartMode;
    if (mode == START_AUTOSTART) {
        if (!host.ShortcutExists())
            host.CreateShortcut();
    } else if (host.ShortcutExists()) {
        host.DeleteShortcut();
    }
    if (v.bModeTouched) {
        const bool admin = host.IsAdministrator();
        if (!admin) {
            host.ShowMessage(25229, MB_OK);
            mode = START_AUTOSTART;
        } else if (mode == START_SERVICE) {
            if (!host.RunningAsService() && !host.ServiceInstalled()) {
                // The service reads the machine's settings: they are copied before it is
                // installed, and a copy that failed is reported.
                if (!host.CopySettingsForService())
                    host.ShowMessage(13124, MB_OK | MB_ICONINFORMATION);
                host.InstallService();
            }
        } else if (host.ServiceInstalled()) {
            host.RemoveService();
        }
    }
    (void)mode; // the mode is not stored: the page reads it from the system each time

    for (std::size_t i = 0; i < 5; ++i) {
        const SStartSwitch& s = kStartSwitches[i];
        // Unchanged switches are skipped, so their settings are not rewritten and the instruments
        // are restyled only when the night design really changes.
        if (v.abSwitches[i] == (IsOptionSet(s.nOption) != 0))
            continue;
        if (v.abSwitches[i])
            SetOption(s.nOption);
        else
            ClearOption(s.nOption);
        SetRegIntValue(REG_APPLICATION, s.pszValue, nullptr, v.abSwitches[i] ? 1 : 0);
        if (s.nOption == OPT_NIGHT_DESIGN)
            host.RestyleInstruments();
    }

    // The index is clamped so that it cannot reach past the port table.
    const int port = kWebPorts[std::clamp(v.nWebPortIndex, 0, 4)];
    const int running = std::atomic_ref<std::int32_t>(gTVS.nWebPort).load(std::memory_order_relaxed);
    // With a running port of 0 the choice is neither stored nor announced.
    if (running != 0 && running != port) {
        std::atomic_ref<std::int32_t>(gTVS.nWebPort).store(port, std::memory_order_relaxed);
        SetRegIntValue(CAT_WEBSERVER, "TLN-PORT", nullptr, port);
        host.ShowMessage(22047, MB_OK);
    }
}

// ---- categories page ----

namespace {
// Finds a box's row by its bit at compile time, so the rules below survive a reordering of the
// table; 11 means no such box.
constexpr std::size_t BoxOfBit(int bit) {
    for (std::size_t i = 0; i < 11; ++i)
        if (kCategoryBoxes[i].nBit == bit)
            return i;
    return 11;
}
constexpr std::size_t kRS485 = BoxOfBit(0), kTarvelin = BoxOfBit(1), kPhone = BoxOfBit(4), kNmea = BoxOfBit(6),
                      kEdl = BoxOfBit(23), kUsbIo = BoxOfBit(24), kMfc = BoxOfBit(27), kS0 = BoxOfBit(31);
static_assert(kS0 < 11 && kRS485 < 11);
} // namespace

SCategoriesView CategoriesViewFor(dword categories, dword houseCodes, bool unusedUnits, const SCategoryFacts& f) {
    SCategoriesView v;
    v.dwCategories = categories;
    for (std::size_t i = 0; i < 11; ++i)
        v.aCategories[i].bChecked = (categories >> kCategoryBoxes[i].nBit) & 1u;
    for (std::size_t k = 0; k < 16; ++k)
        v.abHouseCodes[k] = (houseCodes >> k) & 1u;
    v.bUnusedUnits = unusedUnits;
    v.aCategories[kUsbIo].bEnabled = f.bUsbIoBoards;
    v.aCategories[kMfc].bEnabled = f.nMfcCards > 0;
    // The braces set checked, then enabled: the RS485 box follows the adapters and stays locked,
    // while S0 is checked and can be changed only when an adapter was found.
    v.aCategories[kRS485] = {f.nRS485 > 0, false};
    v.aCategories[kS0] = {f.nS0 > 0, f.nS0 > 0};
    if (f.bSerialOneWire) {
        v.aCategories[kTarvelin] = {true, false};
        // Only this rule changes the returned mask; the other forced boxes reach the stored mask
        // through the commit.
        v.dwCategories |= CATS_OFFLINE | CATS_TARVELIN;
    }
    if (f.nGsm > 0)
        v.aCategories[kPhone] = {true, false};
    if (f.nGps > 0)
        v.aCategories[kNmea] = {true, false};
    return v;
}

SCategoriesCommit CategoriesCommitFor(const std::array<bool, 11>& boxes, const std::array<bool, 16>& houseCodes,
                                      const SCategoryFacts& f) {
    SCategoriesCommit c;
    dword mask = 0;
    for (std::size_t i = 0; i < 11; ++i) {
        if (!boxes[i])
            continue;
        if ((i == kMfc && f.nMfcCards <= 0) || (i == kEdl && f.nMeters <= 0))
            continue;
        mask |= dword{1} << kCategoryBoxes[i].nBit;
    }
    // Tested before the house codes are added, so Info is also set when only house codes are
    // chosen: B alone gives 8 + 128 = 136.
    if (mask == 0)
        mask = 8; // Info only
    for (int k = 0; k < 16; ++k) {
        if (!houseCodes[static_cast<std::size_t>(k)])
            continue;
        c.dwHouseCodes |= dword{1} << k;
        // Bit 6 is the NMEA category: house code A is kept in "TLN_HC" only.
        if (k > 0)
            mask |= dword{1} << (k + 6);
    }
    c.dwCategories = mask;
    return c;
}

// ---- holidays page ----

std::array<bool, 20> HolidayBoxesFor(int holidays, int easterHolidays) {
    std::array<bool, 20> boxes{};
    for (std::size_t i = 0; i < 20; ++i) {
        const auto mask = static_cast<std::uint32_t>(kHolidayBoxes[i].bEaster ? easterHolidays : holidays);
        boxes[i] = (mask >> kHolidayBoxes[i].nBit) & 1u;
    }
    return boxes;
}

// Bits without a box are dropped: a missing value of -1 checks everything, and saving that gives
// 1023 for the fixed days and 3519 for the Easter ones.
std::pair<int, int> HolidayMasksFor(const std::array<bool, 20>& boxes) {
    int fixed = 0, easter = 0;
    for (std::size_t i = 0; i < 20; ++i)
        if (boxes[i])
            (kHolidayBoxes[i].bEaster ? easter : fixed) |= 1 << kHolidayBoxes[i].nBit;
    return {fixed, easter};
}
