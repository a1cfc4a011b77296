/*
 * Turns the texts of a tree row into the numbers it is known by: category, group, type code,
 * variant, node and channel. The parsers work on plain text; the tree accessors below them fetch a
 * node's record, settle the null cases and pass its texts on. A category comes from the root's
 * text, so a child is first traced to its root, while type, node and channel come from the item's
 * own texts. The searches and collapse queries build on these accessors, so a changed test or
 * clamp changes their results too.
 */
#include "grid/RowIdentity.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <string>

#include "core/codes/Kinds.h"
#include "core/codes/Options.h"
#include "core/foundation/GlobalState.h"
#include "core/system/Utilities.h"
#include "grid/TabulorixTree.h"
#include "grid/Wildcard.h"

namespace {

// A text shorter than the prefix gives a shorter piece and so compares unequal; starting at 0,
// substr cannot throw.
bool HasPrefix(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// Character k (from 1) of the text, 0 beyond its end.
char CharAt(std::string_view text, int k) {
    return (k >= 1 && static_cast<std::size_t>(k) <= text.size()) ? text[static_cast<std::size_t>(k) - 1] : '\0';
}

// A hexadecimal number from position pos (0-based) on, as the standard conversion reads it
// (leading blanks, optional sign), kept within the 32-bit range.
long HexFrom(std::string_view text, std::size_t pos) {
    // Checked first because substr throws when the position lies beyond the end.
    if (pos >= text.size())
        return 0;
    // strtoll needs a terminated string, which a view does not promise, hence the copy.
    std::string tail(text.substr(pos));
    long long v = std::strtoll(tail.c_str(), nullptr, 16);
    // Eight digits can exceed the range: "FFFFFFFF" reads as 4294967295 and comes back as INT_MAX,
    // not as -1.
    return static_cast<long>(std::clamp<long long>(v, INT_MIN, INT_MAX));
}

// The category table: tests in this order, the first that holds decides.
struct SCategoryTest {
    const char* text;
    bool prefix; // compare only the text's length of leading characters
    CATEGORYTYPE value;
};
// No entry is at present a prefix of another. One that is must stand after the longer text, or the
// longer one is never reached.
constexpr SCategoryTest kCategoryTests[] = {
    {"Tarvelin", true, CAT_TARVELIN},
    {"Powerline", true, CAT_POWERLINE},
    {"USB-I/O", true, CAT_USBIO},
    {"MFC-I/O", true, CAT_MFCIO},
    {"MLD-I/O", true, CAT_MLDIO},
    {"ECU", true, CAT_ECU},
    {"Position", true, CAT_POSITION},
    {"S0_Plus", true, CAT_S0PLUS},
    {"S0-", true, CAT_S0},
    {"Air", true, CAT_AIR},
    {"CO2", true, CAT_CO2},
    {"RS485-", true, CAT_RS485},
    {"Modbus-", true, CAT_MODBUS},
    {"ModbusDev", true, CAT_MODBUSDEV},
    {"wM-Bus-", true, CAT_WMBUS},
    {"EDL-", true, CAT_EDL},
    {"WEATHER", true, CAT_WEATHER},
    {"Offline", false, CAT_OFFLINE},
    {"Kalendro", false, CAT_KALENDRO},
    {"Info", false, CAT_INFO},
    {"Phone", false, CAT_PHONE},
    {"Webserver", false, CAT_WEBSERVER},
    {"Ping", false, CAT_PING},
    {"Serials", false, CAT_SERIALS},
    {"COM-Ports", false, CAT_COMPORTS},
    {"USB-Ports", false, CAT_USBPORTS},
    {"Web-Ports", false, CAT_WEBPORTS},
};

} // namespace

// Reading stops at the first character that is no digit, so "12.3" gives 12 from character 1 and 3
// from character 4.
int NumberAtCharacter(std::string_view text, int k) {
    if (k < 1 || static_cast<std::size_t>(k) > text.size())
        return 0;
    std::size_t i = static_cast<std::size_t>(k) - 1;
    // The cast matters: isspace is undefined for negative char values, which bytes above 127 can
    // be.
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    long long v = 0;
    // Capping at 2^32 after each digit keeps the next multiplication from overflowing however long
    // the digit run is, and still lies beyond int, so the clamp below yields INT_MAX or INT_MIN.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        v = std::min<long long>(v * 10 + (text[i] - '0'), 1LL << 32);
    v = negative ? -v : v;
    return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX));
}

// Entries without the prefix flag need the whole text: "Info" is found, "Info 2" passes every test
// and ends at the fallback.
CATEGORYTYPE CategoryFromRootText(std::string_view rootText) {
    for (const auto& test : kCategoryTests) {
        if (test.prefix ? HasPrefix(rootText, test.text) : rootText == test.text)
            return test.value;
    }
    // Characters 5..8 " Mon".
    if (rootText.size() >= 8 && rootText.substr(4, 4) == " Mon")
        return CAT_MON;
    return CAT_OFFLINE;
}

// The character positions are those of the number or letter after each name. Some families count
// from 1 in the text and are reduced by one, while USB-I/O, MFC-I/O and ECU numbers are returned
// as they stand. A missing number reads as 0, and the lower bound keeps the reduced value from
// becoming -1.
int GroupIndexFromRootText(std::string_view t) {
    if (HasPrefix(t, "Tarvelin")) {
        if (t.size() < 10)
            return 0;
        // The group may be a letter or a number: "Tarvelin C" gives 'C' - 'A' = 2, and "Tarvelin
        // 3" gives 3 - 1 = 2 as well.
        const char c = CharAt(t, 10);
        if (std::isalpha(static_cast<unsigned char>(c)))
            return std::max(0, c - 'A');
        return std::max(0, NumberAtCharacter(t, 10) - 1);
    }
    if (HasPrefix(t, "Offline"))
        return std::max(0, NumberAtCharacter(t, 9) - 1);
    if (HasPrefix(t, "USB-I/O"))
        return std::max(0, NumberAtCharacter(t, 9));
    if (HasPrefix(t, "Modbus-I/O"))
        return std::clamp(NumberAtCharacter(t, 12) - 1, 0, 31);
    if (HasPrefix(t, "ModbusDev"))
        return std::clamp(NumberAtCharacter(t, 11) - 1, 0, 31);
    if (HasPrefix(t, "wM-Bus-I/O"))
        return std::clamp(NumberAtCharacter(t, 12) - 1, 0, 0);
    // Texts with a two-character number in front, such as "12.", give 11; results stop at 63.
    if (CharAt(t, 3) == '.')
        return std::clamp(NumberAtCharacter(t, 1) - 1, 0, 63);
    if (HasPrefix(t, "Position"))
        return std::clamp(NumberAtCharacter(t, 10) - 1, 0, 3);
    if (HasPrefix(t, "MFC-I/O"))
        return std::max(0, NumberAtCharacter(t, 8));
    // Character 8 is the blank in "MLD-I/O 3"; NumberAtCharacter skips it, reads 3, and the result
    // is 2.
    if (HasPrefix(t, "MLD-I/O"))
        return std::clamp(NumberAtCharacter(t, 8) - 1, 0, 7);
    // "Powerline C" has its letter at character 11 and gives 2. With nothing there CharAt returns
    // 0, the difference is negative and the clamp makes it 0.
    if (HasPrefix(t, "Powerline "))
        return std::clamp(CharAt(t, 11) - 'A', 0, 15);
    if (HasPrefix(t, "ECU "))
        return std::max(0, NumberAtCharacter(t, 5));
    return 0;
}

EKind TypeCodeFromIdText(std::string_view id) {
    if (id.size() < 13)
        return KIND_NONE;
    long code = HexFrom(id, 12);
    // The second reading starts four characters earlier and runs over the same tail, so the low
    // byte stays part of the code: an ID with "0012F8" from character 9 on gives 0xF8 first and
    // then 0x12F8.
    if (code == KIND_EXTENDED_LOW_BYTE)
        code = HexFrom(id, 8);
    return static_cast<EKind>(code);
}

int VariantFromText(std::string_view text) {
    return NumberAtCharacter(text, 1);
}

// "12" and "12.3" both give 11. A text without a number gives 0, the same as "1".
int NodeIndexFromItemText(std::string_view itemText) {
    const int n = NumberAtCharacter(itemText, 1);
    return n > 0 ? n - 1 : 0;
}

int ChannelIndexFromItemText(std::string_view itemText, int typeCode) {
    int k = 0;
    // The first '.' wins. The search starts at character 2 to leave room for at least one digit
    // and so covers node numbers of up to three: "123.4" has it at character 4.
    for (int c = 2; c <= 4 && !k; ++c)
        if (CharAt(itemText, c) == '.')
            k = c;
    if (!k)
        return 0;
    const int m = NumberAtCharacter(itemText, k + 1);
    // With "12.35" a type code of 0x20 gives 0, because 35 is above 31, while 0x12F8 allows up to
    // 38 and gives 35.
    const int max = typeCode > 0xFF ? kLastWideChannel : kLastChannel;
    return (m < 0 || m > max) ? 0 : m;
}

// Channel 0 is hashed too, as "_00", and channel 3 as "_03". Changing this format changes every id
// computed here.
std::uint32_t ShortIdOf(std::string_view id, int channel) {
    // Large enough for any int: underscore, sign, ten digits and the terminator take 13 bytes.
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "_%02d", channel);
    std::string text(id);
    text += suffix;
    return HashString(text);
}

bool IsCategoryInCollapsedMask(const SViewState& view, int code) {
    if (code < -1 || code > 62)
        return false;
    // Adding 1 makes room for code -1 at bit 0 of the first word; code 39 becomes 40, which is bit
    // 8 of the second word, and code 62 its bit 31.
    const std::uint32_t word = (code + 1) / 32 == 0 ? view.dwCollapsed1 : view.dwCollapsed2;
    return (word >> ((code + 1) % 32)) & 1u;
}

void SetCategoryInCollapsedMask(SViewState& view, int code, bool collapsed) {
    if (code < -1 || code > 62)
        return;
    // A reference, so the assignment below changes the view itself; the other word and the other
    // bits stay as they are.
    std::uint32_t& word = (code + 1) / 32 == 0 ? view.dwCollapsed1 : view.dwCollapsed2;
    const std::uint32_t bit = 1u << ((code + 1) % 32);
    word = collapsed ? (word | bit) : (word & ~bit);
}

// ---------------------------------------------------------------- accessors of the tree

CATEGORYTYPE CTabulorixTree::GetCategory(const CTreeItem* item) const {
    const CTreeItem* root = GetRootOf(item);
    const CItemInfo* info = root ? root->GetInfo() : nullptr;
    return info ? CategoryFromRootText(info->m_strText) : CAT_OFFLINE;
}

CATEGORYTYPE CTabulorixTree::GetCategoryOfRow(int row) const {
    return row < 0 ? CAT_OFFLINE : GetCategory(GetTreeItem(row));
}

// Expects the root itself: unlike GetCategory it does not climb, so a child's own text would be
// parsed as if it were a root's.
int CTabulorixTree::GetGroupIndex(const CTreeItem* root) const {
    const CItemInfo* info = root ? root->GetInfo() : nullptr;
    return info ? GroupIndexFromRootText(info->m_strText) : 0;
}

// Whatever does not start with "USB" counts as serial, an empty sub-item included; ADAPTER_NONE
// appears only without a record.
EAdapterKind CTabulorixTree::GetAdapterKind(const CTreeItem* root) const {
    const CItemInfo* info = root ? root->GetInfo() : nullptr;
    if (!info)
        return ADAPTER_NONE;
    return HasPrefix(info->GetSubItem(4), "USB") ? ADAPTER_USB : ADAPTER_SERIAL;
}

// Two failures are kept apart: a null or invalid item gives KIND_NONE, a valid item without a
// record gives -1.
EKind CTabulorixTree::GetItemType(const CTreeItem* item) const {
    if (!item || !item->IsValid())
        return KIND_NONE;
    const CItemInfo* info = item->GetInfo();
    return info ? TypeCodeFromIdText(info->GetSubItem(0)) : static_cast<EKind>(-1);
}

// Here -1 means no record, while 0 is what a variant text without a number gives.
int CTabulorixTree::GetItemVariant(const CTreeItem* item) const {
    const CItemInfo* info = item ? item->GetInfo() : nullptr;
    return info ? VariantFromText(info->GetSubItem(1)) : -1;
}

// A root has no parent and gives 0, so digits in its text are not taken for a node number.
int CTabulorixTree::GetNodeIndex(const CTreeItem* item) const {
    const CItemInfo* info = item ? item->GetInfo() : nullptr;
    if (!info || !item->m_pParent)
        return 0;
    return NodeIndexFromItemText(info->m_strText);
}

int CTabulorixTree::GetChannelIndex(const CTreeItem* item) const {
    const CItemInfo* info = item ? item->GetInfo() : nullptr;
    if (!info || !item->m_pParent)
        return 0;
    // The item's own type code is passed along because it decides how high the channel may go.
    return ChannelIndexFromItemText(info->m_strText, GetItemType(item));
}

// Channels of one device share the ID text; the channel in the hashed text keeps them apart.
// Without a record the result is 0.
std::uint32_t CTabulorixTree::GetItemKeyHash(const CTreeItem* item) const {
    const CItemInfo* info = item ? item->GetInfo() : nullptr;
    return info ? ShortIdOf(info->GetSubItem(0), GetChannelIndex(item)) : 0;
}

// The category is not compared, so "Tarvelin 1" and "Modbus-I/O 1" are both group 0; the first
// root in list order holding a child of the type supplies the result. Null when there is none.
CTreeItem* CTabulorixTree::FindItemByGroupAndType(int group, int type) const {
    CTreeItem* result = nullptr;
    for (const auto& root : m_RootItems) {
        if (!root || !root->IsValid() || GetGroupIndex(root.get()) != group)
            continue;
        // Returning false ends the walk, returning true goes on to the next node.
        ForEachInSubtree(root.get(), [&](CTreeItem* n) {
            if (n != root.get() && GetItemType(n) == type) {
                result = n;
                return false;
            }
            return true;
        });
        if (result)
            break;
    }
    return result;
}

// Works out the row by counting visible nodes in walk order instead of reading a stored index. A
// collapsed root with five children adds 1 to the count, an expanded one with five plain children
// adds 6. Returns 0 when no visible child has the ID.
int CTabulorixTree::FindRowById(std::string_view id) const {
    int row = 0;
    for (const auto& root : m_RootItems) {
        if (!root || !root->IsValid())
            continue;
        int found = -1;
        ForEachInSubtree(root.get(), [&](CTreeItem* n) {
            // Children of collapsed nodes are not rows: skip them (they are reached only
            // through an expanded chain).
            for (const CTreeItem* a = n->m_pParent; a; a = a->m_pParent)
                if (a->m_bCollapsed)
                    return true;
            // The root is counted as a row but its ID is not compared.
            if (n != root.get()) {
                const CItemInfo* info = n->GetInfo();
                if (info && info->GetSubItem(0) == id) {
                    found = row;
                    return false;
                }
            }
            ++row;
            return true;
        });
        if (found >= 0)
            return found;
    }
    return 0;
}

// Returns 1 with the text of the first match, or -1 when nothing matches or the tree is being
// rebuilt; in that case out keeps its old content.
int CTabulorixTree::GetValueByName(std::string_view pattern, std::string& out) const {
    int result = -1;
    bool stopped = false;
    ForEachNode([&](CTreeItem* n) {
        if (IsOptionSet(OPT_TREE_REBUILDING)) {
            stopped = true;
            return false;
        }
        const CItemInfo* info = n->GetInfo();
        if (!info)
            return true;
        // substr makes a copy, so the cell keeps its blanks. Patterns have to be written with
        // underscores: "Living Room" is compared as "Living_Room".
        std::string name = info->GetSubItem(2).substr(0, kMaxCellText);
        std::replace(name.begin(), name.end(), ' ', '_');
        if (MatchWildcard(pattern, name)) {
            out = info->GetSubItem(5) + " " + info->GetSubItem(6);
            result = 1;
            return false;
        }
        return true;
    });
    return stopped ? -1 : result;
}

// The first matching root decides, and a category without a root counts as expanded.
int CTabulorixTree::IsCategoryCollapsed(int code) const {
    for (const auto& root : m_RootItems) {
        if (!root || !root->IsValid())
            continue;
        const int c = GetCategory(root.get());
        // Powerline roots share one category, so each also answers to a code of its own: group C
        // has index 2 and answers to CAT_POWERLINE + 2. The plain code finds the first Powerline
        // root.
        if (c == code || (c == CAT_POWERLINE && CAT_POWERLINE + GetGroupIndex(root.get()) == code))
            return root->m_bCollapsed ? 1 : 0;
    }
    return 0;
}

std::uint64_t CTabulorixTree::GetCollapsedCategories() const {
    std::uint64_t set = 0;
    for (int code = kFirstCategoryCode; code <= kLastCategoryCode; ++code)
        if (IsCategoryCollapsed(code))
            set |= CategoryBit(code);
    return set;
}

// Only collapses: categories missing from the set keep their state. The lock is held across the
// whole loop, so the set is applied as one change.
void CTabulorixTree::CollapseCategories(std::uint64_t set) {
    CTreeWriteLock lock(m_lock);
    for (int code = kFirstCategoryCode; code <= kLastCategoryCode; ++code)
        if (set & CategoryBit(code))
            CollapseCategory(code);
}

// Compares the root text itself rather than the category, because GetCategory also returns
// CAT_OFFLINE for unknown texts and missing records.
int CTabulorixTree::IsInOfflineGroup(const CTreeItem* item) const {
    const CTreeItem* root = GetRootOf(item);
    const CItemInfo* info = root ? root->GetInfo() : nullptr;
    return (info && info->m_strText == "Offline") ? 1 : 0;
}

int CTabulorixTree::IsRootRow(int row) const {
    return IsRootItem(GetTreeItem(row)) ? 1 : 0;
}

int CTabulorixTree::IsRowChecked(int row) const {
    const CItemInfo* info = GetItemInfo(GetTreeItem(row));
    return (info && info->IsChecked()) ? 1 : 0;
}

int CTabulorixTree::RowHasChildWindow(int row) const {
    const CItemInfo* info = GetItemInfo(GetTreeItem(row));
    return (info && info->m_pChildWnd) ? 1 : 0;
}

std::uint32_t CTabulorixTree::GetRowFlags(int row) const {
    const CItemInfo* info = GetItemInfo(GetTreeItem(row));
    return info ? info->m_nFlags : 0;
}

int CTabulorixTree::IsColumnFlagSet(int row, int subItem) const {
    const CItemInfo* info = GetItemInfo(GetTreeItem(row));
    return (info && info->IsColumnFlagSet(subItem)) ? 1 : 0;
}

// When it returns 0, out is left untouched, so test the result before using the text.
int CTabulorixTree::GetRowIdText(int row, std::string& out) const {
    const CItemInfo* info = GetItemInfo(GetTreeItem(row));
    if (!info)
        return 0;
    out = info->GetSubItem(0);
    return 1;
}

// The number as written, for roots as well: a child "12.3" gives 12 here and 11 from GetNodeIndex.
int CTabulorixTree::GetRowItemNumber(int row) const {
    const CItemInfo* info = GetItemInfo(GetTreeItem(row));
    return info ? NumberAtCharacter(info->m_strText, 1) : 0;
}
