#pragma once
// CMainGridActions: what the main grid's device commands do, apart from the widget that shows
// the tree: Delete and Insert on the selected row, the build of the live tree with the command
// of the view's first pass, the rebuild's wait for web exports and the new-day command of F10.
// The widget forwards its commands here and only repaints, focuses and retitles itself.

#include "grid/GridKeyCommands.h"
#include "grid/TabulorixTree.h"

class CMainGridActions {
public:
    // tree must outlive the actions.
    explicit CMainGridActions(CTabulorixTree& tree) : m_tree(tree) {}

    // Delete: the selected row's offline device or added Kalendro entry, with its settings.
    // True when a row went.
    bool DeleteSelectedDevice();
    // Insert: a new Kalendro entry of the selected row's kind. True when one was added.
    bool InsertEntryAtSelection();
    // Builds the live tree; the list export waits meanwhile (the tree-complete bit is off). Once
    // built, grid gets the command of the view's first pass. True when built.
    bool BuildLiveTree(IGridCommands& grid);
    // False while a web export reads the tree: the rebuild does not run then.
    static bool RebuildAllowed();
    // F10: the new-day command of yesterday by the program clock.
    static void RunYesterdaysNewDayCommand();

private:
    CTreeItem* SelectedItem() const;

    CTabulorixTree& m_tree;
};
