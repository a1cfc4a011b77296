#pragma once
// The OpenGL objects all OpenGL views share: the share context (Qt's global share context;
// gTVS.hGLRC points at it once a view has set up), the font lists, the environment texture and
// the GLU quadric. Display lists and textures live in the share group, so every view's context
// sees them.

#include <QSurfaceFormat>

#include <GL/gl.h>
#include <GL/glu.h>

class QFont;
class QOpenGLContext;

// The shared GLU quadric; null until a view makes it.
extern GLUquadric* pGLQuadric;

// Puts the program-wide OpenGL state to its start values (the list bases, texture and pixel
// format -1, no quadric, no context).
void ResetGLSharedState();

// The surface format of every OpenGL view: compatibility profile, RGBA sized by "COLORBITS",
// depth of at least 16 bits, double buffering.
QSurfaceFormat GLViewFormat();

// Before the application object exists, for the desktop program: the views share one context
// group, and "USE_SW_OPENGL" 1 makes Mesa draw in software (LIBGL_ALWAYS_SOFTWARE). A service
// has no OpenGL views.
void PrepareOpenGL(bool service);

// The renderer class of the share group: -1 no OpenGL platform, -2 no compatibility context,
// 2 a hardware renderer, 1 a Mesa software rasteriser. Needs a current context of the group.
int SetupPixelFormat();

// The share context, or null when the platform has none.
QOpenGLContext* SharedGLContext();

// Releases the shared objects (texture, 256 + 259 lists, quadric) with a context of the group
// current, then forgets the share context. The main view calls it when it is destroyed.
void ReleaseSharedGL();

// True while OpenGL drawing is on and the outline-font lists do not exist yet.
bool GLFontsMissing();

// Reads and discards pending OpenGL errors: at most 16 reads (a lost context reports an error
// for ever).
void DrainGLErrors();

// Compiles the Windows-1252 codes first..last of a font as glBitmap lists from base + first
// (the context current); false on an OpenGL error.
bool CompileBitmapFontLists(const QFont& font, GLuint base, int first, int last);

// The lists (256 from the result) of the bold label font of that pixel height, compiled on
// first use in the share group; 0 when no lists could be made.
GLuint LabelFontLists(const QFont& font, int height);

// The advances (outline units) of the program-wide outline glyphs: 256 of the text set, then
// the three single glyphs.
extern float g_afOutlineAdvance[256 + 3];
