/*
 * Shows a grid row as a floating instrument window and looks after the link between the two.
 * OpenInstrument reads the row's stored geometry, reuses a live window if the row has one, and
 * otherwise has the factory create one and configures it from the row's cell texts. The link is
 * m_pChildWnd in the row's item info, which opening sets, CloseRowWindow clears and
 * CountInstrumentWindows counts. Separately, CountRegValues walks the settings tree for stored
 * geometry values and can delete them.
 */
#include "control/InstrumentLayout.h"

#include <atomic>
#include <cstdio>
#include <ctime>

#include "core/calendar/Calendar.h"
#include "core/codes/Categories.h"
#include "core/codes/Kinds.h"
#include "core/foundation/Clock.h"
#include "core/foundation/GlobalState.h"
#include "core/log/DebugOut.h"
#include "core/settings/Registry.h"
#include "core/settings/SettingsStore.h"
#include "core/system/SysInfo.h"
#include "core/system/Utilities.h"
#include "grid/GridLiveServices.h"
#include "grid/KindCatalogue.h"
#include "grid/RowIdentity.h"
#include "grid/TabulorixTree.h"
#include "grid/ValueConversion.h"

namespace {

// Borrowed pointer. While it is null, OpenInstrument can still raise and move an open window but
// creates no new one.
std::atomic<IInstrumentFactory*> g_factory{nullptr};

// The settings base key (the parent of the application section).
std::string SettingsBaseKey() {
    std::string app = GetRegKeyName(-10);
    const auto cut = app.rfind('\\');
    // Cuts the last path part: "A\B\App" becomes "A\B". A name without a backslash is used whole.
    return cut == std::string::npos ? app : app.substr(0, cut);
}

// A window rectangle in edges, not width and height, and four rotation values that stay 0 when the
// text holds only the rectangle.
struct SGeometry {
    SRect rc{};
    std::array<int, 4> angles{};
};

// "left top width height a b c d" or "left top width height"; more than 10 characters.
std::optional<SGeometry> ParseGeometry(const std::string& text) {
    if (text.size() <= 10)
        return std::nullopt;
    int v[8] = {};
    const int n =
        std::sscanf(text.c_str(), "%d %d %d %d %d %d %d %d", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7]);
    // sscanf stops at the first part that is no number, so a count of 5 to 7 means a damaged text,
    // which is refused rather than half used.
    if (n != 8 && n != 4)
        return std::nullopt;
    SGeometry g;
    // Turns width and height into right and bottom: "100 50 300 100" gives the edges 100, 50, 400,
    // 150.
    g.rc = {v[0], v[1], v[0] + v[2], v[1] + v[3]};
    if (n == 8)
        g.angles = {v[4], v[5], v[6], v[7]};
    return g;
}

bool IsTimerType(int type) {
    // Relies on the timer kinds being numbered in one unbroken run; a timer kind added outside it
    // would have its limits read as plain numbers.
    return type >= KIND_TIMER_DAILY && type <= KIND_TIMER_YEARLY;
}

double TimerLimit(int type, const std::string& text) {
    const auto& parse = GridLiveServices().ParseTimerText;
    double day = parse ? parse(type, text) : CellNumber(text);
    // Values up to 366 already lie within a year and pass unchanged. A larger one is a full date,
    // from which the start of the current local year on the same day count is taken: ten days
    // after that start becomes 10.
    if (day > 366) {
        const std::time_t now = ProgramClock().Now();
        std::tm tm{};
        localtime_r(&now, &tm);
        day -= DayNumber(tm.tm_year + 1900, 1, 1) - 2415019;
    }
    return day;
}

std::uint32_t HexColour(const std::string& text) {
    return static_cast<std::uint32_t>(RegTextToHex(text));
}

} // namespace

void SetInstrumentFactory(IInstrumentFactory* factory) {
    g_factory = factory;
}

void InstallInstrumentLayout() {
    SInstrumentServices services;
    // The wrapper drops the returned window pointer; callers through the service do not get it.
    services.OpenInstrument = [](CTabulorixTree& grid, CTreeItem* node, int x, int y, int flags) {
        OpenInstrument(grid, node, x, y, flags);
    };
    services.CountRegValues = CountRegValues;
    SetInstrumentServices(std::move(services));
}

void RemoveInstrumentLayout() {
    SetInstrumentServices({});
}

IInstrumentWindow* OpenInstrument(CTabulorixTree& grid, CTreeItem* node, int x, int y, int flags) {
    CItemInfo* info = node ? node->GetInfo() : nullptr;
    if (!info)
        return nullptr;
    // Held until the function returns, so the factory and the window's set-up calls also run under
    // the tree's write lock.
    CTreeWriteLock lock(grid.Lock());
    SNodeInfo* record = grid.GetChannelRecord(node);
    CTreeItem* root = grid.GetRootOf(node);
    const int category = grid.GetCategory(node);
    const int type = grid.GetItemType(node);
    const int channel = grid.GetChannelIndex(node);
    const int group = grid.GetGroupIndex(root);
    const int adapterKind = grid.GetAdapterKind(root);
    // Rows of other categories hand group 0 to the instrument, whatever the index of their root.
    const bool grouped = category == CAT_TARVELIN || category == CAT_POSITION || category == CAT_POWERLINE ||
                         category == CAT_USBIO || category == CAT_ECU;

    // The stored geometry: "TLN_IS<channel>" when restoring, "IP<channel>" when opening at a point.
    const bool restore = x == -1 && y == -1;
    const std::string key = RowSettingsKey(grid, node);
    CSettingsStore& settings = Settings();
    // An empty key or a read-only store skips only the creation; the lookups below still run.
    if (!key.empty() && !settings.IsReadOnly())
        settings.CreateKey(key);
    const std::string name = (restore ? "TLN_IS" : "IP") + std::to_string(channel);
    std::optional<SGeometry> geometry;
    if (auto text = settings.GetValue(key, name))
        geometry = ParseGeometry(*text);
    // Restoring needs a usable stored geometry. When opening at a point, the default below takes
    // its place.
    if (restore && !geometry)
        return nullptr;
    const int frameStyle = RegTextToInt(settings.GetValue(key, "IT").value_or("0"));
    const int s = GetDefaultSliceHeight();
    // A stored geometry wins over the given point. Otherwise the window is s wide and a third as
    // high: with s = 300 at 50, 40 the edges are 50, 40, 350, 140.
    SGeometry g = geometry.value_or(SGeometry{{x, y, x + s, y + s / 3}, {}});

    if (IInstrumentWindow* open = InstrumentOf(info)) {
        // An open instrument is only raised, moved and turned; its captions, colours and limits
        // are not set again. If its window no longer exists, the link is dropped and a new one is
        // created below.
        if (open->IsWindow()) {
            open->BringToTop();
            open->MoveTo(g.rc);
            open->SetRotation(g.angles);
            return open;
        }
        info->m_pChildWnd = nullptr;
    }
    IInstrumentFactory* factory = g_factory.load();
    if (!factory)
        return nullptr;
    // A rectangle that fails the monitor check, for example after a screen was unplugged, loses
    // its stored position and size. The default size at the mouse position replaces it, while the
    // angles are kept.
    if (!IsRectOnMonitor(g.rc)) {
        const SGridPoint p = factory->CursorPosition();
        g.rc = {p.x, p.y, p.x + s, p.y + s / 3};
    }
    SInstrumentSetup setup;
    setup.pRecord = record;
    setup.rc = g.rc;
    setup.nFlags = flags;
    setup.nIcon = info->m_nImage;
    setup.nGroup = grouped ? group : 0;
    setup.nAdapterKind = adapterKind;
    setup.nType = type;
    setup.dScaleEnd = CellNumber(info->GetSubItem(9));
    IInstrumentWindow* w = factory->CreateInstrument(setup);
    if (!w)
        return nullptr;
    // From here on the row counts as having an instrument, and the next OpenInstrument finds this
    // window.
    info->m_pChildWnd = w;

    // Set-up in this order; the window draws itself from these calls.
    w->SetRotation(g.angles);
    w->SetItemIdentity(info->GetSubItem(0), channel, type, category);
    w->SetCaption(info->GetSubItem(2));
    w->SetTitle(info->GetSubItem(2));
    w->SetColor(1, HexColour(info->GetSubItem(21)));
    w->SetColor(2, HexColour(info->GetSubItem(23)));
    w->SetColor(3, HexColour(info->GetSubItem(22)));
    w->SetColor(7, HexColour(info->GetSubItem(24)));
    // Slots 1, 2, 3 and 7 are coloured from the row's cells; the rest of 0 to 7 share one system
    // colour.
    for (int slot : {4, 0, 5, 6})
        w->SetColor(slot, GetSysColorCached(18));
    // The end of the scale serves as the displayed value; the row's own reading is not used here.
    w->SetValue(setup.dScaleEnd);
    const int variant = grid.GetItemVariant(node);
    // Instrument option 8 marks rows that show a direction (azimuth, course, wind).
    const bool direction = (type == KIND_AD_CONVERTER && variant == 1) || type == KIND_SUN_AZIMUTH ||
                           type == KIND_GPS_COURSE || type == KIND_NMEA_WIND_DIRECTION ||
                           type == KIND_WS_WIND_DIRECTION;
    w->SetOption(8, direction);
    const double start = CellNumber(info->GetSubItem(7));
    const double end = CellNumber(info->GetSubItem(9));
    w->SetRange(start, end);
    w->SetUnit(info->GetSubItem(6));
    double lower, upper;
    // Limits of timer rows are date or time texts and need TimerLimit; a plain number conversion
    // serves the other types.
    if (IsTimerType(type)) {
        lower = TimerLimit(type, info->GetSubItem(13));
        upper = TimerLimit(type, info->GetSubItem(15));
    } else {
        lower = CellNumber(info->GetSubItem(13));
        upper = CellNumber(info->GetSubItem(15));
    }
    w->SetLimits(lower, upper);
    w->SetScaleDecimals(0);
    w->SetUnit(info->GetSubItem(6));
    int decimals = 2;
    // Tested first, so an integer kind or a large scale wins over the position rule. A scale of 0
    // to 12000 shows no decimals, one of 0 to 100 shows two, and GPS positions show four.
    if (KindIsInteger(type, variant, channel) || start >= 10000 || end >= 10000)
        decimals = 0;
    else if (type == KIND_GPS_LONGITUDE || type == KIND_GPS_LATITUDE)
        decimals = 4;
    w->SetValueDecimals(decimals);
    w->SetValue(setup.dScaleEnd);
    w->SetRotation(g.angles);
    w->Redraw();
    w->ApplyFrameStyle(frameStyle);
    return w;
}

void CloseRowWindow(CTabulorixTree& grid, int row) {
    CItemInfo* info = CTabulorixTree::GetItemInfo(grid.GetTreeItem(row));
    if (info && info->m_pChildWnd) {
        IRowWindow* w = info->m_pChildWnd;
        // Cleared before the window is closed, so code that looks at the row during CloseWindow no
        // longer finds it.
        info->m_pChildWnd = nullptr;
        w->CloseWindow();
    }
}

int CountInstrumentWindows(const CTabulorixTree& grid) {
    CTreeReadLock lock(grid.Lock());
    int count = 0;
    ForEachItem(grid, [&](CTreeItem*, CTreeItem* node) {
        if (node->GetInfo()->m_pChildWnd)
            ++count;
    });
    return count;
}

void CountRegValues(const std::string& path, const std::string& prefix, int& count, bool erase) {
    if (prefix.size() < 2)
        return;
    CSettingsStore& settings = Settings();
    // Only values are deleted below, never keys, so this list stays valid throughout the loop.
    // Values lying directly in path are not examined.
    const auto subKeys = settings.EnumSubKeys(path);
    for (std::size_t i = 0; i < subKeys.size(); ++i) {
        const std::string sub = path + '\\' + subKeys[i];
        for (int d = 0; d <= 4; ++d) {
            const std::string name = prefix + std::to_string(d);
            if (!settings.GetValue(sub, name))
                continue;
            // Counted when found, before the deletion, so a value that could not be deleted is
            // included.
            ++count;
            if (erase && settings.DeleteValue(sub, name))
                DebugOut("Value deleted %s %d %ld\n", name.c_str(), count, static_cast<long>(i));
        }
        // The same count runs on through all levels: two values in a sub-key and one in a key
        // nested below it give 3.
        CountRegValues(sub, prefix, count, erase);
    }
}

// Starts at the parent of the application section, so sections lying beside it are counted as
// well. Nothing is deleted.
int FindValueInRegistry(int /*index*/) {
    int count = 0;
    CountRegValues(SettingsBaseKey(), "TLN_IS", count, false);
    return count;
}

int FindValueInRegistryCB() {
    int count = 0;
    // "CB" has just the two characters CountRegValues demands; a shorter prefix would always give
    // 0.
    CountRegValues(SettingsBaseKey(), "CB", count, false);
    return count;
}
