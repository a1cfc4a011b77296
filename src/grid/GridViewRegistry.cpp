/*
 * Keeps a mutex-guarded map from trees to their views; a lookup that finds none returns one shared
 * view with empty handlers, so callers need no null test.
 */
#include "grid/GridViewRegistry.h"

#include <map>
#include <mutex>

#include "grid/GridView.h"

namespace {
std::mutex g_mutex;
std::map<const CTabulorixTree*, IGridView*> g_views;
IGridView g_nullView;
} // namespace

void AttachGridView(const CTabulorixTree& tree, IGridView* view) {
    std::lock_guard lock(g_mutex);
    if (view)
        g_views[&tree] = view;
    else
        g_views.erase(&tree);
}

IGridView& GridViewOf(const CTabulorixTree& tree) {
    std::lock_guard lock(g_mutex);
    auto it = g_views.find(&tree);
    return it != g_views.end() ? *it->second : g_nullView;
}
