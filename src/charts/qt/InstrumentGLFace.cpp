/*
 * Keeps the installed maker, the installed set-up and the last pixel-format state in three atomics
 * shared by the whole process. SetUpInstrumentGL runs the set-up and stores its answer, which
 * InstrumentPixelFormatState then reports.
 */
#include "charts/qt/InstrumentGLFace.h"

#include <atomic>

namespace {
std::atomic<InstrumentGLFaceMaker> g_maker{nullptr};
std::atomic<int> g_pixelFormatState{0};
std::atomic<InstrumentGLSetUp> g_setUp{nullptr};
} // namespace

void SetInstrumentGLFaceMaker(InstrumentGLFaceMaker maker) {
    g_maker.store(maker);
}

InstrumentGLFaceMaker GetInstrumentGLFaceMaker() {
    return g_maker.load();
}

int InstrumentPixelFormatState() {
    return g_pixelFormatState.load();
}

void SetInstrumentPixelFormatState(int state) {
    g_pixelFormatState.store(state);
}

void SetInstrumentGLSetUp(InstrumentGLSetUp setUp) {
    g_setUp.store(setUp);
}

bool SetUpInstrumentGL() {
    // Loaded once, so the pointer tested is also the one called.
    const InstrumentGLSetUp setUp = g_setUp.load();
    if (!setUp)
        return false;
    const int state = setUp();
    SetInstrumentPixelFormatState(state);
    return state > 0;
}
