/*
 * Describes a chart series from the text columns of a tree node and reads its raw samples.
 * DescribeSeries fills an SSeries; SeriesSample and SeriesHoldsSample then read through the store
 * pointer in it, which belongs to the node's item, so the item must keep its store while the
 * description is in use. StoreSample answers 0 for a slot it cannot read, so a 0 alone does not
 * prove a reading.
 */
#include "charts/LineChartSeries.h"

#include <algorithm>
#include <cstdlib>

#include "core/store/Storage.h"
#include "grid/TabulorixTree.h"
#include "grid/TreeItem.h"

// Accepts a decimal comma or point and ignores text after the number, so "12,5 V" gives 12.5. Text
// without a leading number gives 0.
double CellNumber(const std::string& text) {
    std::string t = text;
    std::replace(t.begin(), t.end(), ',', '.');
    const char* p = t.c_str();
    char* end = nullptr;
    const double v = std::strtod(p, &end);
    return end == p ? 0 : v;
}

COLORREF CellColour(const std::string& text) {
    // The hex digits are in COLORREF order, so "0000FF" is red. Unreadable text becomes black.
    return static_cast<COLORREF>(std::strtoul(text.c_str(), nullptr, 16) & 0xFFFFFF);
}

bool IsPositionKind(int kind) {
    return kind == CHART_KIND_LONGITUDE || kind == CHART_KIND_LATITUDE;
}

bool SSeries::Drawable() const {
    if (!pStore || !pStore->GetHeader())
        return false;
    const int width = pStore->GetSlotWidth();
    // Position series need 4-byte slots and other kinds 2-byte ones.
    if (IsPositionKind(nKind) ? width != 4 : width != 2)
        return false;
    return M != 0 && B - A != 0 && D != 0;
}

SSeries DescribeSeries(const CTabulorixTree& tree, CTreeItem* node) {
    SSeries s;
    s.pNode = node;
    s.pInfo = CTabulorixTree::GetItemInfo(node);
    // Without item info the other fields keep their defaults, and the missing store makes Drawable
    // return false.
    if (!s.pInfo)
        return s;
    const CItemInfo& i = *s.pInfo;
    s.pStore = i.m_pStorage.get();
    s.nKind = tree.GetItemType(node);
    s.nVariant = tree.GetItemVariant(node);
    s.nChannel = tree.GetChannelIndex(node);
    s.nSignMode = GetSampleSignMode(s.nKind, s.nChannel);
    s.strName = i.GetSubItem(2);
    s.strGroup = i.GetSubItem(3);
    s.strLocation = i.GetSubItem(4);
    s.strUnit = i.GetSubItem(6);
    s.A = CellNumber(i.GetSubItem(7));
    s.B = CellNumber(i.GetSubItem(9));
    s.Z = CellNumber(i.GetSubItem(10));
    s.E = CellNumber(i.GetSubItem(11));
    s.dRawRange = CellNumber(i.GetSubItem(12));
    // 65535 is the largest value a 16-bit sample can hold.
    s.M = IsPositionKind(s.nKind) ? s.dRawRange : std::min(s.dRawRange, 65535.0);
    s.D = s.E - s.Z;
    s.dLower = CellNumber(i.GetSubItem(13));
    s.dUpper = CellNumber(i.GetSubItem(15));
    s.crSeries = CellColour(i.GetSubItem(21));
    s.crLimits = CellColour(i.GetSubItem(22));
    s.crGrid = CellColour(i.GetSubItem(23));
    s.crBackground = CellColour(i.GetSubItem(24));
    s.bWide = IsPositionKind(s.nKind) && s.pStore && s.pStore->GetSlotWidth() == 4;
    return s;
}

int StoreSample(const CStorage* store, int slot, bool wide, int signMode) {
    if (!store || slot < 0 || slot >= store->GetSlotCount())
        return 0;
    const int width = store->GetSlotWidth();
    // A store of the other width yields 0 instead of a misread value.
    if (wide != (width == 4))
        return 0;
    const int raw = store->MemFileGetValueAt(slot);
    if (wide)
        return raw;
    // The narrowing restores the sign: a raw 65535 becomes -1.
    return signMode ? static_cast<std::int16_t>(static_cast<std::uint16_t>(raw)) : raw;
}

int StoreSampleUnsigned(const CStorage* store, int slot) {
    return StoreSample(store, slot, false, 0);
}

int SeriesSample(const SSeries& s, int slot) {
    return StoreSample(s.pStore, slot, s.bWide, s.nSignMode);
}

bool SeriesHoldsSample(const SSeries& s, int slot) {
    return s.pStore && s.pStore->HoldsSampleAt(slot);
}
