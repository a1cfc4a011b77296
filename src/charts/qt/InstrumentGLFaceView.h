#pragma once
// The OpenGL face of the analog instrument window: the instrument scene view as a child that
// fills the window's client area. Before each frame the view copies the window's instrument
// state into the scene's record; mouse input it does not use itself goes on to the window (the
// window moves, turns, picks colours and opens its menus), keys stay with the window.
//
// The shared set-up tries one context of the program's context group on an off-screen surface
// and answers the renderer class (positive) or a failure (negative).

#include "charts/qt/InstrumentGLFace.h"
#include "charts/qt/TestGLView.h"

#include <QPointer>

class CInstrumentState;

class CInstrumentGLView : public CTestGLView {
public:
    CInstrumentGLView(QWidget* parent, const CInstrumentState& source);

    // Copies the window's instrument state into the scene's record (under the scene lock).
    void TakeState();

protected:
    void PaintScene() override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    const CInstrumentState& m_source;
};

class CInstrumentGLFace : public IInstrumentGLFace {
public:
    CInstrumentGLFace(QWidget* parent, const CInstrumentState& state);
    ~CInstrumentGLFace() override;

    QWidget* Widget() override { return m_view; }
    void Repaint() override;
    QImage Grab() override;
    int Pick(QPoint point) override;
    void SetPartColour(int part, unsigned colour) override;
    void ShowInformation() override;

    CInstrumentGLView* View() { return m_view; }

private:
    QPointer<CInstrumentGLView> m_view;
};

// The shared OpenGL set-up (see above).
int InstrumentGLSetUpOfGroup();
// The maker of the OpenGL face; null when the program has no OpenGL context group.
IInstrumentGLFace* MakeInstrumentGLFace(QWidget* parent, CInstrumentState& state);
// Installs the set-up and the maker for the instrument windows.
void InstallInstrumentGLFace();
