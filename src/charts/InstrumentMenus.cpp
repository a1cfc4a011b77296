/*
 * Decides which entries two menus show, in what order and with which check marks, and puts the
 * tooltip together. The order of the Add calls is the order on screen, and Add looks up the label
 * under the same number as the id. Nothing is kept between calls, so the caller has to pass
 * current facts. The rest are small mouse and view rules with fixed bounds; the result of
 * IsStandardInstrumentView is meant for the standardView fact, which hides the entry for that
 * view.
 */
#include "charts/InstrumentMenus.h"

#include <cmath>

#include "charts/InstrumentState.h"
#include "core/foundation/StringTable.h"

namespace {

struct CInstrumentItems {
    std::vector<SMenuItem> items;
    // An item that is not shown is left out altogether rather than greyed, so positions in the
    // list vary with the facts; identify an item by its id.
    void Add(int id, bool shown = true, bool checked = false) {
        if (!shown)
            return;
        SMenuItem item;
        item.id = id;
        item.text = Str(id);
        item.checked = checked;
        items.push_back(std::move(item));
    }
    void Separator() { items.push_back(SMenuItem{}); }
};

// The one globe item of a menu: "show"/"track" while not live, else the mode item, checked.
void AddGlobeItem(CInstrumentItems& m, const SInstrumentMenuFacts& f, bool shortMenu) {
    const bool position = f.kind == INSTRUMENT_KIND_GPS_POSITION;
    if (!f.tracking) {
        m.Add(position ? IM_SHOW_POSITION : IM_TRACK_POSITION);
        return;
    }
    // While live, the short menu goes by the tracking option and the full menu by the instrument
    // kind.
    if (shortMenu)
        m.Add(f.trackingOption ? IM_TRACK_MODE : IM_SHOW_MODE, true, true);
    else
        m.Add(position ? IM_SHOW_MODE : IM_TRACK_MODE, true, true);
}

} // namespace

std::vector<SMenuItem> BuildInstrumentMenu(const SInstrumentMenuFacts& f) {
    CInstrumentItems m;
    if (InstrumentKeepsCaption(f.width, f.height)) {
        m.Add(IM_CAPTION, true, f.captionShown);
        m.Separator();
    }
    m.Add(IM_HELP);
    m.Add(IM_WEB);
    m.Separator();
    m.Add(IM_NEEDLE_COLOUR);
    m.Add(IM_LIMIT_COLOUR, !f.openGL);
    m.Add(IM_TEXT_COLOUR, !f.openGL);
    m.Add(IM_RESET_COLOURS, !f.coloursAtDefault);
    // A fixed layout hides these three entries. Otherwise exactly one of the digital and analog
    // items appears, the one for the face not in use.
    m.Add(IM_STANDARD_VIEW, !f.fixed && !f.standardView);
    m.Add(IM_DIGITAL, !f.fixed && !f.digital);
    m.Add(IM_ANALOG, !f.fixed && f.digital);
    m.Separator();
    m.Add(IM_PRINT);
    m.Add(IM_WINDOW_COPY);
    m.Separator();
    m.Add(IM_NIGHT, true, f.nightDesign);
    m.Add(IM_LOAD_LAYOUT);
    m.Add(IM_AUTO_LAYOUT, true, f.autoLayout);
    m.Add(IM_SAVE_LAYOUT);
    m.Add(IM_FIX_LAYOUT, true, f.fixed);
    m.Add(IM_TOPMOST, true, f.topmost);
    if (f.globeItems) {
        AddGlobeItem(m, f, false);
        m.Add(IM_ROUTE_SHOW);
    }
    m.Add(IM_RESET_MINMAX);
    m.Separator();
    m.Add(IM_CLOSE);
    m.Add(IM_CLOSE_ALL);
    return m.items;
}

std::vector<SMenuItem> BuildInstrumentShortMenu(const SInstrumentMenuFacts& f) {
    CInstrumentItems m;
    m.Add(IM_MINIMISE);
    m.Separator();
    m.Add(IM_HELP);
    m.Add(IM_INFO);
    m.Add(IM_WEB2);
    m.Separator();
    m.Add(IM_OPTIONS);
    AddGlobeItem(m, f, true);
    m.Add(IM_ROUTE_SHOW);
    m.Add(IM_RESET_MINMAX);
    m.Separator();
    m.Add(IM_STANDARD_VIEW, !f.standardView);
    m.Add(IM_SAVE_LAYOUT);
    m.Add(IM_FIX_LAYOUT, true, f.fixed);
    m.Separator();
    m.Add(IM_EXIT);
    return m.items;
}

bool GlobeTracking(unsigned nowMs, unsigned lastWriteMs) {
    // Unsigned subtraction keeps the age right when the millisecond counter wraps: now = 500 and a
    // write at 0xFFFFFF00 give 756, still live. A write stamp later than now gives a huge age and
    // so false.
    return nowMs - lastWriteMs <= 2999;
}

bool SharedColoursAtDefault(unsigned c0, unsigned c3, unsigned c5, unsigned c7, unsigned buttonFace) {
    return c5 == 0x6F6F6F && c7 == 0xA0A0FF && c0 == buttonFace && c3 == buttonFace;
}

std::string InstrumentTooltip(const SInstrumentTipFacts& f) {
    std::string text;
    // A focused part gets its own text, numbered from 25200 by part, with value and time added for
    // 15 and 16. Part 3, a fixed layout or a part out of range falls through to the general text.
    if (!f.fixed && f.focused && f.part >= 0 && f.part < kSharedColourCount && f.part != 3) {
        text = Str(25200 + f.part);
        if (f.part == 15)
            text += "\n" + f.minimum + " " + f.unit + " am " + f.minimumTime;
        else if (f.part == 16)
            text += "\n" + f.maximum + " " + f.unit + " am " + f.maximumTime;
        text += "\n" + Str(25198);
        return text;
    }
    text = f.name + " " + f.location + "\n";
    if (f.fixed)
        text += Str(13410);
    else if (f.turnCursor)
        text += Str(13312);
    else
        text += Str(13108);
    if (!f.fixed) {
        text += "\n";
        if (f.captionShown)
            text += f.overClient ? Str(13310) : Str(13125);
        else
            text += InstrumentKeepsCaption(f.width, f.height) ? Str(13106) : Str(13107);
    }
    text += Str(13104);
    return text;
}

SInnerRect InstrumentInnerRect(int width, int height) {
    // The margin follows the width alone and is used on all four sides: 800 by 300 gives 40 and
    // the rectangle 40, 40, 760, 260. If a side is no longer than two margins, Contains is false
    // for every point.
    const int d = width < 420 ? 20 : width / 20;
    return {d, d, width - d, height - d};
}

float WheelViewDistance(float distance, int delta) {
    // A delta of 0 counts as a step backwards, towards 11.5.
    distance += delta <= 0 ? 0.5f : -0.5f;
    if (distance < -24.5f)
        distance = -24.5f;
    if (distance > 11.5f)
        distance = 11.5f;
    return distance;
}

double WheelPositionZoom(double zoom, int delta) {
    // Steps are a tenth of the current zoom and stop at the bound: 5800 goes up to 6000, 520 down
    // to 500. A zoom already past a bound is not pulled back by a further step in that direction.
    if (delta > 0) {
        if (zoom < 6000)
            zoom = std::min(6000.0, zoom * 1.1);
    } else if (zoom > 500) {
        zoom = std::max(500.0, zoom * 0.9);
    }
    return zoom;
}

bool IsStandardInstrumentView(const SStandardViewFacts& f) {
    const int s = f.standardSize;
    // The digital face is a third as high as wide, in whole pixels: a standard size of 200 needs a
    // height of 66.
    const bool size = f.digital ? f.width == s && f.height == s / 3 : f.width == s && f.height == s;
    // Truncation leaves some play: a rotation strictly between -1 and 1 still counts as 0, and a
    // distance of -4.9 still counts as -4, but -3.9 does not.
    return size && std::trunc(f.rotX) == 0 && std::trunc(f.rotY) == 0 && std::trunc(f.rotZ) == 0 &&
           std::trunc(f.viewDistance) == -4 && std::lround(f.positionZoom) == 500;
}
