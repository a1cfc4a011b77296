// The line chart's paint (model and painter) of 8 series x 8640 slots against a plain
// QPainter::drawPolyline of the same points, at 1200 x 480 and 1920 x 1080; the target is at most
// 1.5 x the baseline at line width 1. The three-pass case (line width 3) is reported too.
//   build/release/bench/bench_line_chart

#include <QApplication>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

#include "charts/LineChartModel.h"
#include "charts/qt/ChartPainter.h"
#include "core/foundation/GlobalState.h"
#include "core/store/Storage.h"
#include "grid/TabulorixTree.h"
#include "grid/TreeItem.h"

namespace {

// Times the chart model and painter on a day of eight generated series, with plain polylines of
// the same samples as the yardstick. SChartData writes the day files, opens a store on each and
// hangs them into a tree as checked rows; Data() shares that one tree between both benchmarks. The
// paint benchmark binds a CLineChartModel to the tree, lets it fill an SChartPicture and draws
// that into an image. CBenchHost answers the model with constants and drops what it posts, so no
// real view adds to the time.
class CBenchHost : public ILineChartHost {
public:
    int CaptionTextWidth(const std::string& t) override { return static_cast<int>(t.size()) * 7; }
    // Seven pixels per byte and a fixed height of 14, so "Mo" measures 14 x 14. What the model is
    // told about text does not depend on the installed fonts.
    SChartPoint TextExtent(const std::string& t) override { return {static_cast<int>(t.size()) * 7, 14}; }
    std::string DayName(int, bool) override { return "Mo"; }
    bool ReadDaySelector(int&, int&) override { return false; }
    bool SelectDayEntry(int) override { return false; }
    int ShowNextDay() override { return 0; }
    int ShowPreviousDay() override { return 0; }
    void PostToView(std::uint32_t, std::int64_t, std::int64_t) override {}
    void PostToGrid(std::uint32_t, std::int64_t, std::int64_t) override {}
    void UpdateRangeStatistics() override {}
};

// Eight marked rows of a stored day, each with a full day of samples.
struct SChartData {
    std::filesystem::path dir;
    CTabulorixTree tree;
    SChartData() {
        // QApplication keeps references to argc and argv, so they are static like the application
        // itself.
        static int argc = 1;
        static char name[] = "bench_line_chart";
        static char* argv[] = {name, nullptr};
        // Qt picks its platform while QApplication is constructed, so the variable has to be set
        // before that.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static QApplication app(argc, argv);
        dir = std::filesystem::temp_directory_path() / ("tln-bench-chart-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir / "20260615");
        tree.m_nShownPeriod = 1;
        tree.m_aRanges.fill(STimeWindow{0, 0, 86399, 0xFFFF});
        auto rootInfo = std::make_unique<CItemInfo>();
        rootInfo->m_strText = "Tarvelin";
        CTreeItem* root = tree.InsertRootItem(std::move(rootInfo));
        for (int s = 0; s < 8; ++s) {
            char id[16];
            std::snprintf(id, sizeof id, "%012X26", 0x500 + s);
            std::vector<std::uint8_t> img(STORE_DAY_FILE_SIZE_2, 0);
            for (int i = 0; i < STORE_DAY_SLOTS; ++i) {
                // Each series has its own wave length and offset. Series 0 swings between 100 and
                // 900, series 7 between 240 and 1040, so no value is negative or too large for 16
                // bits.
                const auto v = static_cast<std::uint16_t>(500 + 400 * std::sin(i / (300.0 + 40 * s)) + s * 20);
                // The samples follow the first 160 bytes, two bytes each: slot 10 starts at byte
                // 180.
                std::memcpy(img.data() + 160 + 2 * i, &v, 2);
            }
            const std::string idText = std::string(id) + "_0";
            // The stream is a temporary, closed at the end of this statement, so the file is
            // complete before the CStorage below is given its name.
            std::ofstream((dir / "20260615" / (idText + ".TLN")).string(), std::ios::binary)
                .write(reinterpret_cast<const char*>(img.data()), static_cast<std::streamsize>(img.size()));
            auto info = std::make_unique<CItemInfo>();
            // Assigned by a move: operator=(const char*) trips a false -Wrestrict of GCC 12 at -O2.
            info->m_strText = std::string("1");
            const std::pair<int, const char*> cells[] = {
                {0, id},   {1, "0"},     {2, "Kanal"}, {4, "Ort"},     {6, "W"},       {7, "0"},      {9, "1000"},
                {10, "0"}, {11, "1000"}, {12, "1000"}, {21, "0000FF"}, {23, "6F6F6F"}, {24, "FFFFFF"}};
            for (auto [n, t] : cells)
                info->SetSubItem(n, t);
            info->m_pStorage.reset(
                new CStorage((dir / "20260615").c_str(), nullptr, idText.c_str(), STORE_DAY_SLOTS, 0x26, 0, 0, 0));
            CTreeItem* node = tree.InsertItem(root, std::move(info), true);
            // The row is checked by the number found in the inserted node, so this has to follow
            // the insert.
            tree.SetRowChecked(node->m_nRow, true);
        }
        tree.SetSelectedRow(1);
        tree.m_nFocusColumn = 0; // focus nowhere: the marked rows
    }
    ~SChartData() { std::filesystem::remove_all(dir); }
};

SChartData& Data() {
    // Built on the first call and kept until exit: the library may call a benchmark function
    // several times, and the files are still written only once.
    static SChartData data;
    return data;
}

void BM_LineChartPaint(benchmark::State& state) {
    // This call comes before the QFont below because it also creates the QApplication that fonts
    // need.
    SChartData& d = Data();
    const int cx = static_cast<int>(state.range(0)), cy = static_cast<int>(state.range(1));
    gTVS.nLineWidth = static_cast<int>(state.range(2));
    CBenchHost host;
    CLineChartModel model(host);
    model.Bind(&d.tree);
    QImage image(cx, cy, QImage::Format_RGB32);
    QFont font("Liberation Sans");
    font.setPixelSize(12);
    SChartEnv env;
    env.cx = cx;
    env.cy = cy;
    env.capsLock = true; // the level alone decides the passes
    for (auto _ : state) {
        // A new picture per round, so each round pays for the model's work as well as for the
        // drawing.
        SChartPicture pic;
        model.Paint(env, pic);
        QPainter painter(&image);
        RenderChartPicture(pic, painter, font, font);
    }
}

void BM_PlainPolyline(benchmark::State& state) {
    SChartData& d = Data();
    const int cx = static_cast<int>(state.range(0)), cy = static_cast<int>(state.range(1));
    std::vector<QPolygon> lines;
    for (int s = 0; s < 8; ++s) {
        // Row 0 is the group's root, so series 0 to 7 sit in rows 1 to 8.
        const CStorage* store = CTabulorixTree::GetItemInfo(d.tree.GetTreeItem(s + 1))->m_pStorage.get();
        QPolygon poly(STORE_DAY_SLOTS);
        // Slots are spread over the width and 0 to 1000 over the height. At 1200 x 480, slot 4320
        // with value 500 gives x = 600 and y = 240. The points are computed outside the timed
        // loop, so the baseline is drawing alone.
        for (int i = 0; i < STORE_DAY_SLOTS; ++i)
            poly.setPoint(i, i * cx / STORE_DAY_SLOTS, cy - store->MemFileGetValueAt(i) * cy / 1000);
        lines.push_back(poly);
    }
    QImage image(cx, cy, QImage::Format_RGB32);
    for (auto _ : state) {
        QPainter painter(&image);
        painter.fillRect(image.rect(), Qt::white);
        for (const QPolygon& poly : lines) {
            painter.setPen(QPen(Qt::red, 1));
            painter.drawPolyline(poly);
        }
    }
}

} // namespace

// The arguments are width, height and line width, read back as range(0) to range(2).
BENCHMARK(BM_LineChartPaint)
    ->Args({1200, 480, 1})
    ->Args({1920, 1080, 1})
    ->Args({1200, 480, 3})
    ->Args({1920, 1080, 3})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainPolyline)->Args({1200, 480})->Args({1920, 1080})->Unit(benchmark::kMillisecond);
