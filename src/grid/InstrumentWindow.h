#pragma once
// The instrument window of a row as the grid sees it. Any channel row can be shown in a floating
// analog instrument; the row record keeps the window in m_pChildWnd, and the grid's edits and
// messages drive an open one through IInstrumentWindow (the window itself belongs to the charts
// subsystem).
//
// Opening an instrument and walking its stored geometries is the instrument layout of the live
// control above the device tree; it installs SInstrumentServices at start-up, tests install
// fakes or the real ones. Without an installed service the call does nothing.

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "core/system/Desktop.h"
#include "grid/TreeItem.h"

class CTabulorixTree;

class IInstrumentWindow : public IRowWindow {
public:
    // The identifying value the window reports in its messages (UM_CHILD_DESTROY, ...).
    virtual std::uintptr_t GetHandle() const = 0;
    // Whether the window still exists.
    virtual bool IsWindow() const = 0;
    virtual void BringToTop() = 0;
    virtual void MoveTo(const SRect& rc) = 0;
    virtual void SetRotation(const std::array<int, 4>& angles) = 0;
    virtual void SetItemIdentity(const std::string& id, int channel, int type, int category) = 0;
    virtual void SetCaption(const std::string& text) = 0;
    virtual void SetTitle(const std::string& text) = 0;
    virtual void SetColor(int slot, std::uint32_t colour) = 0;
    virtual void SetValue(double value) = 0;
    virtual void SetOption(int option, bool on) = 0;
    virtual void SetRange(double start, double end) = 0;
    virtual void SetUnit(const std::string& unit) = 0;
    virtual void SetLimits(double lower, double upper) = 0;
    virtual void SetScaleDecimals(int decimals) = 0;
    virtual void SetValueDecimals(int decimals) = 0;
    // Repaints at once (with erase), and flashes the window frame.
    virtual void Redraw() = 0;
    virtual void Flash() {}
    virtual void ApplyFrameStyle(int style) = 0;
    // Frame and caption after a style change: thin border without system menu and sizing frame
    // (thin), or the normal frame; the caption follows the instrument's own no-caption flag.
    virtual void Restyle(bool thin) = 0;
    // Asks the window to store its arrangement anew (UM_SAVE_DASHBOARD).
    virtual void SaveArrangement(std::int64_t wParam, std::int64_t lParam) = 0;
};

// The instrument of a row, if the row has one.
IInstrumentWindow* InstrumentOf(const CItemInfo* info);

// The settings key of a row (its category's section, the root's group or adapter, the ID text):
// the instrument stores its geometry there, and the dashboard save keeps what is stored there.
std::string RowSettingsKey(const CTabulorixTree& grid, const CTreeItem* node);

struct SInstrumentServices {
    // Opens (or raises and moves) the row's instrument at a point of the grid; x = y = -1
    // restores it from its stored geometry only.
    std::function<void(CTabulorixTree&, CTreeItem*, int x, int y, int flags)> OpenInstrument;
    // Counts (and with erase deletes) the stored values prefix + digit 0..4 in every sub-key of
    // path, at any depth.
    std::function<void(const std::string& path, const std::string& prefix, int& count, bool erase)> CountRegValues;
};

// Installs the services (start-up and tests, before other threads use the grid).
void SetInstrumentServices(SInstrumentServices services);
const SInstrumentServices& InstrumentServices();
