// The columns of a stored day as the grid widget shows them: the header drawn offscreen names
// "Mittelwert" over the value column, and its tooltip names the string-table title.

#include <gtest/gtest.h>

#include <QHeaderView>
#include <QImage>

#include "core/foundation/GlobalState.h"
#include "core/settings/SettingsStore.h"
#include "devtree/DeviceRows.h"
#include "grid/qt/GridHeader.h"
#include "grid/qt/TabulorixCtrl.h"
#include "sim/QtTestSupport.h"

namespace {

// The header strip over one column, as drawn.
QImage SectionImage(CTabulorixCtrl& grid, int column) {
    QHeaderView* header = grid.header();
    const QImage all = header->grab().toImage().convertToFormat(QImage::Format_RGB32);
    return all.copy(header->sectionViewportPosition(column), 0, header->sectionSize(column), header->height());
}

TEST(DevtreeColumnHeader, StoredDayHeaderShowsMittelwert) {
    TestApp();
    ResetGlobalState();
    SetSettingsStore(CreateMemorySettingsStore());
    CTabulorixTree tree;
    CDeviceTreeRows rows(tree);
    CTabulorixCtrl grid(tree);
    grid.resize(2400, 300);
    grid.show();

    rows.InitColumns();
    Pump();
    const QImage live = SectionImage(grid, 6);
    EXPECT_EQ(grid.model()->headerData(6, Qt::Horizontal, Qt::DisplayRole).toString(), QString("Wert"));

    tree.m_nShownPeriod = 1;
    rows.InitColumns();
    Pump();
    const QImage stored = SectionImage(grid, 6);
    EXPECT_EQ(grid.model()->headerData(6, Qt::Horizontal, Qt::DisplayRole).toString(), QString("Mittelwert"));
    EXPECT_TRUE(grid.model()
                    ->headerData(6, Qt::Horizontal, Qt::ToolTipRole)
                    .toString()
                    .startsWith("Klick sortiert nach Mittelwert\n"));
    // The longer title is drawn: the strip differs from the live one of the same width.
    ASSERT_EQ(live.size(), stored.size());
    EXPECT_NE(live, stored);
    grid.hide();
    ResetGlobalState();
}

} // namespace
