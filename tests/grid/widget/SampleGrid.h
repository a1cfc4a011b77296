#pragma once
// A sample tree grid for the widget tests, the visual reference and the benchmark: the 26 live
// columns with their headings, and roots of several categories whose rows carry plausible
// texts (ids with type codes, names, values, units, scales, bars, limits, colours).

#include <QApplication>
#include <QFont>
#include <QObject>
#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/codes/Kinds.h"
#include "core/foundation/GlobalState.h"
#include "grid/ColumnSets.h"
#include "grid/EditMasks.h"
#include "grid/KindCatalogue.h"
#include "grid/TabulorixTree.h"
#include "grid/qt/TabulorixCtrl.h"
#include "widgets/qt/ProgramMessage.h"

// The tree as a grid's owner builds it: records are copied for a copied subtree.
class CSampleTree : public CTabulorixTree {
public:
    std::unique_ptr<CItemInfo> CopyItemInfo(const CItemInfo& info) override {
        auto copy = std::make_unique<CItemInfo>();
        copy->CopyObjects(info);
        return copy;
    }
};

// The grid as a subclass builds it: record icons and a recorded instrument call.
class CSampleGrid : public CTabulorixCtrl {
public:
    explicit CSampleGrid(CTabulorixTree& tree, QWidget* parent = nullptr) : CTabulorixCtrl(tree, parent) {}
    int GetIconIndex(CTreeItem* node) override {
        const int image = GetItemImage(node);
        if (image >= 0)
            return image;
        return node->HasChildren() ? (node->m_bCollapsed ? 1 : 0) : 2;
    }
    void OpenInstrument(int row, int column, QPoint) override { m_Instruments.push_back({row, column}); }
    std::vector<std::pair<int, int>> m_Instruments;
};

// Collects the program messages the grid posts to its parent.
class CMessageRecorder : public QObject {
public:
    bool event(QEvent* e) override {
        if (e->type() == CProgramMessage::EventType()) {
            m_Messages.push_back(static_cast<CProgramMessage*>(e)->Message());
            return true;
        }
        return QObject::event(e);
    }
    int Count(std::uint32_t message) const {
        int n = 0;
        for (auto m : m_Messages)
            n += m == message ? 1 : 0;
        return n;
    }
    std::vector<std::uint32_t> m_Messages;
};

// Headings and alignments of the live columns.
inline const std::array<std::pair<const char*, int>, 26>& SampleColumns() {
    static const std::array<std::pair<const char*, int>, 26> columns{{
        {"Kategorie", LVCFMT_LEFT},     {"ID", LVCFMT_LEFT},
        {"Schlüssel", LVCFMT_LEFT},     {"Name", LVCFMT_LEFT},
        {"Gruppe", LVCFMT_LEFT},        {"Ort", LVCFMT_LEFT},
        {"Wert", LVCFMT_RIGHT},         {"Einheit", LVCFMT_LEFT},
        {"Skalenanfang", LVCFMT_RIGHT}, {"Bargraph", LVCFMT_CENTER},
        {"Skalenende", LVCFMT_RIGHT},   {"Nullpunkt", LVCFMT_RIGHT},
        {"Endwert", LVCFMT_RIGHT},      {"Messumfang", LVCFMT_RIGHT},
        {"Untergrenze", LVCFMT_RIGHT},  {"Aktion Untergrenze", LVCFMT_LEFT},
        {"Obergrenze", LVCFMT_RIGHT},   {"Aktion Obergrenze", LVCFMT_LEFT},
        {"Minimum", LVCFMT_RIGHT},      {"Min. Zeitpunkt", LVCFMT_LEFT},
        {"Maximum", LVCFMT_RIGHT},      {"Max. Zeitpunkt", LVCFMT_LEFT},
        {"Messreihe", LVCFMT_LEFT},     {"Grenzen", LVCFMT_LEFT},
        {"Gitternetz", LVCFMT_LEFT},    {"Hintergrund", LVCFMT_LEFT},
    }};
    return columns;
}

inline void InsertSampleColumns(CTabulorixTree& grid) {
    int i = 0;
    for (const auto& [heading, format] : SampleColumns())
        grid.InsertColumn(i++, heading, format, 80);
}

// The node buffers of the first 1-Wire adapter (the device code owns them in the program).
inline SNodeInfo* SampleAdapterNodes() {
    static std::array<SNodeInfo, 64> nodes{};
    return nodes.data();
}

inline std::unique_ptr<CItemInfo> SampleRoot(const std::string& text, const std::string& detail = {}) {
    auto info = std::make_unique<CItemInfo>();
    info->m_strText = text;
    info->SetSubItem(2, detail);
    info->m_nCaps = 0;
    return info;
}

// A channel row: item text "node" or "node.channel", the id with its type code last.
inline std::unique_ptr<CItemInfo> SampleRow(int node, int channel, int type, int seed) {
    auto info = std::make_unique<CItemInfo>();
    char buf[64];
    if (channel > 0)
        std::snprintf(buf, sizeof buf, "%d.%d", node, channel);
    else
        std::snprintf(buf, sizeof buf, "%d", node);
    info->m_strText = buf;
    std::snprintf(buf, sizeof buf, "%02X%010X%02X", 0x40 + seed % 60, 0x1000 + seed * 7919, type & 0xFF);
    info->SetSubItem(0, buf);
    info->SetSubItem(1, "0");
    static const char* names[] = {"Wohnzimmer", "Küche",  "Keller",   "Heizung Vorlauf", "Garage",
                                  "Dachboden",  "Garten", "Bad oben", "Werkstatt",       "Büro"};
    static const char* groups[] = {"Haus", "Technik", "Außen", "Energie"};
    static const char* units[] = {"°C", "%rF", "kWh", "W", "hPa", "m³"};
    info->SetSubItem(2, std::string(names[seed % 10]) + (channel > 0 ? " K" + std::to_string(channel) : ""));
    info->SetSubItem(3, groups[seed % 4]);
    info->SetSubItem(4, seed % 3 == 0 ? "EG" : seed % 3 == 1 ? "OG" : "UG");
    const double value = 12.5 + (seed * 37 % 200) / 10.0;
    std::snprintf(buf, sizeof buf, "%.2f", value);
    info->SetSubItem(5, buf);
    info->SetSubItem(6, units[seed % 6]);
    info->SetSubItem(7, "0");
    std::snprintf(buf, sizeof buf, "%d", static_cast<int>(value * 100 / 40) % 101);
    info->SetSubItem(8, buf);
    info->SetSubItem(9, "40");
    info->SetSubItem(10, "0");
    info->SetSubItem(11, "100");
    info->SetSubItem(12, "1000");
    info->SetSubItem(13, seed % 5 == 0 ? "15" : "5");
    info->SetSubItem(14, seed % 7 == 0 ? "Mail Alarm Heizung" : "");
    info->SetSubItem(15, "35");
    info->SetSubItem(16, seed % 9 == 0 ? "Set Lüfter=1" : "");
    std::snprintf(buf, sizeof buf, "%.2f", value - 3.25);
    info->SetSubItem(17, buf);
    info->SetSubItem(18, "04:10:00");
    std::snprintf(buf, sizeof buf, "%.2f", value + 4.5);
    info->SetSubItem(19, buf);
    info->SetSubItem(20, "14:35:10");
    static const char* series[] = {"0000FF", "00A000", "C00000", "00C0FF", "800080", "208080"};
    info->SetSubItem(21, series[seed % 6]);
    info->SetSubItem(22, "0000C0");
    info->SetSubItem(23, "C0C0C0");
    info->SetSubItem(24, "FFFFFF");
    info->SetSubItem(25, "0,42");
    info->m_nCaps = kCategoryEditMask | (1u << 2) | (1u << 3) | (1u << 4) | (1u << 5) | (1u << 8);
    if (seed % 11 == 3)
        info->m_crAlarm = 0x0000FF;
    if (seed % 4 == 1)
        info->m_nFlags |= CItemInfo::kCheckFlag;
    return info;
}

// Icons of the sample kinds.
inline void InstallSampleCatalogue() {
    SRowKindCatalogue catalogue;
    catalogue.GetKindImage = [](int type, int) { return 60 + (type & 0x3F); };
    SetRowKindCatalogue(catalogue);
}

// Builds roots and children until the list shows about `rows` rows (all expanded). Returns
// the roots. Global state: 1-Wire adapter 0 gets node buffers, masks get their defaults.
inline std::vector<CTreeItem*> BuildSampleTree(CTabulorixTree& grid, int rows) {
    InstallSampleCatalogue();
    SetDefaultViewMasks();
    gTVS.g_TLNAdapters[0].pNodes = SampleAdapterNodes();
    gTVS.g_TLNAdapters[0].nNodes = 12;
    std::snprintf(gTVS.szCurrency, sizeof gTVS.szCurrency, "EUR");
    if (grid.GetColumnCount() == 0)
        InsertSampleColumns(grid);
    struct SRootPlan {
        const char* text;
        const char* detail;
        std::vector<int> types; // type codes of the rows, cycled
        int perNode;            // channels per node (1: no sub-channels)
        int maxNodes;
    };
    const std::vector<SRootPlan> plans = {
        {"Tarvelin 1", "COM3 seriell", {0x10, 0x28, 0x26, 0x05, 0x1D}, 2, 32},
        {"Kalendro", "Zeitschaltuhren", {160, 161, 162}, 1, 16},
        {"Info", "PC-Daten", {0x70, 0x71, 0x72}, 1, 32},
        {"Ping", "Netzwerk", {0x90}, 1, 32},
        {"S0-1", "Zähler", {0xC0, 0xC1}, 1, 32},
        {"Modbus-1", "Wechselrichter", {0xD3, 0xD4}, 1, 32},
        {"EDL-1", "Stromzähler", {0xE4, 0xE9}, 1, 64},
    };
    std::vector<CTreeItem*> roots;
    int shown = 0;
    int seed = 0;
    const int perRoot = std::max(2, rows / static_cast<int>(plans.size()));
    // Round after round of roots (numbered groups from the second round on) until the list
    // shows the rows asked for; the last root of the first round takes what is left.
    for (std::size_t r = 0; shown < rows; ++r) {
        const SRootPlan& plan = plans[r % plans.size()];
        std::string text = plan.text;
        const int round = static_cast<int>(r / plans.size());
        if (round > 0 && (text.back() == '1'))
            text.back() = static_cast<char>('1' + round % 9);
        CTreeItem* root = grid.InsertRootItem(SampleRoot(text, plan.detail));
        roots.push_back(root);
        ++shown;
        const int budget = r + 1 == plans.size() ? rows - shown : std::min(perRoot - 1, rows - shown);
        int added = 0;
        for (int node = 1; node <= plan.maxNodes && added < budget; ++node) {
            const int type = plan.types[static_cast<std::size_t>(node) % plan.types.size()];
            CTreeItem* device = grid.InsertItem(root, SampleRow(node, 0, type, seed++), false);
            ++added;
            // Temperature sensors and switches have one channel, the others show theirs.
            const int channels =
                (type == KIND_RELAY || type == KIND_THERMOMETER_S) ? 1 : plan.perNode + (type == KIND_COUNTER ? 1 : 0);
            for (int ch = 1; ch < channels && added < budget; ++ch) {
                grid.InsertItem(device, SampleRow(node, ch, type, seed++), false);
                ++added;
            }
        }
        shown += added;
        int row = root->m_nRow;
        grid.ExpandAll(root, row);
    }
    return roots;
}

// A fixed font so that the pixels do not depend on the desktop's settings.
inline QFont SampleFont() {
    QFont f("DejaVu Sans");
    f.setPixelSize(12);
    f.setHintingPreference(QFont::PreferFullHinting);
    return f;
}
