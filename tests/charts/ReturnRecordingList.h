#pragma once
// A chart's list that notes each Return command it runs: the selected row and the focus column
// the command found, the cell whose slider, list or instrument Return opens. It opens nothing.

#include <utility>
#include <vector>

#include "grid/qt/LiveTabulorixCtrl.h"

namespace charttest {

class CReturnRecordingList : public CLiveTabulorixCtrl {
public:
    using CLiveTabulorixCtrl::CLiveTabulorixCtrl;
    int OnReturnKey() override {
        opened.emplace_back(Tree().GetSelectedItem(), Tree().m_nFocusColumn);
        return 1;
    }
    std::vector<std::pair<int, int>> opened; // (row, focus column) per Return
};

} // namespace charttest
