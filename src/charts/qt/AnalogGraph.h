#pragma once
// CAnalogGraph: the floating line-chart window. It carries out what CLineChartModel decides:
// paints the model's draw records into a back buffer (no antialiasing), copies it to the screen
// with the cursor overlay and the selection band, and turns mouse, keys, wheel, focus, timer,
// tooltips, context menus and program messages into calls of the model. At most one exists; the
// view makes it through the chart hooks and it deletes itself when closed.

#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

#include "charts/LineChartModel.h"
#include "charts/qt/ChartFrame.h"
#include "charts/qt/ChartWindow.h"
#include "grid/GridSelection.h"

class CColorChooser;
class QPrinter;

// What the window needs of the main window that the program installs at start-up. Empty
// functions: no day selector, CAPS LOCK off, nothing happens.
struct SLineChartLinks {
    // The day selector after the view refilled it: current entry and count.
    std::function<bool(int& current, int& count)> readDaySelector;
    std::function<bool(int entry)> selectDay;
    std::function<std::vector<std::string>()> dayTexts; // entries 1..count-4 of the selector
    std::function<int()> showNextDay;
    std::function<int()> showPreviousDay;
    // The CAPS LOCK indicator (X11: the keyboard extension's indicator).
    std::function<bool()> capsLockOn;
    // The main window's cursors 238, 239 and 241 (null: the standard shape).
    std::function<const QCursor*(int id)> cursor;
    // Recomputes the statistic cells of a stored day or year.
    std::function<void(IGridSelection*)> updateRangeStatistics;
    // Opens a help topic.
    std::function<void(int topic)> openHelp;
    // Writes the globe viewer's start file of a receiver and, once the viewer runs, its live file.
    std::function<void(int receiver)> writeGlobeFile;
};
void SetLineChartLinks(SLineChartLinks links);

class CAnalogGraph : public CChartFrame, public IChartWindow, private ILineChartHost {
    Q_OBJECT
public:
    // view: the main view (receiver of the view's messages); list: the list to plot.
    CAnalogGraph(QWidget* view, IGridSelection* list, int frameStyle);
    ~CAnalogGraph() override;

    // ---- IChartWindow ----
    QWidget* Widget() override { return this; }
    void BindList(IGridSelection* list) override;
    void OnChartAction(long long wParam, long long lParam) override;
    void PrintChart() override;
    void SavePosition(int which) override;
    void Restyle(bool thinBorder) override;
    void Redraw() override;

    // Applies a frame-style word ("GT"): the caption is always shown at first.
    void ApplyFrameStyle(std::uint32_t style);
    // DrawGraph: the paint of mode 0 (other modes belong to the exports: they paint too).
    void DrawGraph(int mode);

    CLineChartModel& Model() { return m_model; }
    const QImage& BackBuffer() const { return m_back; }
    QImage& BackBufferForTest() { return m_back; }
    // The picture the window shows: back buffer, overlay and band.
    QImage ScreenImage();
    bool IsPanning() const { return m_bPanning; }
    void ShowCaption(bool show) { ShowFrameCaption(show); }
    // The chart's own idea of the pointer (the arrow keys walk it).
    QPoint PointerPos() const;
    // Carries out a command of the full or the short menu.
    void RunCommand(int id, bool shortMenu);

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    // The steps of RunCommand by what a command changes; the first two return false for an id
    // that is not theirs.
    bool RunViewCommand(int id);
    bool RunWindowCommand(int id, bool shortMenu);
    void RunDataCommand(int id, bool shortMenu);

    // ---- ILineChartHost ----
    int CaptionTextWidth(const std::string& text) override;
    SChartPoint TextExtent(const std::string& text) override;
    std::string DayName(int weekday, bool abbreviated) override;
    bool ReadDaySelector(int& current, int& count) override;
    bool SelectDayEntry(int entry) override;
    int ShowNextDay() override;
    int ShowPreviousDay() override;
    void PostToView(std::uint32_t message, std::int64_t wParam, std::int64_t lParam) override;
    void PostToGrid(std::uint32_t message, std::int64_t wParam, std::int64_t lParam) override;
    void UpdateRangeStatistics() override;

    SChartEnv Env() const;
    void Apply(const SChartReaction& r, QPoint at);
    void Render(const SChartPicture& pic, QPainter& painter);
    void ShowMenu(bool shortMenu, QPoint globalPos);
    void OnTimer();
    void OnColourChosen(COLORREF colour);
    void OpenColourChooser(QPoint at, COLORREF start);
    void SyncCaption();
    void RebuildFont();
    int VirtualKeyOf(const QKeyEvent* e) const;
    // The chart's reaction to a key: vk, or minus the toolkit's key when it has no VK_ code.
    SChartReaction KeyReaction(int vk, Qt::KeyboardModifiers mods);
    // One step of a pan with the pointer, as the arrow key gridKey (VK_LEFT .. VK_DOWN) steps the
    // chart; a key the chart hands on runs that key's command in the list.
    void PanStep(int gridKey);

    QPointer<QWidget> m_pView;
    CGridSelectionRef m_pList;
    CLineChartModel m_model;
    QImage m_back;
    QFont m_font;     // chart font: bold, height by the client size
    QFont m_textFont; // axis and legend texts
    int m_nFontHeight = 0;
    QTimer m_timer;      // id 3: repaint every 10 s
    QTimer m_trackPause; // the 800 ms pause of small tracking steps
    QPoint m_dragOrigin;     // window drag by the strip: pointer offset in the window
    bool m_bPanning = false; // CTRL + left button: our panning
    QPoint m_panLast;
    int m_nPanX = 0, m_nPanY = 0;
};

// Makes the line chart window (the view's maker installs this).
IChartWindow* CreateLineChart(QWidget* view, IGridSelection* list, int frameStyle);
