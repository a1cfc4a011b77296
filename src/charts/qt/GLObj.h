#pragma once
// The OpenGL object bases of the chart windows: CGL3DObj (the 3-D chart) and CGLObj (the class
// chart). Each is a plain object owned by its chart's QOpenGLWidget, which owns the context; the
// object keeps the scene's projection, rotation, clear colour and lighting and renders the
// chart's display lists. The charts take their numbered lists from glGenLists (list names are
// shared in the share group) and hand base and count to the object: Render executes
// m_nListBase .. m_nListBase + m_nListCount - 1.
//
// Init is called from the widget's initializeGL; it leaves the context current, as does
// MakeCurrent. Everything runs on the UI thread.

#include "core/foundation/Types.h"

class QOpenGLWidget;

class CGLObj {
public:
    CGLObj();
    virtual ~CGLObj();
    CGLObj(const CGLObj&) = delete;
    CGLObj& operator=(const CGLObj&) = delete;

    // Binds the object to its chart widget (whose context is current in initializeGL): checks the
    // context (the box "ChoosePixelFormat failed" without one, "SetPixelFormat failed (no OpenGL
    // compatible video mode)" once per run without a compatibility context), reserves the shared
    // label-font lists when they are missing, and sets the start state. False fails the chart.
    virtual bool Init(QOpenGLWidget* wnd);
    // Makes the widget's context current; false without a widget or context.
    virtual bool MakeCurrent();
    virtual void SetProjection();
    virtual void InitState();
    virtual void Render();
    // Viewport and aspect (cx / cy, or cx when cy is 0), then the projection.
    virtual void Resize(int cx, int cy);
    virtual void SetClearColor(int slot, COLORREF colour);
    virtual void InitLighting();
    // A closed cylinder of one stack along +z (a disk for height 0); the matrix ends where it began.
    virtual void DrawCylinder(double radius, double height, int slices);
    virtual void GetVideoMode(int* colour, int* depth, int* doubleBuffer);

    QOpenGLWidget* m_pWnd = nullptr;
    int m_nListBase = 0;  // first numbered list of the chart, 0 = none
    int m_nListCount = 0; // lists from the base that Render executes
    float m_fClearRed = 0.9f, m_fClearGreen = 0.9f, m_fClearBlue = 0.99f;
    float m_fRotY = 0, m_fRotX = 0, m_fRotZ = 0;
    float m_fPosX = 0, m_fPosY = 0;
    float m_fDistance = 0;
    float m_fEyeDistance = 7.2f;
    double m_dScale = 1.0; // read only by the derived charts
    double m_dNear = 0.2;
    double m_dFar = 40.0;
    double m_dDepth = 14.0; // read only by the derived charts
    double m_dAspect = 1.0;

protected:
    // The context checks and the label-font lists shared by both Init forms.
    bool InitContext(QOpenGLWidget* wnd, const char* tag);
    void ExecuteNumberedLists();
};

class CGL3DObj : public CGLObj {
public:
    CGL3DObj();
    ~CGL3DObj() override;

    bool Init(QOpenGLWidget* wnd) override;
    bool MakeCurrent() override;
    void Render() override;
    // Also reserves the six part lists.
    void InitLighting() override;
    void DrawCylinder(double radius, double height, int slices) override;

    int m_bFastDraw = 0;
    int m_nPoints = 0;
    int m_nLists[6] = {};
};
