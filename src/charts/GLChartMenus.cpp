/*
 * Builds the context menus of the 3-D chart and the class chart as item lists from a record of
 * facts, without touching a window. Each builder appends its items in display order and then the
 * shared tail with the arrangement items and closing. Items that do not apply are left out rather
 * than greyed.
 */
#include "charts/GLChartMenus.h"

#include "core/foundation/StringTable.h"

namespace {

struct CItems {
    std::vector<SMenuItem> items;
    // The id doubles as the string-table number, used when no text is given. Arguments are
    // evaluated before the shown test, so RowCommandText runs even for an item that is then left
    // out.
    void Add(int id, bool shown = true, bool checked = false, std::string text = {}) {
        if (!shown)
            return;
        SMenuItem item;
        item.id = id;
        item.text = text.empty() ? Str(id) : std::move(text);
        item.checked = checked;
        items.push_back(std::move(item));
    }
    void Separator() { items.push_back(SMenuItem{}); }
};

// The tail both menus share: instrument, arrangement items and closing.
void AddArrangement(CItems& m, const SGLMenuFacts& f, bool separatorFirst) {
    if (separatorFirst)
        m.Separator();
    m.Add(GLM_INSTRUMENT, !f.selectedIsRoot, false, RowCommandText(GLM_INSTRUMENT, f.rowName));
    m.Add(GLM_LOAD_LAYOUT, f.layoutStored);
    m.Add(GLM_SAVE_LAYOUT);
    m.Add(GLM_FIX_LAYOUT, true, f.fixedLayout);
    m.Add(GLM_AUTO_LAYOUT, true, f.autoLayout);
    m.Separator();
    m.Add(GLM_CLOSE);
}

} // namespace

std::vector<SMenuItem> Build3DGraphMenu(const SGLMenuFacts& f) {
    CItems m;
    m.Add(GLM_CAPTION, true, f.captionShown);
    m.Separator();
    m.Add(GLM_HELP);
    m.Add(GLM_WEB);
    m.Separator();
    m.Add(GLM_LINE_COLOUR);
    m.Add(GLM_LIMIT_COLOUR);
    m.Add(GLM_GRID_COLOUR);
    m.Add(GLM_BACK_COLOUR);
    // Offered only while at least one of the three colours differs from its default.
    m.Add(GLM_RESET_COLOURS,
          f.crGrid != kGLDefaultGrid || f.crLimit != kGLDefaultLimit || f.crBackground != kGLDefaultBackground);
    m.Separator();
    m.Add(GLM_AUTO_SCALE, true, f.autoScale);
    m.Separator();
    m.Add(GLM_PRINT_3D);
    m.Add(GLM_WINDOW_COPY);
    m.Add(GLM_COPY_VALUES);
    // One export item in either case; the category only picks its id and so its text.
    m.Add(f.positionCategory ? GLM_EXCEL : GLM_ROUTE_EXPORT);
    AddArrangement(m, f, true);
    return m.items;
}

std::vector<SMenuItem> BuildClassChartMenu(const SGLMenuFacts& f) {
    CItems m;
    m.Add(GLM_CAPTION, true, f.captionShown);
    m.Separator();
    m.Add(GLM_HELP);
    m.Add(GLM_WEB);
    m.Separator();
    m.Add(GLM_LINE_COLOUR, !f.multiRow);
    m.Add(GLM_LIMIT_COLOUR, !f.multiRow);
    m.Add(GLM_GRID_COLOUR);
    m.Add(GLM_BACK_COLOUR);
    // With several rows the limit colour item is hidden, so a changed limit colour alone does not
    // bring up the reset item either.
    const bool changed = f.multiRow ? f.crGrid != kGLDefaultGrid || f.crBackground != kGLDefaultBackground
                                    : f.crGrid != kGLDefaultGrid || f.crLimit != kGLDefaultLimit ||
                                          f.crBackground != kGLDefaultBackground;
    m.Add(GLM_RESET_COLOURS, changed);
    m.Separator();
    m.Add(GLM_CLASS_ROW, f.multiRow && !f.selectedIsRoot, false, RowCommandText(GLM_CLASS_ROW, f.rowName));
    m.Add(GLM_CLASS_MARKED);
    // Left out when the focus is already on the sub-item that holds the group, 3, and likewise for
    // the location, 4. The default focus of -1 hides neither.
    m.Add(GLM_CLASS_GROUP, f.hasRowRecord && f.focusSubItem != 3, false, RowCommandText(GLM_CLASS_GROUP, f.rowGroup));
    m.Add(GLM_CLASS_LOCATION, f.hasRowRecord && f.focusSubItem != 4, false,
          RowCommandText(GLM_CLASS_LOCATION, f.rowLocation));
    m.Separator();
    m.Add(GLM_PRINT_CLASSES);
    m.Add(GLM_WINDOW_COPY);
    m.Add(GLM_COPY_VALUES);
    m.Add(GLM_EXCEL);
    AddArrangement(m, f, true);
    return m.items;
}
