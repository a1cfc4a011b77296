#pragma once
// Instrument windows of rows: any channel row can be shown in a floating analog instrument. The
// row record keeps the window in m_pChildWnd. OpenInstrument creates it (or brings an open one
// to the front) with the geometry remembered per row in the settings, and sets it up in a fixed
// order; the count helpers serve the instrument commands of the view.
//
// The instrument window itself belongs to the charts subsystem; the grid talks to it through
// IInstrumentWindow and creates it through the installed IInstrumentFactory.

#include <array>
#include <cstdint>
#include <string>

#include "core/system/Desktop.h"
#include "grid/TreeItem.h"

class CTabulorixTree;
struct SNodeInfo;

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

struct SGridPoint {
    int x = 0;
    int y = 0;
};

// What a new instrument is constructed with.
struct SInstrumentSetup {
    SNodeInfo* pRecord = nullptr;
    SRect rc{};
    int nFlags = 0;
    int nIcon = -1;
    int nGroup = 0;
    int nAdapterKind = 0;
    int nType = 0;
    double dScaleEnd = 0;
};

class IInstrumentFactory {
public:
    virtual ~IInstrumentFactory() = default;
    // A new instrument window (owned by itself; it tells the grid when it closes), or null.
    virtual IInstrumentWindow* CreateInstrument(const SInstrumentSetup& setup) = 0;
    // The mouse position in the grid's client coordinates.
    virtual SGridPoint CursorPosition() = 0;
};
// Installs the factory (null: no instrument can be opened).
void SetInstrumentFactory(IInstrumentFactory* factory);

// The instrument of a row, if the row has one.
IInstrumentWindow* InstrumentOf(const CItemInfo* info);

// The settings key of a row (its category's section, the root's group or adapter, the ID text).
std::string RowSettingsKey(const CTabulorixTree& grid, const CTreeItem* node);

// Opens (or raises and moves) the row's instrument; x = y = -1 restores it from its stored
// geometry only. Returns the window or null.
IInstrumentWindow* OpenInstrument(CTabulorixTree& grid, CTreeItem* node, int x, int y, int flags);
// Closes the instrument of a list row and forgets it.
void CloseRowWindow(CTabulorixTree& grid, int row);
// Nodes (shown or not) with an instrument window.
int CountInstrumentWindows(const CTabulorixTree& grid);

// Stored instrument geometries: values "TLN_IS0".."TLN_IS4" (or "CB0".."CB4") in every sub-key
// of the settings base key, at any depth.
int FindValueInRegistry(int index);
int FindValueInRegistryCB();
// The walk behind both: counts (and with erase deletes) the values prefix + digit 0..4 in every
// sub-key of path, recursively. A prefix shorter than 2 characters does nothing.
void CountRegValues(const std::string& path, const std::string& prefix, int& count, bool erase);
