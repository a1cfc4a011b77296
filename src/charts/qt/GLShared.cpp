/*
 * Makes, holds and releases the OpenGL state the chart views have in common: list bases and a
 * texture name in gTVS, the quadric pointer and a map of label fonts. PrepareOpenGL comes first,
 * since it settles context sharing and software drawing before a context exists; GLViewFormat then
 * describes the surfaces and SetupPixelFormat judges the current context. LabelFontLists fills the
 * map on demand and needs a context of the group current. ReleaseSharedGL deletes the names
 * through such a context, making a temporary one if it must, and ends in ResetGLSharedState, which
 * only forgets and frees nothing.
 */
#include "charts/qt/GLShared.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QScreen>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "charts/InstrumentScene.h"
#include "core/codes/Options.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/StringTable.h"
#include "core/log/DebugOut.h"
#include "core/settings/Registry.h"
#include "core/settings/SettingsStore.h"
#include "core/system/ResourceMeters.h"

GLUquadric* pGLQuadric = nullptr;
float g_afOutlineAdvance[256 + 3] = {};

namespace {
// The label fonts compiled so far, by pixel height.
std::map<int, GLuint> g_LabelFonts;
} // namespace

// The height alone is the key, so the font passed on the first call for a height also serves later
// calls. A failure is not stored, so the next call tries again.
GLuint LabelFontLists(const QFont& font, int height) {
    const auto found = g_LabelFonts.find(height);
    if (found != g_LabelFonts.end())
        return found->second;
    const GLuint base = glGenLists(256);
    if (base == 0)
        return 0;
    if (!CompileBitmapFontLists(font, base, 0, 254)) {
        glDeleteLists(base, 256);
        return 0;
    }
    g_LabelFonts.emplace(height, base);
    return base;
}

void ResetGLSharedState() {
    gTVS.hGLRC = nullptr;
    gTVS.nGLPixelFormat = -1;
    gTVS.nGLOutlineFontBase = -1;
    gTVS.nGLBitmapFontBase = -1;
    gTVS.nGLEnvTexture = -1;
    gTVS.nGLLabelFontHeight = 0;
    pGLQuadric = nullptr;
    g_LabelFonts.clear();
}

QSurfaceFormat GLViewFormat() {
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setProfile(QSurfaceFormat::CompatibilityProfile);
    format.setSwapBehavior(QSurfaceFormat::DoubleBuffer);
    format.setDepthBufferSize(16);
    const QScreen* screen = QGuiApplication::primaryScreen();
    const int screenBits = screen ? screen->depth() : 24;
    const int setting = GetRegIntValue(REG_APPLICATION, "COLORBITS", nullptr);
    const int bits = EffectiveColorBits(setting, screenBits);
    // 16 bits give 5, 6 and 5 without alpha, 24 give 8 each without alpha, and 32 add 8 bits of
    // alpha.
    const int perChannel = bits >= 24 ? 8 : bits >= 16 ? 5 : bits >= 8 ? 3 : 1;
    format.setRedBufferSize(perChannel);
    format.setGreenBufferSize(bits == 16 ? 6 : perChannel);
    format.setBlueBufferSize(perChannel);
    format.setAlphaBufferSize(bits >= 32 ? 8 : 0);
    return format;
}

void PrepareOpenGL(bool service) {
    if (service)
        return; // headless: no OpenGL views
    // Qt reads this attribute while the application object is constructed, so setting it later
    // would leave no global share context.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // The settings store is not open yet: peek at the user's store read-only.
    const std::string file = SettingsFilePath(ESettingsScope::User);
    std::error_code ec;
    if (!std::filesystem::exists(file, ec))
        return;
    const std::unique_ptr<CSettingsStore> store = OpenSqliteSettingsStore(file, true);
    if (!store)
        return;
    const auto value = store->GetValue(Str(20178) + "\\Application", "USE_SW_OPENGL");
    if (value && std::atoi(value->c_str()) == 1)
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
}

QOpenGLContext* SharedGLContext() {
    return QOpenGLContext::globalShareContext();
}

int SetupPixelFormat() {
    QOpenGLContext* current = QOpenGLContext::currentContext();
    if (!current)
        return -1;
    if (current->format().profile() == QSurfaceFormat::CoreProfile)
        return -2;
    const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    if (!renderer)
        return -2;
    return ClassifyRenderer(renderer);
}

void DrainGLErrors() {
    for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
    }
}

namespace {
// Runs fn with a context of the share group current (a temporary one on an off-screen surface
// when none is current); false when there is no group to use.
template <class Fn> bool WithGroupContext(Fn fn) {
    QOpenGLContext* share = SharedGLContext();
    QOpenGLContext* current = QOpenGLContext::currentContext();
    if (current && (current == share || QOpenGLContext::areSharing(current, share))) {
        fn();
        return true;
    }
    if (!share || !QGuiApplication::instance())
        return false;
    // Declared before the context so that it is destroyed after it; the context is made current on
    // this surface.
    QOffscreenSurface surface;
    surface.setFormat(share->format());
    surface.create();
    QOpenGLContext context;
    context.setShareContext(share);
    context.setFormat(share->format());
    if (!context.create() || !context.makeCurrent(&surface))
        return false;
    fn();
    context.doneCurrent();
    return true;
}
} // namespace

void ReleaseSharedGL() {
    const bool released = WithGroupContext([] {
        if (gTVS.nGLEnvTexture != -1) {
            const GLuint name = static_cast<GLuint>(gTVS.nGLEnvTexture);
            glDeleteTextures(1, &name);
        }
        // Both 0 and -1 mean that there are no lists, hence the test for a positive base.
        if (gTVS.nGLBitmapFontBase > 0)
            glDeleteLists(static_cast<GLuint>(gTVS.nGLBitmapFontBase), 256);
        if (gTVS.nGLOutlineFontBase > 0)
            glDeleteLists(static_cast<GLuint>(gTVS.nGLOutlineFontBase), 259);
        for (const auto& [height, base] : g_LabelFonts)
            glDeleteLists(base, 256);
        DrainGLErrors();
    });
    if (pGLQuadric)
        gluDeleteQuadric(pGLQuadric); // client-side: needs no context
    // Without a context the names are still forgotten below; the message is written only when
    // there were outline lists to delete.
    if (!released && gTVS.nGLOutlineFontBase > 0)
        DebugOut("--ReleaseSharedGL: no context of the share group\n");
    g_LabelFonts.clear();
    ResetGLSharedState();
}

// Only a negative base counts as missing. The 0 that a failed BuildOutlineFont stores does not.
bool GLFontsMissing() {
    return IsOptionSet(OPT_OPENGL) && gTVS.nGLOutlineFontBase < 0;
}
