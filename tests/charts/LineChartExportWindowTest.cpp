// The chart action of the line chart window runs the exports: the file of mode 3 is written and
// opened, the dialog of mode 1 comes before the paint while the chart-busy bit keeps the
// chart's other paints out, and a cancelled dialog only repaints.

#include "ChartFixture.h"

#include <QImage>

#include "charts/LineChartExport.h"
#include "charts/qt/AnalogGraph.h"
#include "core/codes/WindowMessages.h"
#include "core/platform/Paths.h"
#include "grid/qt/LiveTabulorixCtrl.h"
#include "sim/QtTestSupport.h"
#include "widgets/qt/ProgramMessage.h"

using namespace charttest;

namespace {

class LineChartExportWindowTest : public ChartTest {
protected:
    void SetUp() override {
        TestApp();
        ChartTest::SetUp();
        SetLineChartLinks({});
        SetLineChartExportOpener([this](const std::string& path) {
            m_opened.push_back(path);
            return 0u;
        });
        std::filesystem::create_directories(GetExportPath());
        NewTree(1);
        Select(AddTemperatureDayRow("00000000AB0028", "Vorlauf", {{100, 320}, {200, 480}}), 2);
        m_view = std::make_unique<QWidget>();
        m_list = std::make_unique<CLiveTabulorixCtrl>(*m_tree, m_view.get(), 1);
        m_chart = static_cast<CAnalogGraph*>(CreateLineChart(m_view.get(), m_list.get(), 0));
        m_chart->resize(600, 240);
        Pump();
    }
    void TearDown() override {
        delete m_chart.data();
        m_list.reset();
        m_view.reset();
        SetLineChartSaveDialog(nullptr);
        SetLineChartExportOpener(nullptr);
        ChartTest::TearDown();
    }
    bool Busy() const { return (gTVS.dwChartFlags & 0x2) != 0; }

    std::unique_ptr<QWidget> m_view;
    std::unique_ptr<CLiveTabulorixCtrl> m_list;
    QPointer<CAnalogGraph> m_chart;
    std::vector<std::string> m_opened;
};

TEST_F(LineChartExportWindowTest, ModeThreeWritesAndOpensTheDefaultFile) {
    SendProgramMessage(m_chart, UM_LINE_CHART_ACTION, 0, CHART_MODE_WORKBOOK);
    const std::string path = GetExportPath() + "20260615_000000_Linien-Diagramm.xls";
    EXPECT_EQ(m_opened, std::vector<std::string>{path});
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_FALSE(Busy());
}

TEST_F(LineChartExportWindowTest, DialogComesFirstAndCancelOnlyRepaints) {
    m_chart->BackBufferForTest().fill(Qt::black);
    bool busyInDialog = false;
    SetLineChartSaveDialog([&](const SChartSaveRequest&) -> std::optional<std::string> {
        busyInDialog = Busy();
        m_chart->Redraw(); // a paint of the timer while the dialog is open: kept out
        EXPECT_EQ(m_chart->BackBuffer().pixelColor(300, 120), QColor(Qt::black));
        return std::nullopt;
    });
    SendProgramMessage(m_chart, UM_LINE_CHART_ACTION, 0, CHART_MODE_WORKBOOK_DIALOG);
    EXPECT_TRUE(busyInDialog);
    EXPECT_FALSE(Busy());
    EXPECT_TRUE(m_opened.empty());
    EXPECT_TRUE(std::filesystem::is_empty(GetExportPath()));
    EXPECT_NE(m_chart->BackBuffer().pixelColor(300, 120), QColor(Qt::black)); // painted after the dialog
}

} // namespace
