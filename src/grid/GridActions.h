#pragma once
// CGridActions: what a grid's slider and status-SMS commands do, apart from the widget that
// shows the tree. A moved slider stores the output request in the row's channel record and
// shows the value it stands for; the status SMS is composed from the tree's rows. The widget
// forwards to it and keeps only painting, focus and asking.

#include <string>

class CTabulorixTree;
class CTreeItem;
class IGridView;

class CGridActions {
public:
    // tree must outlive the actions.
    explicit CGridActions(CTabulorixTree& tree) : m_tree(tree) {}

    // The output request of a row: a 1-Wire, Powerline, USB-I/O or counter-card row gets raw in
    // the request word of its channel record; rows of other categories store nothing and are
    // not refused. False when an output row has no record.
    bool StoreOutputRequest(const CTreeItem* node, int raw);
    // The slider of the selected row stands at position: stores the output request (counted
    // from the other end when the scale runs downwards) and shows the value it stands for in the
    // value column, with 4 decimals from view type 2 on, else 2. False when nothing was stored.
    bool MoveSelectedSlider(int position, int viewType);
    // Composes and sends the status SMS of the rows the pattern selects, through the installed
    // service; view is the widget that shows the tree. False when none was sent.
    bool SendStatusSms(IGridView& view, const std::string& pattern);

private:
    CTabulorixTree& m_tree;
};
