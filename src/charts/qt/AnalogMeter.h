#pragma once
// CAnalogMeter: the floating instrument of one grid row. It keeps its state in a
// CInstrumentState, draws the face with QPainter into a static and a dynamic layer (combined by
// exclusive-or) or hands drawing to an OpenGL face when one is installed and wanted, and turns
// mouse, wheel, keys, focus, tooltips and context menus into the instrument's commands. A tool
// window owned by the main window; it tells its grid when it closes and deletes itself.

#include <QImage>
#include <QMargins>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

#include "charts/InstrumentState.h"
#include "charts/qt/ChartFrame.h"
#include "charts/qt/InstrumentGLFace.h"
#include "control/InstrumentLayout.h"
#include "widgets/qt/MDISnapper.h"

class CColorChooser;
class CItemInfo;
class QPainter;

// What the instrument needs of the program; empty functions do nothing.
struct SInstrumentLinks {
    std::function<void(int receiver)> writeGlobeFile; // WriteGoogleEarthKmz
    std::function<const QCursor*(int id)> cursor;     // the main window's cursors (207, 219, 231, 239, 241)
};
void SetInstrumentLinks(SInstrumentLinks links);

class CAnalogMeter : public CChartFrame, public IInstrumentWindow {
    Q_OBJECT
public:
    // grid: receiver of the instrument's messages; owner: the main window (may be null).
    CAnalogMeter(const SInstrumentSetup& setup, QObject* grid, QWidget* owner);
    ~CAnalogMeter() override;

    // ---- IInstrumentWindow ----
    void CloseWindow() override;
    std::uintptr_t GetHandle() const override;
    bool IsWindow() const override { return true; }
    void BringToTop() override;
    void MoveTo(const SRect& rc) override;
    void SetRotation(const std::array<int, 4>& angles) override;
    void SetItemIdentity(const std::string& id, int channel, int type, int category) override;
    void SetCaption(const std::string& text) override;
    void SetTitle(const std::string& text) override;
    void SetColor(int slot, std::uint32_t colour) override;
    void SetValue(double value) override;
    void SetOption(int option, bool on) override;
    void SetRange(double start, double end) override;
    void SetUnit(const std::string& unit) override;
    void SetLimits(double lower, double upper) override;
    void SetScaleDecimals(int decimals) override;
    void SetValueDecimals(int decimals) override;
    void Redraw() override;
    void ApplyFrameStyle(int style) override;
    void Restyle(bool thin) override;
    void SaveArrangement(std::int64_t wParam, std::int64_t lParam) override;

    // Stores the place (mode -1: the arrangement value, else the personal one).
    void SavePosition(int mode);
    // Prints the window's picture on one page.
    int PrintInstrument();
    // The picture as shown: the static layer combined with the dynamic one, or the OpenGL frame.
    QImage FaceImage();
    // Draws the painted face straight onto a painter (a printer's page): both passes into it, in
    // their own colours, without the two layers and their composite.
    void PaintFace(QPainter& p, const QRect& rc);

    CInstrumentState& State() { return m_state; }
    bool UsesOpenGL() const { return m_pGLFace != nullptr; }
    void ShowCaption(bool show);
    // Runs a menu command (also used by tests).
    void RunCommand(int id, QPoint at);
    // The instrument's timer step (100, 400 or 950 ms).
    void OnTimer();
    int TimerInterval() const { return m_timer.interval(); }
    std::string TooltipText(bool overClient);
    // The cursor for a client point without a button held (the part under it, SHIFT, the face).
    void UpdateCursor(QPoint point);
    // Takes the row's check box (bit 28 of its flag word) and its recorded minimum and maximum
    // into the state; sets or clears the check box.
    void ReadRow();
    void SetRowMark(bool on);

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    // ---- painted face (AnalogMeterFace.cpp) ----
    void DrawFace(bool force);
    void DrawStaticFace(QPainter& p, const QRect& rc);
    void DrawDynamicLayer(QPainter& p, const QRect& rc, bool buffered);
    void DrawScaleArc(QPainter& p, double a1, double a2);
    void DrawTick(QPainter& p, double pos, double inner, double outer, double label, bool labelled);
    // The row's icon (16 x 16 stretched to 16 * scale) in a 3-D frame at a corner; into the
    // dynamic layer prepared for the exclusive-or with the static one.
    void DrawRowIcon(QPainter& p, int x, int y, int scale, bool intoDynamicLayer);
    QPoint PointAt(double angle, double k) const;
    void FitFont(int w, int h);

    void SetUpFace();
    void PlaceGLFace();
    void FallBackToPainted();
    void RecomputeSharedColours();
    void UpdateCaptionText();
    void ApplyFrameVariant(bool withCaption);
    // The placed frame rectangle (MoveTo): the margins the window's frame has now, the window
    // fitted into the rectangle with them, and the check that fits it again once a window
    // manager framed the window.
    QMargins FrameMargins() const;
    void FitToPlacedFrame();
    void KeepPlacedFrame();
    void OpenColourChooser(QPoint at, dword start);
    void OnColourChosen(dword colour);
    void ShowMenu(bool shortMenu, QPoint global);
    void StandardView();
    void PostToGrid(std::uint32_t message, std::int64_t wParam, std::int64_t lParam);
    void SendToGrid(std::uint32_t message, std::int64_t wParam, std::int64_t lParam);
    int PickedPart(QPoint p);
    CItemInfo* OwnRow() const;
    // The grid as the rows' selection; null when the object the instrument reports to is none.
    IGridSelection* GridSelection() const;
    const QCursor* Cursor(int id) const;

    CInstrumentState m_state;
    QPointer<QObject> m_pGrid;
    // The OpenGL face, owned by the window (a face that is its own widget leaves the window when
    // deleted); null for the painted face.
    std::unique_ptr<IInstrumentGLFace> m_pGLFace;
    QTimer m_timer;
    CMDISnapper m_snapper;
    QImage m_static, m_dynamic;
    QRect m_lastRect;
    // The frame rectangle the window was placed at, with the frame margins and the window
    // geometry of that placement; null once the frame came or the window was moved or sized.
    QRect m_placedFrame;
    QMargins m_placedMargins;
    QRect m_placedGeometry;
    QFont m_font;
    bool m_bFontValid = false;
    int m_nMouseMode = 0;
    QPoint m_ptLastMouse, m_ptDragStart;
    QRect m_rcDragStart;
    // face geometry
    int m_cx = 0, m_cy = 0, m_r = 0, m_hub = 2;
    QRect m_valueBox;
    double m_dSweepDeg = 1, m_dSweepRad = 1, m_dRadPerUnit = 1;
    bool m_bSmall = false;
    bool m_bTurnCursor = false; // the turning cursor is shown
};

// Opens an instrument for the grid object (the factory the program installs uses this).
CAnalogMeter* CreateAnalogMeter(const SInstrumentSetup& setup, QObject* grid, QWidget* owner);

// The factory the program installs: an instrument belongs to the grid that has the focus (the
// grid that opens it), else to the main grid; the grid's window owns it.
class CAnalogMeterFactory : public IInstrumentFactory {
public:
    // owningGrid finds that grid; without it an instrument has none.
    explicit CAnalogMeterFactory(std::function<QWidget*()> owningGrid = {}) : m_owningGrid(std::move(owningGrid)) {}
    IInstrumentWindow* CreateInstrument(const SInstrumentSetup& setup) override;
    SGridPoint CursorPosition() override;

private:
    QWidget* OwningGrid() const;

    std::function<QWidget*()> m_owningGrid;
};
