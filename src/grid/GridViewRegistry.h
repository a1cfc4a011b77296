#pragma once
// Which widget shows a tree. Grid logic that is called with the tree alone (the row formatters
// call the limit alarm with the grid) finds the widget's IGridView here. A tree without a widget
// (tests, a grid being built) gets a view that does nothing.

class CTabulorixTree;
class IGridView;

// Attaches (or with null detaches) the view of a tree; the widget does so at creation and
// destruction, on the UI thread.
void AttachGridView(const CTabulorixTree& tree, IGridView* view);
// The attached view, or a view that does nothing.
IGridView& GridViewOf(const CTabulorixTree& tree);
