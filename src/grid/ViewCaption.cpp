/*
 * Turns a view type into the text of the window caption by mapping it to a string id, looking that
 * up and joining it with the product title and the version.
 */
#include "grid/ViewCaption.h"

#include "core/foundation/StringTable.h"
#include "core/system/SysInfo.h"
#include "core/update/UpdateCheck.h"

int ViewTypeLabelId(int viewType) {
    switch (viewType) {
    case 0:
        return 20117;
    case 1:
        return 20118;
    case 2:
        return 20119;
    case 4:
        return 20688;
    // View type 3 ends here too, as does a negative or unknown value, so a label id always comes
    // back.
    default:
        return 20120;
    }
}

std::string CaptionText(const std::string& title, const std::string& label, const std::string& version,
                        bool trailingBlank) {
    return title + " [" + label + "] " + version + "_A" + (trailingBlank ? " " : "");
}

std::string ViewModeCaption(int viewType) {
    return CaptionText(GetProductTitle(), Str(ViewTypeLabelId(viewType)), GetVersionString(1), true);
}
