#pragma once
// What the grid does on the program's window messages (numbers in core/codes/WindowMessages.h) and on
// the system's power events: closing and restyling instrument windows, taking a chosen colour,
// selecting a row by short id, type code, instrument window or series colour, saving day files
// and the instrument arrangement, logging command errors and power events, and requesting a
// rebuild of the device tree. UI thread only; the widget forwards the messages here.

#include <cstdint>
#include <string>

class CTabulorixTree;
class CTreeItem;
class IGridView;

// State bits of the row-selection messages.
enum : std::int64_t { LVIS_FOCUSED = 1, LVIS_SELECTED = 2, LVIS_TOGGLE_CHECK = 0x80 };
// System commands of UM_MINIMIZE_RESTORE.
enum : std::int64_t { SC_MINIMIZE = 0xF020, SC_RESTORE = 0xF120, WM_SYSCOMMAND = 0x0112 };
// Power events (the codes of the system's power broadcast) and the program's own code.
enum : int {
    PBT_APMQUERYSUSPEND = 0,
    PBT_APMSUSPEND = 4,
    PBT_APMRESUMECRITICAL = 6,
    PBT_APMRESUMESUSPEND = 7,
    PBT_APMRESUMESTANDBY = 8,
    PBT_APMPOWERSTATUSCHANGE = 10,
    PBT_APMRESUMEAUTOMATIC = 18,
    PBT_DATAPATH_CHANGED = 20937,
};

// The power status read with each event: AC line (0 off, 1 on, 255 unknown) and battery percent.
struct SPowerStatus {
    int nACLineStatus = 255;
    int nBatteryLifePercent = 255;
};

class CGridMessages {
public:
    // view: the widget that shows grid; it outlives the handlers.
    CGridMessages(CTabulorixTree& grid, IGridView& view) : m_grid(grid), m_view(view) {}

    // Dispatches a program message; returns the handler's result (0 for messages it does not handle).
    std::int64_t Handle(std::uint32_t message, std::int64_t wParam, std::int64_t lParam);

    void OnChildDestroy(std::uintptr_t handle);
    void OnCloseChildWindows(int type);
    // The colour of slot (sub-item 21..24) for the selected row.
    void OnColorChosen(int slot, std::uint32_t colour);
    void OnReInit();
    void OnLogError(int kind, int code);
    void OnLoadDashboard(std::int64_t lParam);
    void OnSaveDashboard(std::int64_t wParam, std::int64_t lParam);
    void OnSaveDayFiles(std::int64_t lParam);
    void OnMinimizeRestore(std::int64_t command);
    void OnSelectRowByShortId(std::uint32_t shortId, std::int64_t state);
    void OnSelectRowByItem(int type, std::int64_t state);
    void OnSelectRowByHwnd(std::uintptr_t handle, std::int64_t state);
    void OnSelectRowByColor(std::uint32_t colour, int category);
    void OnUseSelectedRows(int command);
    // 1 when the event was handled, 0 for a repeat. shiftHeld: SHIFT is down.
    int OnPowerBroadcast(int event, std::int64_t data, const SPowerStatus& status, bool shiftHeld);

    std::uint32_t m_crLastChosen = 0;

private:
    // The common end of the row-selection messages.
    void SelectFoundRow(CTreeItem* node, std::int64_t state);
    void ExpandRootAndParent(CTreeItem* node, bool* expanded = nullptr);

    CTabulorixTree& m_grid;
    IGridView& m_view;
};

// Forgets the remembered power state (tests).
void ResetPowerState();
