#pragma once
// CTestGLView: the OpenGL view that draws the analog instrument (dial, rim, scale, limit zones,
// needle, marks, value box, title, item icon, status lamp) and, while "GLTest" is above 0, the
// diagnostic test scene turned by the trackball. The analog instrument window hosts it as its
// OpenGL face and fills m_State; the view reads the state under the scene lock.
//
// Pick names: RenderInstrument in select mode loads a name before each element (the colour
// slot where an element has one); GetPickName answers the name under a client point.

#include <QImage>
#include <QPointF>

#include <mutex>
#include <string>

#include "charts/InstrumentScene.h"
#include "charts/Trackball.h"
#include "charts/qt/GLEnabledView.h"

// Mouse-message key flags of the handlers.
enum : unsigned { MK_LBUTTON = 0x1, MK_RBUTTON = 0x2, MK_SHIFT = 0x4, MK_CONTROL = 0x8, MK_MBUTTON = 0x10 };

// The key-state flags and pixel point of a Qt mouse event, in the form the scene's handlers take.
unsigned MouseKeyFlags(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers);
SPoint MousePoint(const QPointF& p);

class CTestGLView : public CGLEnabledView {
    Q_OBJECT
public:
    explicit CTestGLView(QWidget* parent = nullptr);
    ~CTestGLView() override;

    // The instrument drawn (filled by the host under m_critSectionAM) and the item's icon.
    SInstrumentState m_State;
    void SetItemIcon(const QImage& icon) { m_ItemIcon = icon; }

    void InitGL() override;
    void ResizeGL(int cx, int cy) override;
    void DrawGL() override;
    void GetVideoMode(int* colour, int* depth, int* doubleBuffer) override;
    COLORREF SlotColor(int slot) const override;

    void CreateDisplayList();
    void DeleteDisplayLists();
    // Draws the instrument into the current context (the caller holds the scene lock).
    void RenderInstrument(bool bActive);
    void DrawCone(double baseRadius, double topRadius, double height, int slices);
    void DrawBox(float x0, float x1, float y0, float y1, float z0, float z1);
    void DrawFrame(float x0, float x1, float y0, float y1, COLORREF fill, COLORREF lowerRight, COLORREF upperLeft);
    void DrawItemIcon(bool bActive);

    void DrawScale(double start, double end, int slot);
    void DrawLimitZones(double low, double high);
    void DrawNeedleAndLimits();
    void DrawNeedle(double value, int pickName);
    void DrawMark(double value, int slot);
    void DrawValueBox();
    void DrawCompactText(bool bLarge);
    void DrawWebAddress(double y);

    // The pick name under a client point; -1 none or ambiguous, 0 without OpenGL.
    int GetPickName(int ignored, int x, int y);
    void OnLButtonDown(unsigned flags, const SPoint& point);
    void OnLButtonUp(unsigned flags, const SPoint& point);
    void OnOtherButtonDown(unsigned flags, const SPoint& point);
    void OnOtherButtonUp(unsigned flags, const SPoint& point);
    void OnMouseMove(unsigned flags, const SPoint& point);
    bool OnMouseWheel(unsigned flags, short delta, const SPoint& point);
    void ShowGLInformation();

    // The render routine of a paint: GL_RENDER mode, sizing, clearing, then the instrument (or
    // the test scene while "GLTest" is above 0) under the scene lock.
    void RenderScene();

    float m_fViewRotZ = 0;
    int m_nMyCaseList = -1, m_nMyCoverList = -1, m_nMyFaceList = -1, m_nMyLogoList = -1, m_nMyScaleList = -1,
        m_nMyTorusList = -1, m_nMyWWWList = -1, m_nMyWWWList2 = -1;
    int m_nIconTexture = -1;
    float m_afLightPosition[4] = {-10, -10, 5, 1};
    SPoint m_ptLastMouse;
    CBallController m_BallController;
    std::mutex m_critSectionAM; // the scene lock: rendering, picking, list building

protected:
    void PaintScene() override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void SetConstraintFromFlags(unsigned flags);
    double ShownValue() const { return m_State.bDamped ? m_State.dTargetValue : m_State.dValue; }
    std::string WebAddress() const;
    QImage m_ItemIcon;
};
