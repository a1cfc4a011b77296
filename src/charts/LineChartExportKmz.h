#pragma once
// The KMZ track of the line chart (modes 2 and 4): the GPS rows of the selected row's group give
// one placemark per slot of the window in which the receiver saw 1 to 20 satellites, with a
// small table of the values of up to 15 drawn series. The document is written through the
// shared XML writer while the pass runs and packed into the archive at its end.

#include <memory>
#include <string>
#include <vector>

#include "charts/LineChartExport.h"
#include "charts/LineChartExportPass.h"

class CXmlWriter;

class CKmzTrackPass final : public ILineChartPassSink {
public:
    // Null when the group of the selected row lacks a track row (longitude and latitude with
    // 32-bit stores, altitude and satellites with 16-bit stores).
    static std::unique_ptr<CKmzTrackPass> Prepare(const CLineChartModel& model, int mode,
                                                  const SChartExportFacts& facts, const std::string& path);
    ~CKmzTrackPass() override;

    void BeginPass(const SChartPassInfo& info) override;
    void AddSeries(const SSeries& series, std::span<const int> raw) override;
    void EndPass() override;

    bool Complete() const { return m_bComplete; }
    // Packs the archive with its pictures; false (errno set) when that failed. The document is
    // released either way.
    bool Write();

private:
    CKmzTrackPass() = default;
    std::string RangeText() const;
    std::string PlacemarkName(int slot) const;
    std::string Description(int slot) const;

    struct SRecord {
        int nKind = 0;
        double Z = 0, D = 0, M = 0;
        const CStorage* pStore = nullptr;
        std::string strName, strUnit; // HTML, cut to 63 and 15 characters
    };
    int m_nMode = 0;
    SChartExportFacts m_facts;
    std::string m_strPath;
    SSeries m_lon, m_lat, m_alt, m_sat;
    SChartPassInfo m_info;
    std::unique_ptr<CXmlWriter> m_pXml;
    bool m_bOpen = false;
    bool m_bComplete = false;
    std::vector<SRecord> m_records;
};

// The placemark's coordinates "lon,lat,alt" with 5, 5 and 2 decimals, whatever the locale.
std::string KmlCoordinates(double longitude, double latitude, double altitude);
