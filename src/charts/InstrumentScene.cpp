/*
 * Settles, without calling OpenGL, what a click hit, which label font to use and how large, how
 * far a zoom step may go and what class a renderer belongs to. No state is shared; the functions
 * fit together by their results. UseBitmapLabel picks between the fonts that BitmapLabelHeight and
 * OutlineLabelScale size, and AccelerationText words the class found by ClassifyRenderer.
 */
#include "charts/InstrumentScene.h"

#include <algorithm>
#include <cmath>

int PickNameFromHits(const std::uint32_t* buffer, int bufferWords, int hits) {
    if (!buffer || hits <= 0)
        return PICK_NONE;
    // The first name of each of the first two records (a record without a name counts as none).
    int names[2] = {PICK_NONE, PICK_NONE};
    int pos = 0;
    const int wanted = std::min(hits, 2);
    for (int i = 0; i < wanted; ++i) {
        // Records vary in length, three header words plus the names, so each must be checked
        // against the buffer before it is read. With the words 1, 0, 0, 5, 1, 0, 0, 3 and two
        // hits, the names are 5 and 3, and the answer is 5 because 3 is the case.
        if (pos + 3 > bufferWords)
            return PICK_NONE;
        const std::uint32_t count = buffer[pos];
        if (count > 0 && pos + 3 < bufferWords)
            names[i] = static_cast<int>(buffer[pos + 3]);
        // An absurd count ends the walk here, before it is cast to int and added to pos.
        if (count > static_cast<std::uint32_t>(bufferWords))
            return PICK_NONE;
        pos += 3 + static_cast<int>(count);
    }
    if (hits == 1)
        return names[0];
    if (names[0] == PICK_CASE)
        return names[1];
    if (names[1] == PICK_CASE)
        return names[0];
    return PICK_NONE;
}

double ViewAspect(int cx, int cy) {
    if (cx <= 0 || cy <= 0)
        return 1.0;
    return static_cast<double>(std::max(cx, cy)) / std::min(cx, cy);
}

int ViewFontHeight(int cy) {
    return std::max(6, static_cast<int>(cy / 13.9));
}

bool UseBitmapLabel(bool outlineFontsBuilt, int sceneWidth, int sceneHeight, float rotX, float rotY, bool night) {
    if (!outlineFontsBuilt)
        return true;
    // The bitmap font serves just the nearly frontal view, within 5 degrees on both axes, by day
    // and in a scene no higher than wide.
    return sceneHeight <= sceneWidth && rotX >= -5 && rotX <= 5 && rotY >= -5 && rotY <= 5 && !night;
}

double OutlineLabelScale(double scale, double width, int slot) {
    if (slot == SLOT_SCALE_LABELS)
        return scale;
    if (width > 10)
        return scale * 0.6;
    if (width > 8)
        return scale * 0.75;
    if (width > 6)
        return scale * 0.9;
    return scale;
}

int BitmapLabelHeight(int sceneWidth, int sceneHeight, double scale, std::size_t length) {
    // Long texts in a flat scene shrink to fit the width. For 16 characters, 800 by 200 and scale
    // 1, the factor is 3 / 16 * 4 = 0.75, so the height is 10 instead of 14. Testing the height
    // also keeps the division from hitting zero.
    if (length >= 8 && 2 * sceneHeight <= sceneWidth && sceneHeight > 0)
        scale = std::min(scale, scale * 3 / static_cast<double>(length) * sceneWidth / sceneHeight);
    return std::max(6, static_cast<int>(sceneHeight * scale / 13.9));
}

float WheelZoom(float zoom, int delta) {
    const float z = delta > 0 ? zoom - 0.1f : zoom + 0.1f;
    // A step that would leave the range is dropped, not cut to the bound.
    return (z >= 0.5f && z <= 3.0f) ? z : zoom;
}

float DragZoom(float zoom, int pressY, int y) {
    // Dragging up lowers the zoom: 100 pixels above the press point take off 0.01.
    const float z = zoom - static_cast<float>(static_cast<double>(pressY - y) / 10000);
    return (z >= 0.5f && z <= 3.0f) ? z : zoom;
}

int TestSceneCode(float zoom) {
    // Zoom 0.5 gives code 32 and zoom 3 gives 240.
    return static_cast<int>((zoom - 0.5f) * 83.5 + 32);
}

int ClassifyRenderer(const std::string& renderer) {
    std::string lower(renderer);
    // Taking unsigned char matters, as tolower is undefined for negative values other than EOF.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const char* soft : {"llvmpipe", "softpipe", "swrast"})
        if (lower.find(soft) != std::string::npos)
            return GL_RENDERER_SOFTWARE;
    return GL_RENDERER_HARDWARE;
}

const char* AccelerationText(int rendererClass) {
    return rendererClass == GL_RENDERER_HARDWARE ? "Fully Accelerated (ICD)" : "Not Accelerated (Software)";
}

std::string ExtensionLines(const std::string& extensions) {
    std::string out;
    out.reserve(extensions.size() + extensions.size() / 8);
    for (char c : extensions) {
        if (c == ' ')
            out += "\r\n";
        else
            out += c;
    }
    return out;
}
