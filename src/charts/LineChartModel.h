#pragma once
// CLineChartModel: everything the line chart decides without a window. A paint turns the bound
// list (its tree: selected row, focus cell, zoom window, shown period) and the rows' history
// stores into a list of plain draw records; the window only carries them out with its painter.
// The same object keeps the chart's interaction state (drag, zoom clicks, hit code, legend,
// colours, the series table of the last paint) and answers the mouse, keys, tooltips and menus
// with the changes they make and the messages they send.
//
// Threads: UI thread only. Samples are read while device threads may write them (relaxed reads).

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "charts/LineChartExportPass.h"
#include "charts/LineChartRules.h"
#include "charts/LineChartSeries.h"
#include "core/foundation/Types.h"

class CTabulorixTree;
class CTreeItem;

struct SChartPoint {
    int x = 0;
    int y = 0;
    bool operator==(const SChartPoint&) const = default;
};

struct SChartRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool Contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
    bool operator==(const SChartRect&) const = default;
};

// One draw record. Lines follow the drawing convention of the chart: the end point is not drawn.
enum class EChartOp {
    Gradient, // rc filled with horizontal lines from colour (top) to colour2 (bottom)
    FillRect, // rc in colour
    Line,     // (x1, y1) - (x2, y2), pen colour/penStyle/width
    Polyline, // nFirst .. nFirst + nCount - 1 of the picture's points, pen colour, width 1
    Text,     // text at (x1, y1): align, colour, opaque with colour2, chart font or not
    Hatch,    // rc filled with an 8 x 8 pattern: pattern bits 0 = colour, 1 = transparent
    Bitmap,   // picture nBitmap at (x1, y1), 0xC0C0C0 transparent
    Frame3D,  // rc: top/left in colour, bottom/right in colour2
};
enum : int { PEN_SOLID = 0, PEN_DOT = 1, PEN_DASHDOT = 2 };
enum : int { TEXT_LEFT = 0, TEXT_CENTRE = 1 };
enum : int { TEXT_TOP = 0, TEXT_BOTTOM = 1 };
// The chart's pictures.
enum : int { BMP_NEXT_ON = 180, BMP_NEXT_OFF = 181, BMP_PREV_ON = 182, BMP_PREV_OFF = 183, BMP_LEGEND_CLOSE = 196 };

struct SChartOp {
    EChartOp op = EChartOp::FillRect;
    SChartRect rc;
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    COLORREF colour = 0;
    COLORREF colour2 = 0;
    int penStyle = PEN_SOLID;
    int width = 1;
    int align = TEXT_LEFT;
    int valign = TEXT_TOP;
    bool opaque = false;
    bool chartFont = false;
    const std::uint8_t* pattern = nullptr;
    int nBitmap = 0;
    std::size_t nFirst = 0, nCount = 0;
    std::string text;
};

struct SChartPicture {
    std::vector<SChartOp> ops;
    std::vector<SChartPoint> points;
};

// What the chart needs of the program around it. Tests install fakes; the window installs the
// real ones (fonts, the day selector of the main window, messages to view and grid).
class ILineChartHost {
public:
    virtual ~ILineChartHost() = default;
    // Width of a text in the caption font.
    virtual int CaptionTextWidth(const std::string& text) = 0;
    // Width and height of a text in the chart's drawing font.
    virtual SChartPoint TextExtent(const std::string& text) = 0;
    // Day names of the user's locale, weekday 0 = Sunday.
    virtual std::string DayName(int weekday, bool abbreviated) = 0;
    // The day selector after the view refilled it: the current entry and the entry count; false
    // when there is none.
    virtual bool ReadDaySelector(int& current, int& count) = 0;
    // Selects an entry of the day selector; false when that fails.
    virtual bool SelectDayEntry(int entry) = 0;
    // The view's day stepping with SHIFT held (0 when nothing changed).
    virtual int ShowNextDay() = 0;
    virtual int ShowPreviousDay() = 0;
    // Program messages (core/codes/WindowMessages.h) to the main view or to the list.
    virtual void PostToView(std::uint32_t message, std::int64_t wParam, std::int64_t lParam) = 0;
    virtual void PostToGrid(std::uint32_t message, std::int64_t wParam, std::int64_t lParam) = 0;
    // Recomputes the statistic cells of a stored day or year for the new window.
    virtual void UpdateRangeStatistics() = 0;
};

// Per-call facts of the window.
struct SChartEnv {
    int cx = 0, cy = 0;       // client size
    bool hasFocus = false;    // the chart holds the keyboard focus
    bool capsLock = false;    // CAPS LOCK is on
    bool captionShown = true; // the window shows its caption
    bool shift = false, ctrl = false;
    bool foreground = false;   // the chart is the active window
    int fontHeight = 16;       // chart font
    SChartPoint mouse{-1, -1}; // pointer in client coordinates
};

// View of the list: 0 today, 1 a stored day, 2 a year.
enum : int { CHART_VIEW_TODAY = 0, CHART_VIEW_DAY = 1, CHART_VIEW_YEAR = 2 };

// Results of an interaction the window carries out.
struct SChartReaction {
    bool repaint = false;      // DrawGraph (mode 0) and invalidate
    bool captureMouse = false; // grab the mouse
    bool releaseMouse = false;
    bool moveWindowMode = false; // the drag moves the window (state 3 begun)
    bool savePosition = false;
    bool showCaption = false; // put the caption back
    bool takeFocus = false;
    bool openColourChooser = false; // at the click point with colourStart
    COLORREF colourStart = 0;
    bool warpPointer = false; // move the pointer to pointer
    SChartPoint pointer;
    bool delayRedraw = false; // small tracking step: the redraw waits 800 ms
    bool forwardKey = false;  // the key goes on to the list
    int cursor = 0;           // 0 default, 238, 239, 241
    bool toolTipOff = false;
    bool closeChildWindows = false; // posted to the grid
    int help = 0;                   // open this help topic
};

// The help key (the program's key numbers are the Windows virtual-key numbers).
enum : int { CHART_VK_F1 = 0x70 };

class CLineChartModel {
public:
    explicit CLineChartModel(ILineChartHost& host);

    void Bind(CTabulorixTree* tree) { m_pTree = tree; }
    CTabulorixTree* Tree() const { return m_pTree; }

    // ---- the paint ----
    // The whole chart; with the busy bit set (a paint already runs) nothing happens and false
    // is returned. Rewrites the series table, axis range, steps, colours, legend rectangle,
    // options 20/21, the caption and, when following now, the zoom window.
    bool Paint(const SChartEnv& env, SChartPicture& out);
    // An export that receives the next paints' pass (null: none).
    void SetPassSink(ILineChartPassSink* sink) { m_pPassSink = sink; }
    // The cursor overlay over a finished paint (drawn on the screen after each copy).
    void PaintCursor(const SChartEnv& env, bool contextMenuOpen, SChartPicture& out);

    // ---- state read by the window ----
    const std::string& WindowText() const { return m_strWindowText; }
    void SetWindowText(std::string text) { m_strWindowText = std::move(text); }
    int View() const;
    // Zoom window of the current level (start, end).
    int WindowStart() const;
    int WindowEnd() const;
    int ZoomLevel() const;
    const std::vector<CTreeItem*>& SeriesTable() const { return m_apSeries; }
    bool GroupMode() const { return m_bGroupMode; }
    double AxisLow() const { return m_dAxisLow; }
    double AxisHigh() const { return m_dAxisHigh; }
    int LabelStep() const { return m_nLabelStep; }
    int MinorStep() const { return m_nMinorStep; }
    bool LegendDrawn() const { return m_bLegendDrawn; }
    const SChartRect& LegendRect() const { return m_rcLegend; }
    SChartRect LegendCloseBox() const;
    int DragState() const { return m_nDragState; }
    bool BandDrawn() const { return m_bBandDrawn; }
    int ClickCount() const { return m_nClickCount; }
    const SChartRect& Selection() const { return m_rcSelection; }
    // Second of the local day of now (86399 in stored days).
    int NowSecond() const;

    // ---- interaction ----
    int HitTest(int x, int y, int cx, int cy) const;
    SChartReaction OnLButtonDown(const SChartEnv& env, int x, int y);
    SChartReaction OnMouseMove(const SChartEnv& env, int x, int y);
    SChartReaction OnLButtonUp(const SChartEnv& env, int x, int y);
    SChartReaction OnLButtonDblClk(const SChartEnv& env, int x, int y);
    // VK_ codes of the program (keys the window translated).
    SChartReaction OnKeyDown(const SChartEnv& env, int vk, bool panning);
    SChartReaction OnSetCursor(const SChartEnv& env, int x, int y);
    const SChartPoint& Pointer() const { return m_ptPointer; }
    void SetPointer(SChartPoint pt) { m_ptPointer = pt; }
    void OnFocus(bool gained);
    // A second context menu while one is open raises the zoom level.
    void OnContextMenuWhileOpen();
    void ResetClickCount() { m_nClickCount = 0; }

    // ---- texts ----
    // The period text of the selection (rubber band) as the caption and the band tip show it.
    std::string SelectionText(const SChartEnv& env) const;
    // The caption with its range part replaced by the selection text.
    std::string CaptionWithSelection(const SChartEnv& env) const;
    // The tooltip text for the pointer (empty: no tip).
    std::string ToolTipText(const SChartEnv& env, int x, int y);
    std::string HoverText(const SChartEnv& env, int x, int y, bool longForm);
    // "Werte kopieren": 20 TAB-led fields of the listed series' values at the cursor, then "\n";
    // the field of a series without a sample there stays empty, as the cursor shows no value.
    std::string CopyValuesText(const SChartEnv& env) const;

    // ---- GPS replay ----
    // Writes the stored GPS values of second t into receiver record 0 (target != 0) or 4.
    int ReplayGpsPosition(int t, int target);

    // ---- settings of the window ----
    bool m_bAutoScale = true;
    bool m_bShowLimits = true;
    bool m_bShowLegend = true;
    COLORREF m_crGrid = 0x6F6F6F;
    COLORREF m_crBackground = 0xFFFFFF;
    COLORREF m_crLimits = 0x0000FF;
    int m_nHitCode = 0;
    std::uint32_t m_nFrameStyle = 0;
    bool m_bBusy = false; // a paint runs
    SChartPoint m_ptCursor;

private:
    struct SPaint;
    struct SSlots;
    bool PaintBody(const SChartEnv& env, SPaint& p);
    void ReadPaintSelection(CTabulorixTree& tree, SPaint& p);
    void ChoosePaintFocus(const SChartEnv& env, CTabulorixTree& tree, SPaint& p);
    void DrawBackgroundAndTimeAxis(SPaint& p, const SSeries* focusedRow);
    void DrawGroupCaption(SPaint& p);
    bool ComputeSlots(CTabulorixTree& tree, const SPaint& p, SSlots& sl);
    void BeginSinkPass(CTabulorixTree& tree, const SPaint& p, const SSlots& sl, const SSeries* focusedRow);
    bool RowIsPlotted(CTabulorixTree& tree, const SPaint& p, CTreeItem* root, CTreeItem* x) const;
    void PlotSeries(const SChartEnv& env, CTabulorixTree& tree, SPaint& p, const SSlots& sl, CTreeItem* x,
                    bool& totalsAllowed);
    void ScaleFocusSeries(const SChartEnv& env, CTabulorixTree& tree, SPaint& p, const SSlots& sl, CTreeItem* x,
                          const SSeries& s, const std::vector<int>& raw, const std::vector<bool>& held, int& low,
                          int& high);
    void DrawSeriesLine(const SChartEnv& env, SPaint& p, const SSlots& sl, const SSeries& s,
                        const std::vector<int>& raw, const std::vector<bool>& held, int low, int high);
    void DrawFocusCaption(CTabulorixTree& tree, SPaint& p, const SSlots& sl, CTreeItem* x, const SSeries& s,
                          bool& totalsAllowed);
    void DrawSummerTimeBar(const CTabulorixTree& tree, SPaint& p);
    void DrawDayButtons(const SChartEnv& env, SPaint& p);
    void DrawDemoWatermark(const SChartEnv& env, SPaint& p);
    void DrawDayTimeAxis(SPaint& p, const SSeries* row);
    void DrawYearTimeAxis(SPaint& p, const SSeries* row);
    void DrawValueAxis(SPaint& p, double low, double high, const SSeries* row);
    void DrawLimitBands(SPaint& p, double low, double high, const SSeries& s);
    void DrawLegend(SPaint& p);
    void LegendPeriodLines(std::string& line1, std::string& line2) const;
    std::string RangeText(bool shortForm, bool withDuration) const;
    std::string UnitLabel(const SSeries* row, bool& hourlyForm) const;
    void SetCaption(const std::string& caption);
    std::string DayLine() const;
    int CurrentLimit() const; // N of the hover text
    std::int64_t ShownDayStart() const;
    void SetWindow(int start, int end);
    bool ReadSelected(CTreeItem*& selected, SSeries& series) const;
    bool Tracking() const;
    // The slot the cursor at time t shows: the one before the slot of t (ten seconds or hours).
    int CursorSlot(int t) const;
    // The value of a series shown at time t by the cursor, none where its slot holds no sample.
    std::optional<double> ValueAt(const SSeries& s, int t) const;

    ILineChartHost& m_host;
    CTabulorixTree* m_pTree = nullptr;
    std::string m_strWindowText;
    int m_nDragState = 0;
    int m_nClickCount = 0;
    bool m_bBandDrawn = false;
    SChartRect m_rcSelection;
    bool m_bLegendDrawn = false;
    SChartRect m_rcLegend;
    int m_nLabelStep = 3600;
    int m_nMinorStep = 900;
    bool m_bGroupMode = false;
    double m_dAxisLow = 0, m_dAxisHigh = 100;
    std::vector<CTreeItem*> m_apSeries;
    int m_nFocusSeriesRawLow = 0, m_nFocusSeriesRawHigh = 0;
    // The pointer as the chart knows it: mouse moves set it, the arrow keys walk it (the window
    // moves the real pointer there where the desktop allows).
    SChartPoint m_ptPointer;
    ILineChartPassSink* m_pPassSink = nullptr;
};

// The price factor of the cost view for a row: from the driver record (meter, S0 adapter, RS485
// counter, Modbus meter) whose index is the group index of the row's root. The index comes from
// the root's text, so one outside the record's table gives 1.
double CostViewPriceFactor(const CTabulorixTree& tree, CTreeItem* node);

// Fields of the gradient: the colour of row i of count rows from start to end colour.
COLORREF GradientColour(COLORREF from, COLORREF to, int i, int count);
