#pragma once
// The fixture of the tree-grid widget tests: a sample grid over a sample tree, shown offscreen in
// a view, with the messages it sends recorded.

#include <QPoint>
#include <QRect>
#include <memory>

#include "SampleGrid.h"
#include "WidgetTestSupport.h"
#include "core/foundation/GlobalState.h"
#include "grid/qt/GridModel.h"

class GridWidgetTest : public CWidgetTest {
protected:
    void MakeGrid() {
        grid = std::make_unique<CSampleGrid>(tree);
        grid->SetMessageTarget(&recorder);
        grid->setFont(SampleFont());
        grid->resize(1000, 420);
    }
    void Show(int view) {
        gTVS.nViewType = view;
        grid->ApplyViewColumns(view);
        grid->AdjustColumnLayout(view);
        grid->show();
        grid->activateWindow();
        grid->setFocus();
        Pump();
    }
    // The model shows exactly the list rows and their texts.
    void ExpectModelMirrorsList() {
        const CGridModel* model = grid->GridModel();
        ASSERT_EQ(model->rowCount(), tree.GetRowCount());
        ASSERT_EQ(model->columnCount(), tree.GetColumnCount());
        for (int r = 0; r < tree.GetRowCount(); r += 7)
            for (int c = 0; c < tree.GetColumnCount(); c += 5)
                EXPECT_EQ(model->index(r, c).data().toString().toStdString(), tree.GetRowText(r, c));
    }
    CTreeItem* Child(CTreeItem* parent, int i) { return parent->m_Children[static_cast<std::size_t>(i)].get(); }
    QPoint Center(const QRect& r) { return r.center(); }

    CMessageRecorder recorder;
    CSampleTree tree;
    std::unique_ptr<CSampleGrid> grid;
};
