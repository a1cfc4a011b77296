/*
 * Works out colours, pixel positions and an alarm flag from plain numbers. Every function depends
 * on its arguments alone, so there is no order of calls to keep. Colours hold red in the low byte,
 * then green, then blue; Channel takes them apart and Rgb packs them again with clamping, so a
 * blend may overshoot a channel without spilling into its neighbour.
 */
#include "charts/InstrumentFaceRules.h"

#include <algorithm>
#include <cmath>

#include "core/codes/Kinds.h"

namespace {

int Channel(dword c, int shift) {
    return static_cast<int>((c >> shift) & 0xFF);
}

dword Rgb(long r, long g, long b) {
    auto clamp = [](long v) { return static_cast<dword>(std::clamp(v, 0L, 255L)); };
    return clamp(r) | (clamp(g) << 8) | (clamp(b) << 16);
}

} // namespace

dword BlendByAngle(double x, dword a, dword b) {
    double t = -2.356 - x;
    if (t < -3.1415)
        t += 6.293;
    else if (t > 3.1415)
        t = 6.293 - t;
    // The cosine turns the angular distance from the upper left into a weight: x = -2.356 gives t
    // = 0 and k = 1, pure a, while x = 0.785 gives t = -3.141 and k near 0, pure b. The sign of t
    // does not matter, because cosine is even.
    const double k = (std::cos(t) + 1) / 2;
    auto ch = [&](int shift) { return static_cast<long>(Channel(b, shift) * (1 - k) + Channel(a, shift) * k); };
    return Rgb(ch(0), ch(8), ch(16));
}

dword LerpColour(dword a, dword b, double t) {
    auto ch = [&](int shift) { return std::lround(Channel(a, shift) + (Channel(b, shift) - Channel(a, shift)) * t); };
    return Rgb(ch(0), ch(8), ch(16));
}

SDiagonalGradient DiagonalGradient(int n, dword c1, dword c2, bool lumaModel) {
    SDiagonalGradient g;
    if (n <= 0)
        return g;
    const int lines = 2 * n;
    std::vector<dword> colours(static_cast<std::size_t>(lines));
    if (!lumaModel) {
        for (int i = 0; i < lines; ++i)
            colours[static_cast<std::size_t>(i)] = LerpColour(c1, c2, lines > 1 ? double(i) / (lines - 1) : 0);
        g.step = 1;
        for (int i = 1; i < lines; ++i)
            if (colours[static_cast<std::size_t>(i)] != colours[0]) {
                g.step = i;
                break;
            }
    } else {
        auto luma = [](dword c) { return 0.587 * Channel(c, 8) + 0.299 * Channel(c, 0) + 0.114 * Channel(c, 16); };
        const double r = Channel(c1, 0), gg = Channel(c1, 8), b = Channel(c1, 16);
        const double u = (-0.332 * gg - 0.169 * r + 0.5 * b + 128) - 128;
        const double v = (0.5 * r - 0.419 * gg - 0.0813 * b + 128) - 128;
        const double y1 = luma(c1), y2 = luma(c2);
        std::vector<long> ys(static_cast<std::size_t>(lines));
        for (int i = 0; i < lines; ++i) {
            const double y = y1 + (y2 - y1) * (lines > 1 ? double(i) / (lines - 1) : 0);
            // These rounded luma values serve just to find the step below; the colours are built
            // from the unrounded y.
            ys[static_cast<std::size_t>(i)] = std::min(255L, std::lround(y));
            colours[static_cast<std::size_t>(i)] =
                Rgb(std::lround(y + 1.4075 * v), std::lround(y - 0.3455 * u - 0.7169 * v), std::lround(y + 1.779 * u));
        }
        g.step = 1;
        for (int i = 1; i < lines; ++i)
            if (ys[static_cast<std::size_t>(i)] != ys[0]) {
                g.step = 2 * i;
                break;
            }
    }
    // The pen is one wider than the rounded distance between lines, so neighbours overlap: step 5
    // gives w = 4 and a pen of 5.
    const long w = std::lround(g.step / 1.414);
    g.penWidth = static_cast<int>(w < 2 ? 2 : w + 1);
    for (int i = 0; i < lines; i += g.step)
        g.lines.push_back({i, colours[static_cast<std::size_t>(i)]});
    return g;
}

SLimitPositions LimitPositions(double start, double end, double low, double high) {
    SLimitPositions p;
    if (start == end || !std::isfinite(start) || !std::isfinite(end))
        return p;
    // Maps start to -1 and end to 1: on a scale of 0 to 200 a limit of 50 lands at -0.5. On a
    // falling scale the two results come out in reverse order, hence the swap.
    double lo = 2 * (low - start) / (end - start) - 1;
    double hi = 2 * (high - start) / (end - start) - 1;
    if (end < start)
        std::swap(lo, hi);
    // A NaN limit gives no zone on its side.
    p.lo = std::isnan(lo) ? -1 : std::clamp(lo, -1.0, 1.0);
    p.hi = std::isnan(hi) ? 1 : std::clamp(hi, -1.0, 1.0);
    return p;
}

SNeedle NeedleGeometry(double value, double start, double radPerUnit, double sweepRad, bool direction, int cx, int cy,
                       int r, int hub) {
    double a = (value - start) * radPerUnit - sweepRad;
    // Plus infinity parks the needle at the end of the sweep, NaN and minus infinity at its start.
    // This has to come before the clamp, which would let a NaN through to the rounding.
    if (!std::isfinite(a))
        a = std::isinf(a) && a > 0 ? sweepRad : -sweepRad;
    a = std::clamp(a, -sweepRad, sweepRad);
    double s = std::sin(a), c = std::cos(a);
    // Negating both values turns the needle by half a circle, and the two side points change
    // places with it.
    if (direction) {
        s = -s;
        c = -c;
    }
    SNeedle n{};
    n.s = s;
    n.c = c;
    n.tipX = static_cast<int>(std::lround(cx + 0.93 * r * s));
    n.tipY = static_cast<int>(std::lround(cy - 0.93 * r * c));
    n.sideX = static_cast<int>(std::lround(cx - hub * c));
    n.sideY = static_cast<int>(std::lround(cy - hub * s));
    n.side2X = static_cast<int>(std::lround(cx + hub * c));
    n.side2Y = static_cast<int>(std::lround(cy + hub * s));
    return n;
}

bool DigitalTextAlarm(double value, double low, double high, int kind, int channel, bool blackText) {
    // Channel 0 of this kind ignores the high limit, and a value equal to the low one raises no
    // alarm. Elsewhere both limits are inclusive. A NaN value gives false on either path.
    if (kind == KIND_WMBUS_DEVICE && channel == 0)
        return blackText && value < low;
    return value <= low || value >= high || (value < 0 && blackText);
}
