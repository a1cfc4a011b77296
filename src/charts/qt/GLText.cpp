// Text, labels and textures of the OpenGL views. Fonts are display lists of Windows-1252 codes:
// bitmap fonts are glyphs rasterised with QPainter into glBitmap lists, outline fonts are glyph
// paths flattened, tessellated with the GLU tessellator and extruded (one em = one unit). Each
// list moves the raster position or the matrix on by the glyph's advance.

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QRawFont>

#include <array>
#include <cmath>
#include <deque>
#include <vector>

#include "charts/InstrumentScene.h"
#include "charts/qt/GLEnabledView.h"
#include "charts/qt/GLShared.h"
#include "core/codes/Options.h"
#include "core/foundation/Cp1252.h"
#include "core/foundation/GlobalState.h"
#include "core/log/DebugOut.h"
#include "core/store/DayFiles.h"
#include "grid/RowDrawingRules.h"

namespace {

// The faces the program names, as the fonts this system has: the metric twins of Debian's
// fonts-liberation and fonts-dejavu.
QString ResolveFace(const char* face) {
    const QString name = QString::fromUtf8(face);
    if (name.compare("Arial", Qt::CaseInsensitive) == 0)
        return "Liberation Sans";
    if (name.compare("Verdana", Qt::CaseInsensitive) == 0)
        return "DejaVu Sans";
    return name;
}

QFont MakeFont(const char* face, int pixelHeight, int weight, bool italic) {
    QFont font(ResolveFace(face));
    font.setPixelSize(std::max(1, pixelHeight));
    // Rounds down to a multiple of ten and keeps the result in the range 100 to 900, so 705
    // becomes 700.
    font.setWeight(static_cast<QFont::Weight>(std::clamp(weight / 10 * 10, 100, 900)));
    font.setItalic(italic);
    // Without antialiasing the glyph edges are hard, which suits the one-bit threshold in
    // CompileBitmapGlyph.
    font.setStyleStrategy(QFont::NoAntialias);
    return font;
}

// The character of a Windows-1252 code; none for control codes and codes the page leaves out.
QString CodeText(int code) {
    if (code < 32 || code == 127)
        return {};
    const char byte = static_cast<char>(code);
    const std::string utf8 = Cp1252ToUtf8(&byte, 1);
    // A "?" that comes back for some other code is taken to mean that the code has no character.
    if (utf8 == "?" && code != '?')
        return {};
    return QString::fromStdString(utf8);
}

// One glyph as a glBitmap list: a threshold of the glyph drawn with QPainter into the canvas
// (one canvas and painter serve every glyph of a font).
void CompileBitmapGlyph(QImage& canvas, QPainter& painter, const QFontMetrics& fm, int code) {
    // Must run between glNewList and glEndList, because the glBitmap call at the end is what the
    // list records. A code without a character gives a blank bitmap with advance 0, so it neither
    // draws nor moves the raster position.
    const QString text = CodeText(code);
    const int advance = text.isEmpty() ? 0 : fm.horizontalAdvance(text);
    // The extra quarter of the widest glyph leaves room for strokes that reach past the advance.
    // With an advance of 10 and a maximum width of 16, w is 14 and a row takes 2 bytes.
    const int w = std::min(canvas.width(), std::max(1, advance + fm.maxWidth() / 4));
    const int h = canvas.height();
    // The canvas still holds the previous glyph, which would otherwise show through.
    canvas.fill(0);
    if (!text.isEmpty())
        painter.drawText(0, fm.ascent(), text);
    const int rowBytes = (w + 7) / 8;
    std::vector<GLubyte> bits(static_cast<std::size_t>(rowBytes) * h, 0);
    for (int y = 0; y < h; ++y) {
        const uchar* line = canvas.constScanLine(h - 1 - y); // glBitmap rows run bottom up
        // The leftmost pixel is the highest bit of its byte: x = 10 sets bit 0x20 of byte 1 in the
        // row.
        for (int x = 0; x < w; ++x)
            if (line[x] >= 128)
                bits[static_cast<std::size_t>(y) * rowBytes + x / 8] |= static_cast<GLubyte>(0x80u >> (x % 8));
    }
    // The y origin lifts the baseline by the descent, so the parts below it hang under the raster
    // position. OpenGL copies the bits while compiling the list, so the vector may go out of scope
    // afterwards.
    glBitmap(w, h, 0, static_cast<GLfloat>(fm.descent()), static_cast<GLfloat>(advance), 0, bits.data());
}

} // namespace

bool CompileBitmapFontLists(const QFont& font, GLuint base, int first, int last) {
    const QFontMetrics fm(font);
    // One byte per pixel, so the glyph code can index a scan line by x. The width exceeds the
    // largest advance plus the quarter added per glyph.
    QImage canvas(std::max(1, fm.maxWidth() * 5 / 4 + 2), std::max(1, fm.height()), QImage::Format_Grayscale8);
    QPainter painter(&canvas);
    painter.setFont(font);
    painter.setPen(Qt::white);
    GLint alignment = 4;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    // The glyph rows are packed to whole bytes without padding; with the default alignment of 4
    // OpenGL would read them skewed. Pixel store calls run at once and are not recorded in lists,
    // so the old value is put back after the loop.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (int code = first; code <= last; ++code) {
        glNewList(base + static_cast<GLuint>(code), GL_COMPILE);
        CompileBitmapGlyph(canvas, painter, fm, code);
        glEndList();
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    return glGetError() == GL_NO_ERROR;
}

namespace {

// ---- outline glyphs ----

struct STessState {
    // A deque keeps its elements in place when it grows. GLU holds the pointers handed out by
    // TessCombine until the polygon ends, and a vector would invalidate them when it reallocates.
    std::deque<std::array<GLdouble, 3>> extra; // vertices the combine callback makes
};

void TessBegin(GLenum type) {
    glBegin(type);
}
void TessEnd() {
    glEnd();
}
// The pointer is the second one given to gluTessVertex, or the one TessCombine returned; both
// point at three doubles.
void TessVertex(void* data) {
    glVertex3dv(static_cast<const GLdouble*>(data));
}
// GLU calls this where contours cross or points coincide and a new vertex is needed. Vertices
// carry nothing but their position, so the neighbours and their weights are ignored.
void TessCombine(const GLdouble coords[3], void* [4], const GLfloat[4], void** out, void* polygonData) {
    auto* state = static_cast<STessState*>(polygonData);
    state->extra.push_back({coords[0], coords[1], coords[2]});
    *out = state->extra.back().data();
}
void TessError(GLenum) {}

// The filled face of the contours at depth z (normal along nz).
void TessellateFace(GLUtesselator* tess, const std::vector<std::vector<std::array<GLdouble, 3>>>& contours, GLdouble z,
                    GLfloat nz) {
    // The copy is changed to depth z and has to stay alive and unmoved until gluTessEndPolygon,
    // since GLU keeps the pointers into it.
    std::vector<std::vector<std::array<GLdouble, 3>>> points = contours;
    for (auto& contour : points)
        for (auto& p : contour)
            p[2] = z;
    STessState state;
    glNormal3f(0, 0, nz);
    // Giving the normal spares GLU from working one out and orients the triangles to it, so the
    // front and back faces wind in opposite directions.
    gluTessNormal(tess, 0, 0, nz);
    gluTessBeginPolygon(tess, &state);
    for (auto& contour : points) {
        gluTessBeginContour(tess);
        // The same pointer is passed twice: first as the position to tessellate, then as the data
        // that TessVertex receives.
        for (auto& p : contour)
            gluTessVertex(tess, p.data(), p.data());
        gluTessEndContour(tess);
    }
    gluTessEndPolygon(tess);
}

// One glyph as an extruded solid from z = 0 back to z = -depth; the list ends with a move by
// the advance. False when the glyph cannot be made.
bool CompileOutlineGlyph(GLUtesselator* tess, const QRawFont& raw, double emScale, const QString& text, float depth,
                         bool asLines, float& advance) {
    // Emits into the list the caller has open. An empty text leaves no contours and an advance of
    // 0, which gives a valid list that draws nothing.
    advance = 0;
    std::vector<std::vector<std::array<GLdouble, 3>>> contours;
    if (!text.isEmpty()) {
        const QList<quint32> glyphs = raw.glyphIndexesForString(text);
        if (glyphs.isEmpty())
            return false;
        const QList<QPointF> advances = raw.advancesForGlyphIndexes(glyphs);
        // Pixels times emScale gives em units: at a pixel size of 100, an advance of 60 becomes
        // 0.6.
        advance = advances.isEmpty() ? 0.0f : static_cast<float>(advances[0].x() * emScale);
        const QPainterPath path = raw.pathForGlyph(glyphs[0]);
        // The negative y scale turns Qt's downward axis into OpenGL's upward one.
        for (const QPolygonF& polygon : path.toSubpathPolygons(QTransform::fromScale(emScale, -emScale))) {
            std::vector<std::array<GLdouble, 3>> contour;
            for (const QPointF& p : polygon)
                if (contour.empty() || contour.back()[0] != p.x() || contour.back()[1] != p.y())
                    contour.push_back({p.x(), p.y(), 0});
            // The loops below close the contour themselves, so a last point equal to the first is
            // dropped.
            if (contour.size() > 1 && contour.front() == contour.back())
                contour.pop_back();
            // Fewer than three points enclose no area.
            if (contour.size() >= 3)
                contours.push_back(std::move(contour));
        }
    }
    if (asLines) {
        for (const auto& contour : contours) {
            glBegin(GL_LINE_LOOP);
            for (const auto& p : contour)
                glVertex3d(p[0], p[1], 0);
            glEnd();
        }
    } else if (!contours.empty()) {
        TessellateFace(tess, contours, 0, 1);
        TessellateFace(tess, contours, -depth, -1);
        for (const auto& contour : contours) {
            glBegin(GL_QUAD_STRIP);
            // Runs one step past the last point so that the strip returns to its start: a contour
            // of 4 points gives 5 pairs and thus 4 walls.
            for (std::size_t i = 0; i <= contour.size(); ++i) {
                const auto& p = contour[i % contour.size()];
                const auto& q = contour[(i + 1) % contour.size()];
                // Perpendicular to the edge from p to q, on the right of the direction of travel:
                // from (0,0) to (1,0) it is (0,-1). It is as long as the edge, not of unit length.
                glNormal3d(q[1] - p[1], p[0] - q[0], 0);
                glVertex3d(p[0], p[1], 0);
                glVertex3d(p[0], p[1], -depth);
            }
            glEnd();
        }
    }
    // Moves the matrix, so the next list run by glCallLists starts where this glyph ends. Code
    // that needs its old matrix back has to push it first.
    glTranslatef(advance, 0, 0);
    return true;
}

// Owns one GLU tessellator and reuses it for each glyph of each Build call; copying is deleted
// because two owners would free it twice. If GLU cannot make one, the object stays usable and
// Build returns false.
class COutlineBuilder {
public:
    COutlineBuilder() : m_tess(gluNewTess()) {
        if (!m_tess)
            return;
        gluTessCallback(m_tess, GLU_TESS_BEGIN, reinterpret_cast<_GLUfuncptr>(&TessBegin));
        gluTessCallback(m_tess, GLU_TESS_END, reinterpret_cast<_GLUfuncptr>(&TessEnd));
        gluTessCallback(m_tess, GLU_TESS_VERTEX, reinterpret_cast<_GLUfuncptr>(&TessVertex));
        // The _DATA form passes on the pointer given to gluTessBeginPolygon, which is how
        // TessCombine reaches its STessState.
        gluTessCallback(m_tess, GLU_TESS_COMBINE_DATA, reinterpret_cast<_GLUfuncptr>(&TessCombine));
        gluTessCallback(m_tess, GLU_TESS_ERROR, reinterpret_cast<_GLUfuncptr>(&TessError));
        // With the odd rule the hole of an "O" stays open whichever way its two contours run,
        // because a point inside both has an even winding number.
        gluTessProperty(m_tess, GLU_TESS_WINDING_RULE, GLU_TESS_WINDING_ODD);
    }
    ~COutlineBuilder() {
        if (m_tess)
            gluDeleteTess(m_tess);
    }
    COutlineBuilder(const COutlineBuilder&) = delete;
    COutlineBuilder& operator=(const COutlineBuilder&) = delete;

    // Compiles the codes into lists base + code; the advances go to advances[code - firstCode].
    bool Build(const QFont& font, GLuint base, const std::vector<int>& codes, float depth, bool asLines,
               float* advances) {
        if (!m_tess)
            return false;
        const QRawFont raw = QRawFont::fromFont(font);
        if (!raw.isValid())
            return false;
        const double emScale = 1.0 / raw.pixelSize();
        bool ok = true;
        for (std::size_t i = 0; i < codes.size(); ++i) {
            // The list number follows the position in codes, not the code itself. For the range
            // from 0 the two agree, so text bytes can serve as list offsets; a single {'O'} lands
            // exactly at the base passed in.
            glNewList(base + static_cast<GLuint>(i), GL_COMPILE);
            float advance = 0;
            // The compile call stands before "&& ok" so that the remaining glyphs are still
            // compiled after one has failed.
            ok = CompileOutlineGlyph(m_tess, raw, emScale, CodeText(codes[i]), depth, asLines, advance) && ok;
            glEndList();
            advances[i] = advance;
        }
        return ok && glGetError() == GL_NO_ERROR;
    }

private:
    GLUtesselator* m_tess;
};

// Glyph paths are read at a size at which Qt's flattening (within half a pixel) stays within the
// deviation (in em units), then scaled to one em.
QFont OutlineFont(const char* face, bool bold, bool italic, float deviation) {
    QFont font(ResolveFace(face));
    // Half a pixel divided by the deviation: 0.005 em gives a size of 100 pixels, where half a
    // pixel is 0.005 em. The lower bound on the deviation keeps a zero from dividing, and the
    // clamp holds the size between 16 and 1000.
    font.setPixelSize(std::clamp(static_cast<int>(0.5f / std::max(deviation, 0.0005f)), 16, 1000));
    font.setWeight(bold ? QFont::Bold : QFont::Normal);
    font.setItalic(italic);
    return font;
}

bool FaceExists(const QFont& font) {
    return QRawFont::fromFont(font).isValid();
}

// The advances of the outline set that BuildOutlineFont rebuilds.
float g_afRebuiltAdvance[256] = {};

// A COLORREF has red in its lowest byte: 0x0032FF is red 255, green 50, blue 0.
void SetColor(COLORREF c, float alpha) {
    glColor4f((c & 0xFF) / 255.0f, ((c >> 8) & 0xFF) / 255.0f, ((c >> 16) & 0xFF) / 255.0f, alpha);
}

void SetMaterial(COLORREF c, float alpha) {
    const GLfloat m[4] = {(c & 0xFF) / 255.0f, ((c >> 8) & 0xFF) / 255.0f, ((c >> 16) & 0xFF) / 255.0f, alpha};
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE, m);
}

std::vector<int> CodeRange(int first, int last) {
    std::vector<int> codes;
    for (int c = first; c <= last; ++c)
        codes.push_back(c);
    return codes;
}

} // namespace

// Returns 1 when the fonts are made, -1 when a base exists already, and lower values for the step
// that failed: -2 no current context, -3 no list names, -4 no face for the text set, -5 a failed
// glyph of that face, -6 the last single glyph.
int CGLEnabledView::BuildOutlineFonts() {
    if (gTVS.nGLOutlineFontBase > 0)
        return -1; // built already (list names start at 1)
    if (!MakeViewCurrent())
        return -2;
    if (gTVS.nGLOutlineFontBase < 0) {
        // Reads away an older error so that the check below concerns glGenLists.
        glGetError();
        // The block holds the text glyphs from base + 0, the bold "O" at 256, the bold "C" at 257
        // and the Verdana "C" at 258. The advances use the same offsets.
        const GLuint base = glGenLists(259);
        if (base == 0 || glGetError() != GL_NO_ERROR)
            return -3;
        gTVS.nGLOutlineFontBase = static_cast<int>(base);
    }
    const GLuint base = static_cast<GLuint>(gTVS.nGLOutlineFontBase);
    const QFont arial = OutlineFont("Arial", false, false, 0.005f);
    if (!FaceExists(arial))
        return -4;
    COutlineBuilder builder;
    bool ok = builder.Build(arial, base, CodeRange(0, 254), 0.05f, false, g_afOutlineAdvance);
    const QFont bold = OutlineFont("Arial", true, false, 0.001f);
    ok = builder.Build(bold, base + 256, {'O'}, 0.05f, false, &g_afOutlineAdvance[256]) && ok;
    ok = builder.Build(bold, base + 257, {'C'}, 0.05f, false, &g_afOutlineAdvance[257]) && ok;
    if (!ok)
        return -5;
    const QFont verdana = OutlineFont("Verdana", false, false, 0.001f);
    if (!FaceExists(verdana))
        return 1; // a missing face leaves the result 1
    return builder.Build(verdana, base + 258, {'C'}, 0.1f, false, &g_afOutlineAdvance[258]) ? 1 : -6;
}

void CGLEnabledView::BuildOutlineFont(const char* face, float extrusion, bool bold, bool italic, bool asLines,
                                      float deviation) {
    const QFont font = OutlineFont(face, bold, italic, deviation);
    if (!FaceExists(font)) {
        gTVS.nGLOutlineFontBase = 0;
        return;
    }
    if (!MakeViewCurrent()) {
        DebugOut("---PCS3D\n");
        return;
    }
    if (gTVS.nGLOutlineFontBase > 0)
        glDeleteLists(static_cast<GLuint>(gTVS.nGLOutlineFontBase), 256);
    const GLuint base = glGenLists(256);
    gTVS.nGLOutlineFontBase = static_cast<int>(base);
    COutlineBuilder builder;
    // glGenLists returns 0 on failure, and the test keeps Build from running then. A failed build
    // gives its names back and stores 0, which makes the next DrawOutlineText try again.
    if (base == 0 || !builder.Build(font, base, CodeRange(0, 254), extrusion, asLines, g_afRebuiltAdvance)) {
        if (base != 0)
            glDeleteLists(base, 256);
        gTVS.nGLOutlineFontBase = 0;
    }
}

void CGLEnabledView::BuildBitmapFont(const char* face, int height, bool bold, bool italic) {
    // Both deleting the old lists and making the new ones act on the current context, so nothing
    // is touched until it is this view's.
    if (!MakeViewCurrent()) {
        DebugOut("---PCS2D\n");
        return;
    }
    const QFont font = MakeFont(face, height, bold ? 700 : 400, italic);
    if (m_nFontBase > 0)
        glDeleteLists(static_cast<GLuint>(m_nFontBase), m_nFontGlyphs);
    const GLuint base = glGenLists(m_nFontGlyphs);
    m_nFontBase = static_cast<int>(base);
    // Codes 0 to m_nFontGlyphs - 2 are compiled, the same pattern as 0 to 254 out of 256 in
    // LabelFontLists.
    if (base == 0 || !CompileBitmapFontLists(font, base, 0, m_nFontGlyphs - 2)) {
        if (base != 0)
            glDeleteLists(base, m_nFontGlyphs);
        m_nFontBase = 0;
    }
}

void CGLEnabledView::DrawBitmapText(const std::string& text) {
    if (m_nFontBase == 0 || text.empty())
        return;
    const std::string codes = Utf8ToCp1252(text);
    // Each byte of the text is added to this base to pick a list. The glyphs start at the current
    // raster position, which the caller sets, and the list base stays changed afterwards.
    glListBase(static_cast<GLuint>(m_nFontBase));
    glCallLists(static_cast<GLsizei>(codes.size()), GL_UNSIGNED_BYTE, codes.data());
}

float CGLEnabledView::MeasureOutlineText(const std::string& text) const {
    float width = 0;
    // The unsigned type matters: a code such as 0xE4 has to index entry 228, not a negative one.
    for (unsigned char c : Utf8ToCp1252(text))
        width += g_afOutlineAdvance[c];
    return width;
}

// Draws at the current matrix and leaves it moved on by the text's width, which is also the
// result, in em units. When the base is 0 the call only builds the font and returns 0; the text
// appears from the next call on if the build worked.
float CGLEnabledView::DrawOutlineText(const std::string& text) {
    if (gTVS.nGLOutlineFontBase == 0) {
        BuildOutlineFont("Arial", 0.1f, false, false, false, 0.001f);
        return 0;
    }
    if (gTVS.nGLOutlineFontBase < 0 || text.empty())
        return 0;
    glColor4f(128 / 255.0f, 128 / 255.0f, 64 / 255.0f, 0.7f);
    const std::string codes = Utf8ToCp1252(text);
    glListBase(static_cast<GLuint>(gTVS.nGLOutlineFontBase));
    glCallLists(static_cast<GLsizei>(codes.size()), GL_UNSIGNED_BYTE, codes.data());
    return MeasureOutlineText(text);
}

// Draws flat bitmap glyphs or extruded outline glyphs, as UseBitmapLabel decides from the fonts,
// scene size, view angles and night design. Both ways switch lighting on at the end whatever it
// was before, so callers should expect it enabled.
void CGLEnabledView::DrawLabel(const std::string& text, int slot, float scale) {
    // In selection mode the slot is the name a hit reports, which ties a pick to its label.
    if (m_nRenderMode == GL_SELECT)
        glLoadName(static_cast<GLuint>(slot));
    const bool night = IsOptionSet(OPT_NIGHT_DESIGN) != 0;
    if (UseBitmapLabel(gTVS.nGLOutlineFontBase > 0, m_nSceneWidth, m_nSceneHeight, m_fViewRotX, m_fViewRotY, night)) {
        glDisable(GL_LIGHTING);
        DrawBitmapLabel(text, slot, scale);
        glEnable(GL_LIGHTING);
        return;
    }
    const float w = MeasureOutlineText(text);
    scale = static_cast<float>(OutlineLabelScale(scale, w, slot));
    if (night && slot != SLOT_WEB_ADDRESS)
        glColor4f(1.0f, 1.0f, 128 / 255.0f, 0.7f);
    else
        SetColor(SlotColor(slot), 0.7f);
    const std::string codes = Utf8ToCp1252(text);
    glDisable(GL_LIGHTING);
    glPushMatrix();
    // Only x and y are scaled, so the extrusion depth does not change with the label size.
    glScalef(scale, scale, 1);
    // Centres the text roughly: a width of 1.9 moves it left by 1.0, slightly over half. The small
    // z step lifts it off the plane z = 0 it would otherwise share.
    glTranslatef(-w / 1.9f, -0.25f, 0.02f);
    // Saves the list base, so a caller that is using its own base finds it unchanged.
    glPushAttrib(GL_LIST_BIT);
    glListBase(static_cast<GLuint>(gTVS.nGLOutlineFontBase));
    glCallLists(static_cast<GLsizei>(codes.size()), GL_UNSIGNED_BYTE, codes.data());
    glPopAttrib();
    glPopMatrix();
    glEnable(GL_LIGHTING);
}

void CGLEnabledView::DrawBitmapLabel(const std::string& text, int slot, float scale) {
    if (text.empty())
        return;
    const std::string codes = Utf8ToCp1252(text);
    const int height = BitmapLabelHeight(m_nSceneWidth, m_nSceneHeight, scale, codes.size());
    // The label font of each pixel height is compiled once for the share group: the labels of
    // one instrument use several heights in every frame.
    const QFont font = MakeFont("Arial", height, 900, false);
    const GLuint base = LabelFontLists(font, height);
    if (base == 0) {
        DebugOut("--wglUFBitmaps nFontHeight %d %d\n", height, 0);
        return;
    }
    gTVS.nGLLabelFontHeight = height;
    m_nFontHeight = height;
    const QFontMetrics fm(font);
    const double extentW = fm.horizontalAdvance(QString::fromStdString(text));
    const double extentH = fm.height();
    if (m_nRenderMode == GL_SELECT)
        glLoadName(static_cast<GLuint>(slot));
    const bool night = IsOptionSet(OPT_NIGHT_DESIGN) != 0;
    // Applies to a negative value in a scene at least twice as wide as it is high: 800 by 400
    // qualifies, 800 by 401 does not.
    const bool warning = slot == SLOT_VALUE_TEXT && text[0] == '-' && 2 * m_nSceneHeight <= m_nSceneWidth;
    // Night design wins over the warning colour. Its 0x80FFFF is red 255, green 255, blue 128, the
    // same shade DrawLabel uses for outline text at night.
    const COLORREF colour = night ? 0x80FFFF : warning ? 0x0032FF : SlotColor(slot);
    SetMaterial(colour, 0.8f);
    if (!night && warning) {
        const GLfloat emission[4] = {0, 50 / 255.0f, 0, 1};
        glMaterialfv(GL_FRONT_AND_BACK, GL_EMISSION, emission);
    }
    // Guards the divisions below against a height of zero.
    const double labelHeight = gTVS.nGLLabelFontHeight > 0 ? gTVS.nGLLabelFontHeight : 1;
    // Turns pixel extents into scene units, one font height being one scale unit, and takes half
    // the width. An extent of 120 at height 20 and scale 0.5 gives 1.5; a quarter of the line
    // height 24 gives 0.15 for dy.
    const auto dx = static_cast<GLfloat>(extentW / labelHeight * 0.5 * scale);
    const auto dy = static_cast<GLfloat>(extentH / labelHeight * 0.25 * scale);
    glPushMatrix();
    // Runs inside the pushed matrix, so any move this list makes ends with the label.
    if (m_bCallXYZList && m_nMyXYZList > 0)
        glCallList(static_cast<GLuint>(m_nMyXYZList));
    glTranslatef(-dx, -dy, 0);
    glTranslatef(-0.1f, 0.1f, 0);
    // Keeps geometry already drawn from hiding the label; the test is enabled again after the
    // text.
    glDisable(GL_DEPTH_TEST);
    glPushAttrib(GL_LIST_BIT);
    glListBase(base);
    // Has to come before glRasterPos3f: the raster position captures the current colour, and
    // glBitmap draws with the captured one.
    SetColor(!night && warning ? colour : ScaleColor(colour, 0.5), 1.0f);
    // If this point falls outside the view volume, the raster position is invalid and the whole
    // label is left out, not just the part outside.
    glRasterPos3f(0.05f, -0.05f, 0.3f);
    glCallLists(static_cast<GLsizei>(codes.size()), GL_UNSIGNED_BYTE, codes.data());
    glPopAttrib();
    glEnable(GL_DEPTH_TEST);
    glPopMatrix();
}

// ---- textures ----

namespace {
// Leaves the new texture bound, which UploadImage relies on: it fills whatever is bound to
// GL_TEXTURE_2D.
GLuint NewTexture() {
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    return name;
}

// Uploads an image (rows bottom up, as the texture's t axis runs) with its mipmaps.
void UploadImage(const QImage& image) {
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888).mirrored();
    GLint alignment = 4;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4); // QImage lines are 4-byte aligned
    // GLU copies the pixels and rescales sizes that are not powers of two, so icons of other sizes
    // can be uploaded and the image may go afterwards.
    gluBuild2DMipmaps(GL_TEXTURE_2D, 3, rgb.width(), rgb.height(), GL_RGB, GL_UNSIGNED_BYTE, rgb.constBits());
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
}
} // namespace

// May run for each view. The texture and the quadric are made once and then reused, while the hint
// and the sphere mapping belong to the current context and are set on every call. The mapping is
// only chosen here; this code does not enable it.
void CGLEnabledView::InitTextureMapping() {
    if (!gTVS.hGLRC)
        return;
    glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
    if (gTVS.nGLEnvTexture < 0)
        gTVS.nGLEnvTexture = LoadBitmapTexture(177);
    if (!pGLQuadric)
        pGLQuadric = gluNewQuadric();
    if (pGLQuadric) {
        gluQuadricNormals(pGLQuadric, GLU_SMOOTH);
        gluQuadricTexture(pGLQuadric, GL_TRUE);
    }
    glTexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_SPHERE_MAP);
    glTexGeni(GL_T, GL_TEXTURE_GEN_MODE, GL_SPHERE_MAP);
}

// Returns a name even when the resource is missing, larger than the 256 KB buffer or not an image.
// Such a texture has no image, and OpenGL then draws as if texturing were off.
int CGLEnabledView::LoadBitmapTexture(int resourceId) {
    const GLuint name = NewTexture();
    std::vector<unsigned char> bytes(256 * 1024);
    const int size = LoadBinaryResource(resourceId, bytes.data(), bytes.size());
    if (size > 0 && static_cast<std::size_t>(size) <= bytes.size()) {
        const QImage image = QImage::fromData(bytes.data(), size);
        if (!image.isNull())
            UploadImage(image);
    }
    return static_cast<int>(name);
}

int CGLEnabledView::LoadIconTexture(const QImage& icon) {
    glGetError();
    if (icon.isNull() || icon.width() <= 0 || icon.height() <= 0)
        return -1;
    const GLuint name = NewTexture();
    QImage canvas(icon.size(), QImage::Format_RGB888);
    // RGB888 has no alpha, so the icon is painted over white and its transparent parts come out
    // white.
    canvas.fill(Qt::white);
    {
        // The inner block ends the painter before the canvas is read for the upload.
        QPainter painter(&canvas);
        painter.drawImage(0, 0, icon);
    }
    UploadImage(canvas);
    glGetError();
    return static_cast<int>(name);
}
