// The tree-grid widget under load, offscreen: repainting the visible rows of a 2,000-row tree,
// and applying one refresh pass of 2,000 cell updates (texts written, cells announced to the
// view in one batch, the view repainted).
//
// Release build, offscreen, 8 x 2.6 GHz (one core used), 49 visible rows of 2,000:
//   BM_RepaintVisibleRows            3.7 ms per repaint (about 13,500 rows/s)
//   BM_RefreshPassOf2000CellUpdates  2.7 ms per pass (one change notification per pass)

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>
#include <memory>
#include <string>

#include "../tests/grid/widget/SampleGrid.h"
#include "core/settings/SettingsStore.h"
#include "grid/qt/GridModel.h"

namespace {

QApplication& App() {
    static int argc = 1;
    static char name[] = "bench_grid_widget";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *app;
}

struct SGridUnderLoad {
    SGridUnderLoad() {
        App();
        ResetGlobalState();
        gTVS.nSliderRow = -1;
        SetSettingsStore(CreateMemorySettingsStore());
        grid = std::make_unique<CSampleGrid>(tree);
        grid->setFont(SampleFont());
        grid->EnableCheckBoxes(true);
        BuildSampleTree(tree, 2000);
        gTVS.nViewType = 2;
        grid->ApplyViewColumns(2);
        grid->resize(1600, 900);
        grid->show();
        grid->AdjustColumnLayout(2);
        QCoreApplication::processEvents();
        tree.SetSelectedRow(10);
    }
    CSampleTree tree;
    std::unique_ptr<CSampleGrid> grid;
};

void BM_RepaintVisibleRows(benchmark::State& state) {
    SGridUnderLoad load;
    QWidget* viewport = load.grid->viewport();
    QImage image(viewport->size(), QImage::Format_ARGB32_Premultiplied);
    const int visible = viewport->height() / load.grid->RowHeight() + 1;
    for (auto _ : state) {
        QPainter painter(&image);
        viewport->render(&painter);
        painter.end();
        benchmark::DoNotOptimize(image.constBits());
    }
    state.counters["rows_total"] = load.tree.GetRowCount();
    state.counters["rows_visible"] = visible;
    state.counters["rows_per_s"] =
        benchmark::Counter(static_cast<double>(visible) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RepaintVisibleRows)->Unit(benchmark::kMillisecond);

void BM_RefreshPassOf2000CellUpdates(benchmark::State& state) {
    SGridUnderLoad load;
    CSampleGrid& grid = *load.grid;
    CSampleTree& tree = load.tree;
    const int rows = tree.GetRowCount();
    std::vector<CTreeItem*> nodes;
    for (int r = 0; r < rows; ++r)
        if (!tree.IsRootRow(r))
            nodes.push_back(tree.GetTreeItem(r));
    const long before = grid.GridModel()->DataChangedCount();
    int pass = 0;
    for (auto _ : state) {
        ++pass;
        grid.BeginRefreshBatch();
        for (int i = 0; i < 2000; ++i) {
            CTreeItem* node = nodes[static_cast<std::size_t>(i) % nodes.size()];
            node->m_pInfo->SetSubItem(5, std::to_string(pass * 3 + i % 97) + ".25");
            tree.UpdateCellText(node, 5, true);
        }
        grid.EndRefreshBatch();
        QCoreApplication::processEvents(); // the view repaints what the pass changed
    }
    state.counters["cells_per_pass"] = 2000;
    state.counters["notifications_per_pass"] =
        static_cast<double>(grid.GridModel()->DataChangedCount() - before) / static_cast<double>(state.iterations());
    state.counters["cells_per_s"] =
        benchmark::Counter(2000.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RefreshPassOf2000CellUpdates)->Unit(benchmark::kMillisecond);

} // namespace
