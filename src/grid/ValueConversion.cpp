/*
 * Converts between cell text and numbers and recalibrates the value columns of rows. The column
 * operations hold the tree lock exclusively, rewrite the texts first and then pass them to the
 * SaveItemCell service, so what is saved is the new text. Services are optional callbacks, each
 * tested before use.
 */
#include "grid/ValueConversion.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/codes/Categories.h"
#include "core/codes/Kinds.h"
#include "core/foundation/GlobalState.h"
#include "grid/GridServices.h"
#include "grid/RowIdentity.h"
#include "grid/TabulorixTree.h"

namespace {

SGridServices g_services;

} // namespace

// Replaces the whole set without a lock, so it must not overlap with a thread using the reference
// from GridServices().
void SetGridServices(SGridServices services) {
    g_services = std::move(services);
}
const SGridServices& GridServices() {
    return g_services;
}

// Reads the leading number of a text and ignores what follows: " +21,5 C" gives 21.5. Blanks and
// the plus sign are skipped by hand because from_chars accepts neither.
double CellNumber(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    std::string s(text.substr(i, 64));
    for (char& c : s)
        if (c == ',')
            c = '.';
    const char* begin = s.c_str();
    if (!s.empty() && s[0] == '+')
        ++begin;
    double v = 0;
    auto r = std::from_chars(begin, s.c_str() + s.size(), v, std::chars_format::general);
    // On an error from_chars leaves v untouched, so text without a number and out-of-range values
    // both give 0.
    return r.ec == std::errc() ? v : (r.ec == std::errc::result_out_of_range ? v : 0.0);
}

std::string FormatFixed(double value, int decimals) {
    if (decimals < 0)
        decimals = 0;
    if (decimals > 20)
        decimals = 20;
    // Large enough for any double: sign, 309 digits, point and 20 decimals make 331 characters.
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string();
}

std::string FormatScaleText(double value) {
    // Written as a negated range test so that NaN, which fails every comparison, also ends up as
    // "#inf".
    if (!(value >= -1000000.0 && value <= 1000000.0))
        return "#inf";
    return FormatFixed(value, 4);
}

void CTabulorixTree::ScaleValueColumns(CTreeItem* node, double factor, double offset, int decimals) {
    if (!node || !node->GetInfo())
        return;
    CTreeWriteLock lock(m_lock);
    for (int s : kScaledSubItems)
        RescaleCellText(node, s, factor, offset, decimals);
    if (GridServices().SaveItemCell)
        for (int s : kSavedScaleSubItems)
            GridServices().SaveItemCell(*this, node, s, node->GetInfo()->GetSubItem(s));
}

void CTabulorixTree::ConvertValueColumns(CTreeItem* node, double offset, double divisor, double addend, int decimals) {
    if (!node || !node->GetInfo())
        return;
    CTreeWriteLock lock(m_lock);
    // The arithmetic is left to the service; without it the texts stay as they are.
    if (GridServices().RescaleColumn)
        for (int s : kScaledSubItems)
            GridServices().RescaleColumn(*this, node, s, offset, divisor, addend, decimals);
    if (GridServices().SaveItemCell)
        for (int s : kSavedScaleSubItems)
            GridServices().SaveItemCell(*this, node, s, node->GetInfo()->GetSubItem(s));
}

void CTabulorixTree::AlignCheckedDS18B20() {
    CTreeWriteLock lock(m_lock);
    // The checked DS18B20 rows of the 1-Wire roots with a channel record.
    std::vector<std::pair<CTreeItem*, SNodeInfo*>> rows;
    // Collects first, since the mean needs every reading before a row changes. The GetInfo() check
    // here is why the later loop uses the record without testing it.
    ForEachNode([&](CTreeItem* n) {
        const CItemInfo* info = n->GetInfo();
        if (info && n->m_pParent && info->IsChecked() && GetCategory(n) == CAT_TARVELIN &&
            GetItemType(n) == KIND_THERMOMETER)
            if (SNodeInfo* record = GetChannelRecord(n))
                rows.emplace_back(n, record);
        return true;
    });
    if (rows.empty())
        return;
    auto raw = [](const SNodeInfo* record) { return record->Value(0); };
    // Summed in 64 bits so that many 32-bit readings cannot overflow.
    std::int64_t sum = 0;
    for (const auto& [node, record] : rows)
        sum += raw(record);
    const std::int64_t mean = sum / static_cast<std::int64_t>(rows.size());

    // Shift each sensor so that its current reading shows the mean: one raw step is 0.0625 °C
    // and the raw range stands for -55 .. 125 °C.
    for (const auto& [node, record] : rows) {
        const std::int32_t value = raw(record);
        if (value == mean)
            continue;
        // Raw readings 1200 and 1210 have the mean 1205. The first row gets the offset 5 * 0.0625
        // = 0.3125 and the range -54.6875 to 125.3125, the second -55.3125 to 124.6875. Four
        // decimals hold multiples of 0.0625 exactly.
        const double offset = static_cast<double>(mean - value) * 0.0625;
        const std::string zero = FormatScaleText(offset - 55);
        const std::string end = FormatScaleText(offset + 125);
        CItemInfo* info = node->GetInfo();
        // Comparing the formatted texts spares a cell update when nothing visible changes.
        if (info->GetSubItem(10) != zero) {
            info->SetSubItem(10, zero);
            UpdateCellText(node, 10, true);
        }
        if (info->GetSubItem(11) != end) {
            info->SetSubItem(11, end);
            UpdateCellText(node, 11, true);
        }
        if (GridServices().SaveItemCell) {
            GridServices().SaveItemCell(*this, node, 10, info->GetSubItem(10));
            GridServices().SaveItemCell(*this, node, 11, info->GetSubItem(11));
        }
    }
}
