#pragma once
// The seam through which an instrument window gets its OpenGL face. The OpenGL library installs
// a maker at start-up; without one, or when the maker gives null (the OpenGL set-up failed), the
// instrument paints its face with QPainter and says nothing.

#include <QImage>
#include <QPoint>

class QWidget;
class CInstrumentState;

class IInstrumentGLFace {
public:
    virtual ~IInstrumentGLFace() = default;
    // The child widget that fills the instrument's client area.
    virtual QWidget* Widget() = 0;
    // Asks for a new frame (without erasing).
    virtual void Repaint() = 0;
    // The rendered picture (for printing and window copies).
    virtual QImage Grab() = 0;
    // The part under a client point, negative for none.
    virtual int Pick(QPoint point) = 0;
    // The part colour routine (part 12: the needle colour).
    virtual void SetPartColour(int part, unsigned colour) = 0;
    // Shows the OpenGL information dialog (vendor, renderer, version, extensions) modally.
    virtual void ShowInformation() = 0;
};

// Makes the face as a child of parent, drawing from state; null when OpenGL cannot be set up.
using InstrumentGLFaceMaker = IInstrumentGLFace* (*)(QWidget* parent, CInstrumentState& state);
void SetInstrumentGLFaceMaker(InstrumentGLFaceMaker maker);
InstrumentGLFaceMaker GetInstrumentGLFaceMaker();

// The shared pixel-format state of the OpenGL windows: 0 not set up, positive set up, negative
// failed. The OpenGL library updates it.
int InstrumentPixelFormatState();
void SetInstrumentPixelFormatState(int state);

// The shared OpenGL set-up the OpenGL library installs: answers the new pixel-format state
// (positive when OpenGL can draw, negative when it cannot).
using InstrumentGLSetUp = int (*)();
void SetInstrumentGLSetUp(InstrumentGLSetUp setUp);
// Runs the installed set-up and records its answer as the pixel-format state; true when OpenGL
// can draw. Without an installed set-up nothing changes and the answer is false.
bool SetUpInstrumentGL();
