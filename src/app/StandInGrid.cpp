/*
 * Supplies the view with grids whose rows come from fixed tables and file names rather than from
 * devices. The provider's create function makes a tree and the control on top of it; the other two
 * then fill that tree, either with one root per enabled category or with the day files of a
 * folder. Both set up the columns first, clear the old rows and end by posting a message, so they
 * can run again on the same grid.
 */
#include "StandInGrid.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>

#include "core/codes/WindowMessages.h"
#include "core/foundation/GlobalState.h"
#include "core/log/DebugOut.h"
#include "grid/GridKeyCommands.h"
#include "grid/TabulorixTree.h"
#include "grid/TreeLock.h"
#include "grid/qt/LiveTabulorixCtrl.h"
#include "widgets/qt/ProgramMessage.h"

namespace {

// The position in this table is the column number, so the size has to match the loop in
// InsertColumns.
constexpr const char* kHeadings[26] = {
    "Kategorie",    "ID",
    "Schlüssel",    "Name",
    "Gruppe",       "Ort",
    "Wert",         "Einheit",
    "Skalenanfang", "Bargraph",
    "Skalenende",   "Nullpunkt",
    "Endwert",      "Messumfang",
    "Untergrenze",  "Aktion Untergrenze",
    "Obergrenze",   "Aktion Obergrenze",
    "Minimum",      "Min. Zeitpunkt",
    "Maximum",      "Max. Zeitpunkt",
    "Messreihe",    "Grenzen",
    "Gitternetz",   "Hintergrund",
};

// Root texts by category, in the order the roots are shown.
struct SRootText {
    int nCategory;
    const char* pszText;
};
constexpr SRootText kRoots[] = {
    {0, "Tarvelin"}, {1, "Kalendro"}, {2, "Info"},     {3, "Phone"},    {4, "Webserver"},
    {5, "Position"}, {22, "EDL-1"},   {23, "USB-I/O"}, {26, "MFC-I/O"}, {27, "MLD-I/O"},
    {28, "S0_Plus"}, {29, "Ping"},    {30, "S0-1"},
};

class CStandInTree : public CTabulorixTree {
public:
    std::unique_ptr<CItemInfo> CopyItemInfo(const CItemInfo& info) override {
        auto copy = std::make_unique<CItemInfo>();
        copy->CopyObjects(info);
        return copy;
    }
};

std::unique_ptr<CItemInfo> Row(const std::string& text) {
    auto info = std::make_unique<CItemInfo>();
    info->m_strText = text;
    return info;
}

// A tree that already has columns keeps them, so a refill does not add a second set.
void InsertColumns(CTabulorixTree& tree) {
    if (tree.GetColumnCount() > 0)
        return;
    for (int i = 0; i < 26; ++i)
        tree.InsertColumn(i, kHeadings[i], 0, 80);
}

} // namespace

// Category n is tested at bit n + 1: the word 6 has bits 1 and 2 set and gives "Tarvelin" and
// "Kalendro". Bit 0 selects nothing. The check against 32 keeps the shift within the word;
// category 30 uses the last bit, 31.
std::vector<std::string> StandInRootTexts(unsigned categories) {
    std::vector<std::string> out;
    for (const SRootText& r : kRoots)
        if (r.nCategory + 1 < 32 && (categories >> (r.nCategory + 1) & 1u))
            out.emplace_back(r.pszText);
    return out;
}

SGridProvider StandInGridProvider() {
    SGridProvider p;
    p.create = [](QWidget* parent, int shownPeriod) {
        SViewGrid g;
        g.pTree = std::make_unique<CStandInTree>();
        g.pTree->m_nShownPeriod = shownPeriod;
        g.pCtrl = new CLiveTabulorixCtrl(*g.pTree, parent, shownPeriod);
        return g;
    };
    p.initializeGrid = [](SViewGrid& g) {
        CTabulorixTree& tree = *g.pTree;
        {
            // The web server may read the live tree meanwhile.
            CTreeWriteLock lock(tree.Lock());
            // The flag is off while the rows are replaced and comes back after the last root. The
            // atomic and/or change this one bit and leave the others in the shared word alone.
            std::atomic_ref<dword>(gTVS.dwActionFlags).fetch_and(~dword{ACTION_TREE_COMPLETE});
            InsertColumns(tree);
            tree.DeleteAll();
            for (const std::string& text : StandInRootTexts(gTVS.dwCategories))
                tree.InsertRootItem(Row(text));
            std::atomic_ref<dword>(gTVS.dwActionFlags).fetch_or(ACTION_TREE_COMPLETE);
        }
        // The build's end as the device tree announces it.
        if (g.pCtrl)
            g.pCtrl->PostCommand(TreeBuiltCommand(gTVS.nViewType));
    };
    p.insertHistoryRoots = [](SViewGrid& g, const std::string& folder) {
        CTabulorixTree& tree = *g.pTree;
        InsertColumns(tree);
        tree.DeleteAll();
        // With the error code, a folder that cannot be opened gives an empty listing instead of an
        // exception, and the tree shows its root alone.
        std::error_code ec;
        CTreeItem* root = tree.InsertRootItem(Row("Tarvelin"));
        std::vector<std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
            std::string name = entry.path().filename().string();
            std::string upper = name;
            std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
            // The upper-case copy serves the comparison only: "a.tln" matches and is listed as
            // written. A file named just ".TLN" fails the length test.
            if (entry.is_regular_file(ec) && upper.size() > 4 && upper.ends_with(".TLN"))
                files.push_back(name);
        }
        // Directory order is unspecified, so the names are sorted, byte by byte.
        std::sort(files.begin(), files.end());
        for (const std::string& f : files)
            tree.InsertItem(root, Row(f), false);
        PostProgramMessage(g.pCtrl ? g.pCtrl->parentWidget() : nullptr, UM_UPDATE_TITLE, 0, 0);
    };
    return p;
}
