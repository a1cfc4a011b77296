#include "core/qt/SystemColours.h"

#include <QColor>
#include <QPalette>

#include "core/system/Utilities.h"

namespace {
struct SRoleOfIndex {
    int index;
    QPalette::ColorGroup group;
    QPalette::ColorRole role;
};
// The palette role that plays the part of each cached system colour.
constexpr SRoleOfIndex kRoles[] = {
    {2, QPalette::Active, QPalette::Highlight},        // active caption
    {3, QPalette::Inactive, QPalette::Mid},            // inactive caption
    {4, QPalette::Active, QPalette::Window},           // menu
    {5, QPalette::Active, QPalette::Base},             // window
    {8, QPalette::Active, QPalette::Text},             // window text
    {13, QPalette::Active, QPalette::Highlight},       // highlight
    {14, QPalette::Active, QPalette::HighlightedText}, // highlighted text
    {15, QPalette::Active, QPalette::Button},          // button face
    {16, QPalette::Active, QPalette::Mid},             // button shadow
    {17, QPalette::Disabled, QPalette::Text},          // grey text
    {18, QPalette::Active, QPalette::ButtonText},      // button text
    {19, QPalette::Inactive, QPalette::WindowText},    // inactive caption text
    {20, QPalette::Active, QPalette::Light},           // button highlight
    {21, QPalette::Active, QPalette::Shadow},          // dark shadow
    {22, QPalette::Active, QPalette::Midlight},        // light 3-D edge
};
} // namespace

int CacheSystemColours(const QPalette& palette) {
    int n = 0;
    for (const SRoleOfIndex& r : kRoles) {
        const QColor c = palette.color(r.group, r.role);
        const dword colorref =
            static_cast<dword>(c.red()) | static_cast<dword>(c.green()) << 8 | static_cast<dword>(c.blue()) << 16;
        n += SetSysColorCached(r.index, colorref) ? 1 : 0;
    }
    return n;
}
