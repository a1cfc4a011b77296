#pragma once
// Live rows with their history stores for tests that drive a device's own thread and run its row
// formatter as the refresh pass does: a tree with the grid's columns, a private data root and
// shared-memory names of the test's own, the grid's log entries kept in log, all gone when the
// object goes. The test sets up the global state (CPortTestEnv, its own fixture) before it makes
// the object.

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ValuesFixture.h"
#include "core/store/Storage.h"
#include "core/store/StoreWriter.h"

namespace valuestest {

class CLiveRowStores {
public:
    explicit CLiveRowStores(const std::string& name)
        : m_dataRoot(std::filesystem::temp_directory_path() / ("tln-rows-" + std::to_string(getpid()) + "-" + name)) {
        std::filesystem::remove_all(m_dataRoot);
        std::filesystem::create_directories(m_dataRoot);
        std::snprintf(gTVS.szData_Path_buffer, sizeof gTVS.szData_Path_buffer, "%s/", m_dataRoot.c_str());
        gTVS.nStorageDays = 7;
        SetSharedSegmentPrefix("r" + std::to_string(getpid()) + "-");
        for (int c = 0; c < kGridColumns; ++c)
            tree.InsertColumn(c, "c" + std::to_string(c), 0, 50);
        SetGridLogHook([this](const char* category, const char* label, const char* text, int) {
            log.push_back(std::string(category) + "|" + label + "|" + (text ? text : ""));
            return 1;
        });
    }
    ~CLiveRowStores() {
        SetGridLogHook(nullptr);
        // The stores write their files when they go; they go before their folder does.
        tree.DeleteAll();
        FlushStoreWrites();
        for (const auto& id : m_ids) {
            RemoveSharedSegment(id);
            RemoveSharedSegment("Y" + id);
        }
        tlntest::RemoveOwnSharedSegments();
        SetSharedSegmentPrefix("");
        std::filesystem::remove_all(m_dataRoot);
    }
    CLiveRowStores(const CLiveRowStores&) = delete;
    CLiveRowStores& operator=(const CLiveRowStores&) = delete;

    CTreeItem* AddRoot(const std::string& text) { return tree.InsertRootItem(Row(text)); }
    // A row under parent with its cells (the ID cell names its kind) and a store of its channel.
    CTreeItem* AddRow(CTreeItem* parent, const std::string& text, const SRowCells& cells) {
        CTreeItem* row = tree.InsertItem(parent, CellsRow(text, cells), true);
        tree.Expand(parent, parent->m_nRow);
        const int channel = tree.GetChannelIndex(row);
        const std::string id = cells.id + "_" + std::to_string(channel);
        m_ids.push_back(id);
        row->GetInfo()->m_pStorage.reset(
            new CStorage(nullptr, nullptr, id.c_str(), STORE_DAY_SLOTS, tree.GetItemType(row), 0, channel, 1));
        return row;
    }
    // The slot of a row's store (the mean of its samples; 0 when it holds none).
    static int Slot(const CTreeItem* row, int slot) { return row->GetInfo()->m_pStorage->MemFileGetValueAt(slot); }

    CTabulorixTree tree;
    std::vector<std::string> log; // written by the formatters on the test's thread

private:
    std::filesystem::path m_dataRoot;
    std::vector<std::string> m_ids;
};

} // namespace valuestest
