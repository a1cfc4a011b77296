#pragma once
// CGLEnabledView: the base of every OpenGL-drawn window of the program (the instrument view
// and, through it, the analog instrument window). A QOpenGLWidget in the compatibility profile;
// its context shares lists and textures with Qt's global share context, which is the program's
// one rendering context (gTVS.hGLRC). GL 1.x and GLU are called directly.
//
// The render cycle of the derived views is five virtual operations: InitGL (from
// initializeGL), ResizeGL (from resizeGL and each paint), DrawGL, GetVideoMode and RenderGL
// (the paint body). The view also holds up to 20 display lists of its own and offers text
// (a bitmap font per view, the program-wide bitmap label font and outline fonts), labels and
// textures. Everything runs on the UI thread.

#include <QImage>
#include <QOpenGLWidget>

#include <string>

#include "core/foundation/Types.h"

class QOpenGLContext;

// What the OpenGL implementation says of itself; texts "Not Available" when a query fails.
struct SGLInformation {
    std::string strVendor, strRenderer, strAcceleration, strExtensions, strVersion;
    std::string strGluExtensions, strGluVersion;
    int nMaxViewportWidth = 0, nMaxViewportHeight = 0;
    int nMaxLights = 0, nMaxClipPlanes = 0;
    int nMaxModelviewStackDepth = 0, nMaxProjectionStackDepth = 0, nMaxTextureStackDepth = 0;
    int nMaxNameStackDepth = 0, nMaxAttribStackDepth = 0, nMaxTextureSize = 0;
    int nMaxListNesting = 0, nMaxEvalOrder = 0, nAuxBuffers = 0;
    int nPointSizeMax = 0, nPointSizeMin = 0, nLineWidthMax = 0, nLineWidthMin = 0;
    int nRedBits = 0, nBlueBits = 0, nGreenBits = 0, nAlphaBits = 0, nDepthBits = 0, nStencilBits = 0;
    float fPointSizeGranularity = 0, fLineWidthGranularity = 0;
};

// The text of the "Details..." button of the information dialog.
std::string GLBufferDetails(const SGLInformation& info);

class CGLEnabledView : public QOpenGLWidget {
    Q_OBJECT
public:
    explicit CGLEnabledView(QWidget* parent = nullptr);
    ~CGLEnabledView() override;

    // The five operations of the render cycle.
    virtual void InitGL();
    virtual void ResizeGL(int cx, int cy);
    virtual void DrawGL();
    virtual void GetVideoMode(int* colour, int* depth, int* doubleBuffer);
    virtual void RenderGL();

    // (Re)establishes OpenGL for the view: the renderer class into gTVS.nGLPixelFormat, the
    // context state, the outline fonts once, the quadric. 1 on success, 0 without a context.
    // Leaves the view's context current.
    int ReinitGL();
    // Re-runs the sizing with a client size (a size with a side of 0 changes nothing).
    void OnSize(int cx, int cy);
    // Colour-slot hook of the derived windows; the base does nothing.
    virtual void ApplyColor(int slot, COLORREF colour);
    // The view's own display lists (20 slots; a 21st list is not made, only traced).
    void BeginViewList();
    void EndViewList();
    void CallViewLists();
    int ViewListCount() const;
    SGLInformation GetGLInformation();
    // Depth test, normalising, clear colour by the design, stipples, both faces filled;
    // returns the pending OpenGL error.
    int InitViewState();
    // True once initializeGL found a context of the share group.
    bool HasGL() const { return m_bGLReady; }

    // ---- text, labels and textures ----
    // The program-wide outline fonts: 1 built, -1 already built, -2 no context, -3 the lists
    // could not be reserved, -4 no Arial face, -5 one of the first three sets failed, -6 the
    // Verdana glyph failed.
    int BuildOutlineFonts();
    void BuildBitmapFont(const char* face, int height, bool bold, bool italic);
    void BuildOutlineFont(const char* face, float extrusion, bool bold, bool italic, bool asLines, float deviation);
    // Texts are UTF-8; they are drawn as Windows-1252 codes (one list per character).
    void DrawBitmapText(const std::string& text);
    float DrawOutlineText(const std::string& text);
    float MeasureOutlineText(const std::string& text) const;
    void DrawLabel(const std::string& text, int slot, float scale);
    void DrawBitmapLabel(const std::string& text, int slot, float scale);
    void InitTextureMapping();
    // A texture of a picture resource (a name without an image when the picture is missing).
    int LoadBitmapTexture(int resourceId);
    // A texture of an icon drawn over white; -1 for an empty icon.
    int LoadIconTexture(const QImage& icon);

    // The colour of a colour slot (the instrument's colour table; 0 in the base).
    virtual COLORREF SlotColor(int slot) const;

    // Members the derived views and the labels share.
    int m_nRenderMode; // GL_RENDER or GL_SELECT
    int m_nSceneWidth = 0, m_nSceneHeight = 0;
    float m_fViewRotX = 0, m_fViewRotY = 0;
    int m_bCallXYZList = 0;
    int m_cx = 0, m_cy = 0;
    double m_dAspect = 1.0;
    int m_nFontGlyphs = 256;
    float m_fZoom = 1.0f;
    int m_nFontHeight = 0;
    int m_nMyXYZList = -1;
    int m_nFontBase = 0;
    int m_anViewLists[20] = {};
    int m_bDefiningList = 0;

protected:
    void initializeGL() override;
    void resizeGL(int w, int h) override;
    void paintGL() override;
    // The paint body; the base runs RenderGL. The instrument view renders its own scene.
    virtual void PaintScene();
    // Makes the view's context current when it is not; true when it is current afterwards.
    bool MakeViewCurrent();
    // Deletes the view lists (the destructor of a derived view calls it first, while its
    // context still exists).
    void ReleaseViewLists();

private:
    bool m_bGLReady = false;
};
