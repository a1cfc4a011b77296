// The 3-D route chart's computations: axis steps and labels, route bounds and their cache, the
// square fit, the slots, bars and captions of a pass over real stores, the guards against
// divisions by zero, "Werte kopieren", and the workbook as python3-xlrd reads it.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "../web/PeerRun.h"
#include "GLChartFixture.h"
#include "charts/GL3DGraphScene.h"
#include "core/foundation/GlobalState.h"
#include "core/platform/Paths.h"

using namespace charttest;

namespace {

TEST(GL3DAxis, StepExponentAndLabels) {
    struct Case {
        double lo, hi;
        int n;
        double step;
        int exponent;
        bool negative;
        double t0;
        double tick; // a tick value and its label
        const char* label;
    } cases[] = {
        {3, 40, 6, 10, 0, false, 0, 30, "30"},           // 6.166667E+00: M 62, factor 10
        {0, 0.5, 4, 0.2, 1, true, 0, 0.4, "0,4"},        // 1.250000E-01: M 13, factor 2
        {0, 800, 4, 200, 2, false, 0, 200, "200"},       // 2.000000E+02: M 20, factor 2
        {0, 4e6, 4, 1e6, 6, false, 0, 2e6, "2000x10^3"}, // exponent 6: thousands
        {0, 3e10, 3, 1e10, 10, false, 0, 2e10, "20x10^9"},
        {0, 1.5, 3, 0.5, 1, true, 0, 1.5, "1,5"},
        {100, 0, 4, 25, 1, false, 0, 75, "75"}, // falling axes take their ticks from the high end
    };
    for (const Case& c : cases) {
        const std::optional<SAxisStep> s = AxisStep3D(c.lo, c.hi, c.n);
        ASSERT_TRUE(s) << c.hi;
        EXPECT_DOUBLE_EQ(s->step, c.step) << c.hi;
        EXPECT_EQ(s->exponent, c.exponent) << c.hi;
        EXPECT_EQ(s->negative, c.negative) << c.hi;
        EXPECT_DOUBLE_EQ(s->t0, c.t0) << c.hi;
        EXPECT_EQ(AxisLabel3D(c.tick, *s, ','), c.label) << c.hi;
    }
    EXPECT_FALSE(AxisStep3D(5, 5, 4)); // no span
}

TEST(GL3DAxis, TopTickLabelKeptOnlyOnTheLongitudeAxis) {
    // 0..55 over 100 pixels: step 50; the tick 50 lies 9 pixels below the top
    const SAxis3D value = BuildAxis3D(100, 0, 0, 0, 55, 0x26, 0, ',');
    ASSERT_TRUE(value.bCompiled);
    ASSERT_EQ(value.ticks.size(), 1u);
    EXPECT_EQ(value.ticks[0].label, "0");
    const SAxis3D lon = BuildAxis3D(100, 27.5, 5.5, 0, 55, AXIS3D_LONGITUDE, 0, ',');
    ASSERT_EQ(lon.ticks.size(), 2u);
    EXPECT_DOUBLE_EQ(lon.ticks[1].pos, (27.5 - 50) / 5.5);
    // type 44 always runs 0..100; a scale without span keeps the old list
    const SAxis3D percent = BuildAxis3D(300, 0, 0, 40, 40, 44, 0, ',');
    EXPECT_TRUE(percent.bCompiled);
    EXPECT_FALSE(BuildAxis3D(300, 0, 0, 40, 40, 0x26, 0, ',').bCompiled);
    // no usable cell: a position axis is emptied, never divided by zero
    const SAxis3D noCell = BuildAxis3D(300, 13.5, 0, 13, 14, AXIS3D_LATITUDE, 0, ',');
    EXPECT_TRUE(noCell.bCompiled);
    EXPECT_TRUE(noCell.ticks.empty());
}

TEST(GL3DAxis, LimitMarksOfPositionAndValueAxes) {
    const SLimitMarks3D lon = BuildLimits3D(13.5, 13, 14, 13.2, 13.8, AXIS3D_LONGITUDE, 0);
    EXPECT_DOUBLE_EQ(lon.low, (13.5 - 13.2) / 0.1);
    EXPECT_DOUBLE_EQ(lon.high, (13.5 - 13.8) / 0.1);
    const SLimitMarks3D value = BuildLimits3D(0, 0, 100, 10, 90, 0x26, 0);
    EXPECT_DOUBLE_EQ(value.low, 0.2);
    EXPECT_DOUBLE_EQ(value.high, 1.8);
    EXPECT_FALSE(BuildLimits3D(0, 5, 5, 1, 2, 0x26, 0).bCompiled);
}

TEST(GL3DBounds, ShortRouteIsWidenedThenSquared) {
    // 0.002 degrees of longitude and 0.001 of latitude: 0.0001 degrees more on each side,
    // then the latitude is centred to the longitude's span
    const SSquareFit f = FitSquare(13.40000 - 0.0001, 13.40200 + 0.0001, 52.50000 - 0.0001, 52.50100 + 0.0001);
    EXPECT_NEAR(f.span, 0.0022, 1e-12);
    EXPECT_NEAR(f.cell, 0.00022, 1e-12);
    EXPECT_NEAR(f.maxLat - f.minLat, 0.0022, 1e-12);
    EXPECT_NEAR(f.centreLat, 52.5005, 1e-12);
    // equal bounds leave no usable cell
    EXPECT_FALSE(FitSquare(13, 13, 52, 52).Usable());
}

class GL3DSceneTest : public GLChartTest {
protected:
    // A stored day: a position root with a route over slots 0..99 (plus a gap at slot 50) and
    // a value row whose samples rise with the slot.
    void BuildStoredDay() {
        NewTree(1, "Position 1");
        std::vector<std::pair<int, std::int32_t>> lon, lat;
        std::vector<std::pair<int, std::uint16_t>> value;
        for (int i = 0; i < 100; ++i) {
            if (i == 50)
                continue;
            lon.push_back({i, 1340000 + i * 2});
            lat.push_back({i, 5250000 + i});
            value.push_back({i, static_cast<std::uint16_t>(i * 10)});
        }
        m_lon = AddPositionDayRow(m_root, "000000000000F0", 240, lon);
        m_lat = AddPositionDayRow(m_root, "000000000000F1", 241, lat);
        m_value = AddValueDayRow(m_root, "00000000ABCD26", "Vorlauf", value);
        Select(m_value, 5);
        Range(0, 1000); // slots 0..100
    }

    S3DPassEnv Env3D(int cx = 600, int cy = 400) const {
        S3DPassEnv env;
        env.cx = cx;
        env.cy = cy;
        return env;
    }

    CTreeItem* m_value = nullptr;
};

TEST_F(GL3DSceneTest, StoredDayRouteWithBars) {
    BuildStoredDay();
    const S3DScene s = Compute3DScene(*m_tree, Env3D());
    ASSERT_EQ(s.stop, E3DStop::None);
    EXPECT_EQ(s.nPoints, 100);
    EXPECT_EQ(s.caption, "Keller Vorlauf [Mo, KW00  15.06.2026 00:00 - 00:16]");
    EXPECT_TRUE(s.bRoute);
    ASSERT_EQ(s.bars.size(), 100u);
    // the route spans 0.00198 degrees of longitude: widened by 0.0001 on both sides
    EXPECT_NEAR(s.fit.span, 0.00218, 1e-9);
    // slot 99: 990 of 1000 raw = 99 % of the scale, height 99 / 50
    EXPECT_DOUBLE_EQ(s.bars[99].height, 99 / 50.0);
    EXPECT_NEAR(s.bars[99].x, (s.fit.centreLon - 13.40198) / s.fit.cell, 1e-6);
    EXPECT_TRUE(s.axes[0].bCompiled && s.axes[1].bCompiled && s.axes[2].bCompiled);
    EXPECT_TRUE(s.marks[2].bCompiled);
    EXPECT_DOUBLE_EQ(s.marks[2].low, 0.2);
    // "Werte kopieren": the last drawn slot, 20 fields
    const std::string copy = Copy3DValuesText(s, ',');
    EXPECT_EQ(copy, "\t00:16:30\t13,40198\t52,50099\t99" + std::string(16, '\t') + "\n");
}

TEST_F(GL3DSceneTest, ZeroDivisorsGiveNoBarsAndNoNumbersOutOfRange) {
    BuildStoredDay();
    struct Case {
        int sub;
        const char* text;
    } cases[] = {{11, "0"}, {9, "0"}}; // end value at the zero point; scale end at its start
    for (const Case& c : cases) {
        CItemInfo* info = m_value->GetInfo();
        const std::string old = info->GetSubItem(c.sub);
        info->SetSubItem(c.sub, c.text);
        const S3DScene s = Compute3DScene(*m_tree, Env3D());
        ASSERT_EQ(s.bars.size(), 100u);
        for (const SBar3D& b : s.bars) {
            EXPECT_EQ(b.height, 0.0) << c.sub;
            EXPECT_TRUE(std::isfinite(b.x) && std::isfinite(b.y));
        }
        info->SetSubItem(c.sub, old);
    }
    // equal manual bounds: no cell, no route, no position labels
    g_bAutoScale3D = false;
    m_lon->GetInfo()->SetSubItem(9, "13");
    m_lat->GetInfo()->SetSubItem(9, "52");
    m_lon->GetInfo()->SetSubItem(7, "13");
    m_lat->GetInfo()->SetSubItem(7, "52");
    S3DScene s = Compute3DScene(*m_tree, Env3D());
    EXPECT_FALSE(s.bRoute);
    EXPECT_TRUE(s.bars.empty());
    EXPECT_TRUE(s.axes[0].ticks.empty());
    // no position in the window at all (slots 200..300 are empty): the same
    g_bAutoScale3D = true;
    Range(2000, 3000);
    s = Compute3DScene(*m_tree, Env3D());
    EXPECT_EQ(s.stop, E3DStop::None);
    EXPECT_FALSE(s.bRoute);
    EXPECT_TRUE(s.bars.empty());
    EXPECT_TRUE(s.axes[0].ticks.empty() && s.axes[1].ticks.empty());
}

TEST_F(GL3DSceneTest, AutoScaleCacheIsKeyedByTheReceiverAndTheStopSlot) {
    BuildStoredDay();
    // a second receiver far away with the same window
    CTreeItem* second = AddRoot("Position 2");
    std::vector<std::pair<int, std::int32_t>> lon, lat;
    for (int i = 0; i < 100; ++i) {
        lon.push_back({i, 900000 + i * 100});
        lat.push_back({i, 4800000 + i * 100});
    }
    AddPositionDayRow(second, "000000000001F0", 240, lon, 1);
    AddPositionDayRow(second, "000000000001F1", 241, lat, 1);
    CTreeItem* value2 = AddValueDayRow(second, "00000000ABCE26", "Rücklauf", {{0, 100}});
    const S3DScene a = Compute3DScene(*m_tree, Env3D());
    Select(value2, 5);
    const S3DScene b = Compute3DScene(*m_tree, Env3D());
    EXPECT_NEAR(a.fit.centreLon, 13.40099, 1e-6);
    EXPECT_NEAR(b.fit.centreLon, 9.0495, 1e-6); // its own bounds, not the first receiver's
    // a live day: every new slot widens the bounds
    NewTree(0, "Position 1");
    AddLivePositionRows(m_root);
    CTreeItem* v = AddRow(m_root, TemperatureCells("00000000ABCD26", "Vorlauf"), nullptr, 0x26, 0);
    Select(v, 5);
    Range(0, 86399);
    m_clock.Set(Local(2026, 6, 16, 0, 10, 0));
    const S3DScene early = Compute3DScene(*m_tree, Env3D());
    m_clock.Set(Local(2026, 6, 16, 12, 0, 0));
    const S3DScene late = Compute3DScene(*m_tree, Env3D());
    EXPECT_EQ(early.nStop, 60);
    EXPECT_EQ(late.nStop, 4320);
    EXPECT_GT(late.fit.span, early.fit.span);
}

TEST_F(GL3DSceneTest, SlotsRangeFollowUpAndFastDrawStep) {
    NewTree(0, "Position 1");
    AddLivePositionRows(m_root);
    CTreeItem* v = AddRow(m_root, TemperatureCells("00000000ABCD26", "Vorlauf"), nullptr, 0x26, 0);
    Select(v, 5);
    // 00:00:30 with 06:00-12:00: the window moves to 00:00-06:00
    m_clock.Set(Local(2026, 6, 16, 0, 0, 30));
    Range(6 * 3600, 12 * 3600);
    Compute3DScene(*m_tree, Env3D());
    EXPECT_EQ(m_tree->m_aRanges[0].nFirst, 0);
    EXPECT_EQ(m_tree->m_aRanges[0].nLast, 6 * 3600);
    // 12:00-12:00 draws nothing
    m_clock.Set(Local(2026, 6, 16, 13, 0, 0));
    Range(12 * 3600, 12 * 3600);
    EXPECT_EQ(Compute3DScene(*m_tree, Env3D()).stop, E3DStop::EmptyRange);
    // 10:00:05 over the whole day: slots 0..3599; fast drawing skips slots, the export not
    m_clock.Set(Local(2026, 6, 16, 10, 0, 5));
    Range(0, 86400);
    S3DPassEnv env = Env3D(2000, 400);
    env.fastDraw = true;
    env.exportPending = true;
    const S3DScene s = Compute3DScene(*m_tree, env);
    EXPECT_EQ(s.nPoints, 3600);
    EXPECT_EQ(s.nStep, 5); // 2000 / (3600 / 10)
    EXPECT_EQ(s.bars.size(), 720u);
    EXPECT_EQ(s.exportRows.size(), 3600u);
    EXPECT_EQ(s.nSlices, 5);
    env.shift = true; // SHIFT draws every slot
    EXPECT_EQ(Compute3DScene(*m_tree, env).bars.size(), 3600u);
}

TEST_F(GL3DSceneTest, MissingInputsStopThePass) {
    BuildStoredDay();
    Select(nullptr, 5);
    EXPECT_EQ(Compute3DScene(*m_tree, Env3D()).stop, E3DStop::NoRow);
    // a row without a history store: the two position axes and their marks, no value axis, no
    // route, the caption left as it was
    CTreeItem* bare = AddRow(m_root, TemperatureCells("00000000ABCF26", "Ohne"), nullptr, 0x26, 0, false);
    Select(bare, 5);
    const S3DScene s = Compute3DScene(*m_tree, Env3D());
    EXPECT_EQ(s.stop, E3DStop::None);
    EXPECT_TRUE(s.axes[0].bCompiled && s.axes[1].bCompiled && s.marks[0].bCompiled && s.marks[1].bCompiled);
    EXPECT_FALSE(s.axes[2].bCompiled || s.marks[2].bCompiled);
    EXPECT_FALSE(s.bRoute);
    EXPECT_FALSE(s.bCaption);
    Select(m_value, 5);
    m_tree->DeleteItem(m_lat, -1);
    EXPECT_EQ(Compute3DScene(*m_tree, Env3D()).stop, E3DStop::NoPositions);
}

std::string ReadGraphWorkbook(const std::string& path, std::vector<std::string> cells) {
    std::vector<std::string> args = {std::string(TLN_SOURCE_DIR) + "/tests/charts/peers/read_gl_chart_workbook.py",
                                     path};
    args.insert(args.end(), cells.begin(), cells.end());
    return peer::Run("/usr/bin/python3", args);
}

TEST_F(GL3DSceneTest, WorkbookReadBack) {
    if (!peer::HavePython("xlrd"))
        GTEST_SKIP() << "python3-xlrd missing";
    NewTree(0, "Position 1");
    AddLivePositionRows(m_root);
    SCells cells = TemperatureCells("00000000ABCD26", "Rücklauf-Süd"); // 12 bytes in Windows-1252
    CTreeItem* v = AddRow(m_root, cells, nullptr, 0x26, 0);
    Select(v, 5);
    m_clock.Set(Local(2026, 6, 16, 10, 0, 5));
    Range(0, 86400);
    S3DPassEnv env = Env3D();
    env.exportPending = true;
    const S3DScene s = Compute3DScene(*m_tree, env);
    const std::string path = m_dir.File("route.xls");
    ASSERT_EQ(Write3DGraphWorkbook(path, s), 1);
    EXPECT_EQ(m_opened, std::vector<std::string>{path});
    const std::string out = ReadGraphWorkbook(path, {"1,0", "3600,0", "1,1"});
    EXPECT_NE(out.find("sheet: 3D-Diagramm rows=3601 cols=4\n"), std::string::npos) << out;
    EXPECT_NE(out.find("head 0 Uhrzeit bold width=2072\n"), std::string::npos) << out;
    EXPECT_NE(out.find("head 1 Längengrad bold width=2960\n"), std::string::npos) << out;
    EXPECT_NE(out.find("head 3 Rücklauf-Süd bold width=3552\n"), std::string::npos) << out;
    EXPECT_NE(out.find("format 0 hh:mm:ss\n"), std::string::npos) << out;
    EXPECT_NE(out.find("cell 1 0 0.0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("cell 3600 0 0.4165"), std::string::npos) << out; // 09:59:50
    // a latitude row selected: three columns
    Select(m_lat, 5);
    const S3DScene lat = Compute3DScene(*m_tree, env);
    ASSERT_EQ(Write3DGraphWorkbook(path, lat), 1);
    EXPECT_NE(ReadGraphWorkbook(path, {}).find("rows=3601 cols=3\n"), std::string::npos);
}

TEST_F(GL3DSceneTest, UnwritableFolderIsToldAndNothingOpens) {
    BuildStoredDay();
    S3DPassEnv env = Env3D();
    env.exportPending = true;
    const S3DScene s = Compute3DScene(*m_tree, env);
    const std::string folder = m_dir.File("readonly");
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    std::string path = folder + "/route.xls";
    if (access(folder.c_str(), W_OK) == 0) {
        // rights that ignore folder permissions: a "folder" that is a file fails the same way
        tlntest::WriteFile(m_dir.File("plain"), "x");
        path = m_dir.File("plain") + "/route.xls";
    }
    EXPECT_EQ(Write3DGraphWorkbook(path, s), 0);
    ASSERT_EQ(m_boxes.shown.size(), 1u);
    EXPECT_NE(m_boxes.shown[0].find(path), std::string::npos);
    EXPECT_TRUE(m_opened.empty());
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
}

TEST_F(GL3DSceneTest, ProposedFileNameAndDialogRequest) {
    m_answer = std::nullopt;
    const std::int64_t t = Local(2024, 3, 14, 9, 5, 7);
    EXPECT_FALSE(AskGLChartExportPath(t));
    ASSERT_EQ(m_requests.size(), 1u);
    EXPECT_EQ(m_requests[0].strProposedPath, GetExportPath() + "20240314_090507_Linien-Diagramm");
    EXPECT_EQ(m_requests[0].strTitle, "Werte für MS Excel™ exportieren...");
    EXPECT_EQ(m_requests[0].strFilter, "XLS Files (*.xls)");
}

} // namespace
