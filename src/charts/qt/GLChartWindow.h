#pragma once
// The shared body of the two OpenGL chart windows (the 3-D route chart CGL_3DGraph and the
// class chart CGL_Graph): a floating tool window bound to a list, holding one QOpenGLWidget
// whose context the chart's OpenGL object (CGL3DObj or CGLObj, a base of the chart) sets up,
// sizes and renders. The window keeps the frame style, the stored position, the repaint timer,
// the mouse, wheel and key handling (through CGLChartInput), the colour chooser, the context
// menu's shared commands, printing from the frame buffer and the window's end. The two charts
// add their drawing pass, their menu and their own commands.
//
// Each paint makes the object's context current, runs the chart's drawing pass (which compiles
// the display lists, texts included: the shared bitmap font lists at raster positions) and lets
// the object render. The mouse and keys change the window's view record; each paint hands it to
// the object.

#include <QImage>
#include <QOpenGLWidget>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "charts/GLChartMenus.h"
#include "charts/GLChartRules.h"
#include "charts/qt/ChartFrame.h"
#include "core/foundation/Types.h"
#include "charts/qt/ChartWindow.h"
#include "grid/GridSelection.h"

class CColorChooser;
class QCursor;
class CGLObj;
class CTabulorixTree;

// Draws text at the current raster position with the shared bitmap font lists (one list per
// Windows-1252 code, from gTVS.nGLBitmapFontBase); nothing while those lists do not exist. The
// list base is saved and restored around the call.
void DrawChartText(const std::string& text);
// Sets a colour as material (ambient and diffuse, front and back) with an alpha.
void SetChartMaterial(COLORREF colour, float alpha);

class CGLChartWindow : public CChartFrame, public IChartWindow {
    Q_OBJECT
public:
    // gl: the chart's OpenGL object (a base of the chart, constructed before this part).
    CGLChartWindow(EGLChart kind, QWidget* view, IGridSelection* list, CGLObj& gl);
    ~CGLChartWindow() override;

    // ---- IChartWindow ----
    QWidget* Widget() override { return this; }
    void BindList(IGridSelection* list) override; // SetSourceList
    void OnChartAction(long long, long long) override {}
    void PrintChart() override;
    void SavePosition(int which) override;
    void Restyle(bool thinBorder) override;
    void Redraw() override;

    // The frame-style word ("GT"): bit 0 hides the caption.
    void ApplyFrameStyle(std::uint32_t style);
    void ShowCaption(bool show) { ShowFrameCaption(show); }
    // The picture of the chart: the frame buffer of its OpenGL widget.
    QImage Picture();
    // The OpenGL object's Init worked (false: no OpenGL for this window).
    bool SetUpOk() const { return m_bGLReady; }
    SGLView& View() { return m_view; }
    // The widget that holds the chart's OpenGL context.
    QOpenGLWidget* Surface() { return m_pSurface; }
    CGLChartInput& Input() { return m_input; }
    // Starts the 10-s repaint.
    void StartTimer() { m_timer.start(); }
    COLORREF GridColour() const { return m_crGrid; }
    COLORREF BackgroundColour() const { return m_crBackground; }
    // Runs a menu command as the context menu would.
    void RunCommand(int id);
    // The items the context menu shows now.
    std::vector<SMenuItem> MenuItems();

    // ---- called by the OpenGL widget ----
    // Its context exists and is current: Init and InitLighting of the object, then the chart's
    // own lists.
    void OnSurfaceInit();
    void OnSurfaceResize(int cx, int cy);
    // MakeCurrent, the view into the object, DrawGraph, Render.
    void OnSurfacePaint();
    void OnSurfaceMouse(QMouseEvent* e, int kind);
    void OnSurfaceWheel(QWheelEvent* e);
    void OnSurfaceMenu(QContextMenuEvent* e);

protected:
    // The drawing pass (the context is current).
    virtual void DrawGraph() = 0;
    // The chart's numbered lists, once the object has set up (the context is current).
    virtual void InitChartLists() = 0;
    virtual std::vector<SMenuItem> BuildMenu(CTabulorixTree& tree) = 0;
    // The chart's own commands; false for the shared ones.
    virtual bool RunOwnCommand(int id) = 0;
    virtual std::string CopyValues() = 0;
    // The ids of the print command and the help topic of the menu.
    virtual int MenuHelpTopic() const = 0;
    // The object's angles and distance as the view record's start.
    void TakeViewFromObject();
    // Reserves count consecutive numbered lists for the object (keeping a larger block); false
    // when none could be had. The context is current.
    bool ReserveLists(int count);
    // Deletes the object's numbered lists and, for the 3-D object, its part lists while the
    // OpenGL widget still exists, then unbinds the object from the widget (the most derived
    // destructor calls it: the object part outlives the widget).
    void ReleaseGLObject(int* partLists, int partCount);
    int Section() const; // settings section of the chart
    CTabulorixTree* Tree() const;
    void PostToView(std::uint32_t message, std::uint32_t wParam, std::uint32_t lParam);
    void PostToList(std::uint32_t message, std::uint32_t wParam, std::uint32_t lParam);
    void SendToList(std::uint32_t message, std::uint32_t wParam, std::uint32_t lParam);
    void SetCaptionText(const std::string& text);
    void OpenColourChooser(QPoint at, COLORREF start);
    void Apply(const SGLReaction& r, QPoint at);
    // A workbook export waits for the next pass.
    void RequestExport();

    bool event(QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

    EGLChart m_kind;
    CGLObj& m_gl;
    QPointer<QWidget> m_pView;
    CGridSelectionRef m_pList;       // the list drawn (SetSourceList replaces it)
    CGridSelectionRef m_pParentList; // the list given at construction
    SGLView m_view;
    CGLChartInput m_input;
    QOpenGLWidget* m_pSurface = nullptr;
    bool m_bGLReady = false;
    int m_nListsReserved = 0; // numbered lists reserved from the object's m_nListBase
    QTimer m_timer;           // repaint every 10 s (timer 5 of the 3-D chart, 4 of the class chart)
    int m_nColorSlot = 24;
    std::uint32_t m_dwFrameStyle = 0;
    COLORREF m_crGrid, m_crLimit, m_crBackground;
    bool m_bExportPending = false;
    bool m_bMultiRow = false; // the class chart shows a set of rows
    QPoint m_pressWindowPos;  // window position at the press of a window move
};

// The OpenGL set-up of the next chart windows is made to fail (tests of the failure path).
void SetGLChartSetUpFailureForTest(bool fail);
// The program's rotate cursor (cursor resource 231) that the charts show over their inner
// rectangle; without one (or when it answers null) the window keeps the default cursor.
void SetGLChartRotateCursor(std::function<const QCursor*()> cursor);
