#pragma once
// Rows for the OpenGL charts on top of the line chart's fixture: a position root whose
// longitude and latitude rows read stored day files written here (degrees x 100000 per slot)
// or the built-in day profiles of a live day, and value rows of stored days.

#include <cstring>

#include "ChartFixture.h"
#include "charts/GL3DGraphScene.h"
#include "charts/GLChartExport.h"
#include "charts/GLChartRules.h"
#include "core/foundation/MessageBox.h"
#include "core/store/DayFiles.h"

namespace charttest {

// Message boxes the code under test shows.
class CBoxRecorder final : public IMessagePresenter {
public:
    int Show(const std::string& text, const std::string& caption, unsigned, int) override {
        shown.push_back(caption + "|" + text);
        return IDOK;
    }
    void Notify(const std::string& text, const std::string& caption, unsigned, int) override {
        shown.push_back(caption + "|" + text);
    }
    std::vector<std::string> shown;
};

class GLChartTest : public ChartTest {
protected:
    void SetUp() override {
        ChartTest::SetUp();
        g_bAutoScale3D = true;
        SetGLChartDayNames([](int weekday) -> std::string {
            static const char* names[] = {"So", "Mo", "Di", "Mi", "Do", "Fr", "Sa"};
            return names[weekday % 7];
        });
        g_AutoScaleCache3D = {};
        SetMessagePresenter(&m_boxes);
        SetGLChartOpener([this](const std::string& path) { m_opened.push_back(path); });
        SetGLChartSaveDialog([this](const SWorkbookSaveRequest& r) -> std::optional<std::string> {
            m_requests.push_back(r);
            return m_answer;
        });
    }
    void TearDown() override {
        SetGLChartSaveDialog(nullptr);
        SetGLChartDayNames(nullptr);
        SetGLChartOpener(nullptr);
        SetMessagePresenter(nullptr);
        ChartTest::TearDown();
    }

    // A stored-day position row (kind 240 or 241) whose slots hold the given samples.
    CTreeItem* AddPositionDayRow(CTreeItem* parent, const std::string& id, int kind,
                                 const std::vector<std::pair<int, std::int32_t>>& samples, int channel = 0) {
        std::vector<std::uint8_t> img(STORE_DAY_FILE_SIZE_4, 0);
        for (auto [i, v] : samples)
            std::memcpy(img.data() + STORE_HEADER_SIZE + 4 * i, &v, 4);
        return AddPositionImageRow(parent, id, kind, img, channel);
    }

    // A stored-day position row whose day file holds the built-in day profile of its kind
    // (804 longitude, 805 latitude: a recorded track repeated over the day).
    CTreeItem* AddProfileDayRow(CTreeItem* parent, const std::string& id, int kind) {
        std::vector<std::uint8_t> img(STORE_DAY_FILE_SIZE_4, 0);
        if (LoadBinaryResource(kind + 564, img.data() + STORE_HEADER_SIZE, std::size_t{STORE_DAY_SLOTS} * 4) <= 0)
            return nullptr;
        return AddPositionImageRow(parent, id, kind, img, 0);
    }

    CTreeItem* AddPositionImageRow(CTreeItem* parent, const std::string& id, int kind,
                                   const std::vector<std::uint8_t>& img, int channel) {
        WriteBytes(Data() + "20260615/" + id + "_" + std::to_string(channel) + ".TLN", img);
        SCells cells = TemperatureCells(id, kind == 240 ? "Länge" : "Breite");
        cells[7] = kind == 240 ? "13" : "52";
        cells[9] = kind == 240 ? "14" : "53";
        cells[10] = "0";
        cells[11] = kind == 240 ? "180" : "90";
        cells[12] = "100000";
        cells[13] = kind == 240 ? "13.2" : "52.2";
        cells[15] = kind == 240 ? "13.8" : "52.8";
        return AddRow(parent, cells, (Data() + "20260615").c_str(), kind, channel);
    }

    // A stored-day value row (16-bit samples) with scale 0..100 over the raw range 0..1000.
    CTreeItem* AddValueDayRow(CTreeItem* parent, const std::string& id, const std::string& name,
                              const std::vector<std::pair<int, std::uint16_t>>& samples, int kind = 0x26) {
        std::vector<std::uint8_t> img(STORE_DAY_FILE_SIZE_2, 0);
        for (auto [i, v] : samples)
            std::memcpy(img.data() + STORE_HEADER_SIZE + 2 * i, &v, 2);
        WriteBytes(Data() + "20260615/" + id + "_0.TLN", img);
        return AddRow(parent, TemperatureCells(id, name), (Data() + "20260615").c_str(), kind, 0);
    }

    // The live GPS rows of a position root (built-in day profiles 804 and 805).
    void AddLivePositionRows(CTreeItem* parent) {
        SCells lon = TemperatureCells("000000000000F0", "Länge");
        lon[12] = "100000";
        lon[11] = lon[9] = "180";
        SCells lat = TemperatureCells("000000000000F1", "Breite");
        lat[12] = "100000";
        lat[11] = lat[9] = "90";
        m_lon = AddRow(parent, lon, nullptr, 240, 0);
        m_lat = AddRow(parent, lat, nullptr, 241, 0);
    }

    void Range(int first, int last) {
        m_tree->m_nRange = 0;
        m_tree->m_aRanges[0] = STimeWindow{first, 0, last, 0xFFFF};
    }

    CBoxRecorder m_boxes;
    std::vector<std::string> m_opened;
    std::vector<SWorkbookSaveRequest> m_requests;
    std::optional<std::string> m_answer;
    CTreeItem* m_lon = nullptr;
    CTreeItem* m_lat = nullptr;
};

} // namespace charttest
