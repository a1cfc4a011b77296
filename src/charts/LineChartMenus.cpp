/*
 * Turns a snapshot of chart facts into ordered menu items, for a full and a short menu. Both
 * functions feed one small builder, which drops a hidden item at once, so most visibility rules
 * are arguments of a call rather than branches. An item's text comes from the string table under
 * its own id unless the caller passes one.
 */
#include "charts/LineChartMenus.h"

#include "core/foundation/StringTable.h"

namespace {

struct CMenuBuilder {
    std::vector<SMenuItem> items;
    // A hidden item leaves no trace in the list, whereas a disabled one stays in it with enabled
    // false. An empty text falls back to the table's entry for the id, which also applies to an
    // empty day text in the submenu.
    void Add(int id, bool shown = true, bool checked = false, bool enabled = true, std::string text = {}) {
        if (!shown)
            return;
        SMenuItem item;
        item.id = id;
        item.text = text.empty() ? Str(id) : std::move(text);
        item.checked = checked;
        item.enabled = enabled;
        items.push_back(std::move(item));
    }
    void Separator() { items.push_back(SMenuItem{}); }
};

} // namespace

std::string RowCommandText(int id, const std::string& cell) {
    std::string text = Str(id);
    if (!text.empty() && text.back() != ' ') // some of the table's texts keep their blank
        text += ' ';
    return text + cell;
}

bool ColoursDifferFromDefaults(bool groupMode, unsigned grid, unsigned limits, unsigned background,
                               unsigned appLimits) {
    // Group mode has its own defaults and leaves the limit colour out of the comparison; the full
    // menu hides that colour's command there too.
    if (groupMode)
        return grid != 0xFFFFFF || background != 0xC0C0C0;
    return grid != 0x6F6F6F || limits != appLimits || background != 0xFFFFFF;
}

std::vector<SMenuItem> BuildFullMenu(const SMenuFacts& f) {
    CMenuBuilder m;
    const bool single = !f.groupMode;
    m.Add(LCM_CAPTION, true, f.captionShown);
    m.Separator();
    m.Add(LCM_HELP);
    m.Add(LCM_OPTIONS);
    m.Add(LCM_INFO);
    m.Add(LCM_WEB);
    m.Separator();
    m.Add(LCM_LINE_COLOUR, single);
    m.Add(LCM_LIMIT_COLOUR, single);
    m.Add(LCM_SHOW_LIMITS, single, f.showLimits);
    m.Add(LCM_SHOW_LEGEND, true, f.showLegend);
    m.Add(LCM_GRID_COLOUR);
    m.Add(LCM_BACK_COLOUR, !f.nightDesign);
    m.Add(LCM_RESET_COLOURS, f.coloursChanged);
    m.Separator();
    const bool scaleCell = f.focusSubItem == 7 || f.focusSubItem == 8 || f.focusSubItem == 9;
    // The model ignores automatic scaling while one of the columns 7 to 9 has the focus, so the
    // item is then disabled and also unchecked, even with f.autoScale set.
    const bool autoEnabled = single && f.hasSelectedRow && !f.selectedIsRoot && !scaleCell;
    m.Add(LCM_AUTO_SCALE, true, autoEnabled && f.autoScale, autoEnabled);
    m.Separator();
    m.Add(LCM_CHART_ROW, f.groupMode && !f.selectedIsRoot, false, true, RowCommandText(LCM_CHART_ROW, f.rowName));
    m.Add(LCM_CHART_MARKED);
    // With the focus on column 3 the chart already shows the group, and on column 4 the location,
    // so the matching command is left out.
    m.Add(LCM_CHART_GROUP, f.hasRowRecord && f.focusSubItem != 3, false, true,
          RowCommandText(LCM_CHART_GROUP, f.rowGroup));
    m.Add(LCM_CHART_LOCATION, f.hasRowRecord && f.focusSubItem != 4, false, true,
          RowCommandText(LCM_CHART_LOCATION, f.rowLocation));
    m.Separator();
    m.Add(LCM_PRINT);
    m.Add(LCM_WINDOW_COPY);
    m.Add(LCM_COPY_VALUES);
    m.Add(LCM_EXCEL);
    const bool positions = f.ctrl && f.positionCategory;
    m.Add(LCM_ROUTE_EXPORT, positions);
    m.Add(LCM_TRACK_POSITION, positions && f.gpsRowInGroup0, f.tracking);
    m.Separator();
    m.Add(LCM_INSTRUMENT, f.hasSelectedRow && !f.selectedIsRoot, false, true,
          RowCommandText(LCM_INSTRUMENT, f.rowName));
    m.Add(LCM_NIGHT, true, f.nightDesign);
    m.Add(LCM_LOAD_LAYOUT, f.layoutStored);
    m.Add(LCM_SAVE_LAYOUT);
    m.Add(LCM_FIX_LAYOUT, true, f.fixedLayout);
    m.Add(LCM_AUTO_LAYOUT, true, f.autoLayout);
    m.Separator();
    m.Add(LCM_CLOSE);
    return m.items;
}

std::vector<SMenuItem> BuildShortMenu(const SMenuFacts& f) {
    CMenuBuilder m;
    m.Add(LCM_CAPTION, true, f.captionShown);
    m.Add(LCM_MINIMISE);
    m.Separator();
    m.Add(LCM_HELP);
    m.Add(LCM_INFO);
    m.Add(LCM_WEB2);
    m.Separator();
    m.Add(LCM_OPTIONS);
    SMenuItem days;
    days.id = LCM_SELECT_DAY;
    days.text = Str(LCM_SELECT_DAY);
    {
        CMenuBuilder d;
        d.Add(LCM_DAY_FIRST, true, f.dayCurrent == 0);
        d.Separator();
        for (std::size_t i = 0; i < f.days.size(); ++i) {
            const int n = static_cast<int>(i) + 1;
            // Entry 0 is the fixed one added above, so the day texts count from 1: f.days[2] gets
            // id 16003 and is checked when f.dayCurrent is 3.
            d.Add(LCM_DAY_FIRST + n, true, n == f.dayCurrent, true, f.days[i]);
        }
        days.submenu = std::move(d.items);
    }
    m.items.push_back(std::move(days));
    m.Add(LCM_WORK_FOLDER);
    m.Separator();
    m.Add(LCM_EXCEL);
    m.Add(LCM_ROUTE_EXPORT);
    // Tracking picks between the two mode commands, no tracking between the two position commands;
    // trackingMode then decides within the pair.
    if (f.gpsRowInGroup0) {
        const int id = f.tracking ? (f.trackingMode ? LCM_TRACK_MODE : LCM_SHOW_MODE)
                                  : (f.trackingMode ? LCM_TRACK_POSITION : LCM_SHOW_POSITION);
        m.Add(id);
    }
    m.Add(LCM_ROUTE_SHOW);
    if (f.zoomLevel >= 1 && !f.captionShown) {
        m.Separator();
        m.Add(LCM_ROUTE_PLAY);
    }
    m.Separator();
    m.Add(LCM_PRINT);
    m.Add(LCM_WINDOW_COPY2);
    m.Separator();
    m.Add(LCM_SAVE_LAYOUT);
    m.Add(LCM_FIX_LAYOUT, true, f.fixedLayout);
    m.Separator();
    m.Add(LCM_EXIT);
    return m.items;
}
