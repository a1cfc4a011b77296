/*
 * Builds the settings paths of tree rows and fills a row's cells from the settings, a stored day's
 * header or defaults. RowKeyFolder picks the folder, RowKeyPath puts the settings base before it
 * and the ID and channel after it, and FillRowCells takes such a path in its request. It first
 * settles whether the row gets cells at all, then chooses a source for each value number. Rows of
 * one inserter call can share anyKeyOpened, so the order in which they are filled matters.
 */
#include "devtree/RowCells.h"

#include <cstdio>
#include <cstdlib>

#include "core/codes/Categories.h"
#include "core/settings/Registry.h"
#include "core/settings/SettingsStore.h"
#include "core/system/Utilities.h"
#include "devtree/StoredDayFiles.h"

namespace {

constexpr std::size_t kValueLimit = 260; // characters of a value the row takes

// The settings base, as the key builder forms it.
std::string SettingsBase() {
    std::string path = GetRegKeyName(REG_APPLICATION);
    const std::string_view suffix = "\\Application";
    // The size test comes first because the subtraction would wrap around on a shorter path. A
    // path without the suffix is returned whole.
    if (path.size() >= suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0)
        path.resize(path.size() - suffix.size());
    return path;
}

// form has to contain exactly one %d; a result beyond 63 characters is cut.
std::string Form(const char* form, int n) {
    char buf[64];
    std::snprintf(buf, sizeof buf, form, n);
    return buf;
}

} // namespace

// The returned names are part of the stored key paths, so changing one leaves the values users
// saved under the old name unread. Some categories count boards from 1 in the name and others use
// the number as given.
std::string RowKeyFolder(int category, int board, std::string_view adapterId) {
    switch (category) {
    case CAT_OFFLINE: // offline nodes keep their keys where their adapter's rows have them
    case CAT_TARVELIN:
        return "Tarvelin\\" + EscapeRegName(adapterId);
    case CAT_KALENDRO:
        return "Kalendro";
    case CAT_INFO:
        return "Info";
    case CAT_PHONE:
        return "Phone";
    case CAT_WEBSERVER:
        return "Webserver";
    case CAT_POSITION:
        return Form("Position %d", board + 1);
    case CAT_POWERLINE:
        // Boards 0 to 15 become letters A to P, so board 2 gives "Powerline C"; any other board
        // has no folder.
        return board >= 0 && board < 16 ? std::string("Powerline ") + static_cast<char>('A' + board) : std::string();
    case CAT_EDL:
        return "EDL-I/O";
    case CAT_USBIO:
        return Form("USB-I/O %d", board);
    case CAT_ECU:
        return Form("ECU %d", board);
    case CAT_MFCIO:
        return Form("MFC-I/O %d", board);
    case CAT_S0:
        return "S0-Inputs";
    case CAT_MODBUS:
        return "Modbus-I/O";
    case CAT_WEATHER:
        return "WEATHER-I/O";
    case CAT_SERIALS:
        return "Serial";
    case CAT_WMBUS: // receiver number counted from 1
        return Form("wM-Bus-I/O %d", board + 1);
    default:
        return std::string();
    }
}

std::string RowFolderPath(std::string_view folder) {
    return SettingsBase() + '\\' + std::string(folder);
}

// The folder is not escaped because it may hold several levels, while the ID is escaped as a
// single one. Channel 0 or below adds no level; channel 26 adds "\1A".
std::string RowKeyPath(std::string_view folder, std::string_view idText, int channel) {
    std::string path = SettingsBase() + '\\' + std::string(folder) + '\\' + EscapeRegName(idText);
    if (channel > 0) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "\\%X", channel);
        path += buf;
    }
    return path;
}

bool IsSafeIdText(std::string_view idText, std::size_t length) {
    if (idText.size() != length)
        return false;
    for (const char c : idText) {
        const bool ok =
            (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '-';
        if (!ok)
            return false;
    }
    return true;
}

// Upper and lower case count the same: "1Z" and "1z" both give 1 * 36 + 35 = 71. A start at or
// past the end gives 0.
std::uint64_t ParseBase36(std::string_view text, std::size_t from) {
    std::uint64_t v = 0;
    for (std::size_t i = from; i < text.size(); ++i) {
        const char c = text[i];
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'A' && c <= 'Z')
            d = c - 'A' + 10;
        else if (c >= 'a' && c <= 'z')
            d = c - 'a' + 10;
        else
            break;
        v = v * 36 + static_cast<unsigned>(d);
    }
    return v;
}

// The channel is decimal here but hexadecimal in RowKeyPath: channel 10 ends in "_10" here and in
// "\A" there. Channel 0 still gets its "_0".
std::string ChannelIdText(std::string_view idText, int channel) {
    return std::string(idText) + "_" + std::to_string(channel);
}

std::optional<std::string> ReadRowValue(std::string_view keyPath, std::string_view name) {
    if (keyPath.empty())
        return std::nullopt;
    auto value = Settings().GetValue(keyPath, name);
    if (value && value->size() > kValueLimit)
        value->resize(kValueLimit);
    return value;
}

SRowCellResult FillRowCells(const SRowCellRequest& request, CItemInfo& info) {
    SRowCellResult result;
    result.variant = request.variant;

    // Live rows open (create) their key; a stored day only reads, and a missing key counts as empty.
    bool opened = false;
    if (!request.keyPath.empty()) {
        CSettingsStore& settings = Settings();
        // A read-only store cannot create the key, so there it must already exist for the row to
        // count as opened.
        opened = request.storedDay ? true
                                   : (settings.IsReadOnly() ? settings.KeyExists(request.keyPath)
                                                            : settings.CreateKey(request.keyPath));
    }
    // Once an earlier row of the same call has opened its key, this row gets cells even if its own
    // key failed; its values then come from the defaults.
    const bool anyBefore = request.anyKeyOpened && *request.anyKeyOpened;
    if (!opened && !anyBefore)
        return result; // the row gets no cells
    if (opened && request.anyKeyOpened)
        *request.anyKeyOpened = true;
    result.keyOpened = true;

    // A damaged day file's header gives no cells: the row shows its defaults instead.
    const CStorage* headerStore =
        request.storedDay && request.store && IsStoredHeaderUsable(*request.store) ? request.store : nullptr;
    const int last = request.reduced ? 5 : request.lastValue;
    for (int i = 1; i <= last; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "%02d", i);
        std::optional<std::string> text;
        // On a stored day values 2 to 5 and 7 to 16 come from the day's header; 1, 6 and those
        // from 17 up come from the key. A header value that is missing falls back to the default,
        // not to the key.
        const bool fromHeader = request.storedDay && i >= 2 && i <= 16 && i != 6;
        if (fromHeader) {
            std::string t;
            if (headerStore && headerStore->GetHeaderText(request.type, request.variant, i, t))
                text = t;
            if (i == 2 && text) {
                // Only the result changes; the header lookups of later values go on using
                // request.variant.
                result.variant = RegTextToInt(*text);
                result.variantGiven = true;
            }
        } else if (opened && (!request.storedDay || request.keyOnStoredDay)) {
            text = ReadRowValue(request.keyPath, name);
            if (i == 2 && text) {
                result.variant = RegTextToInt(*text);
                result.variantGiven = true;
            }
        }
        // The default stands in for an absent value only; a value stored as empty text stays
        // empty.
        std::string cell = text ? *text : (request.defaultText ? request.defaultText(i) : std::string());
        if (i >= 8 && i <= 16 && !(request.timeLimits && (i == 14 || i == 16)))
            StripTrailingZeros(cell);
        // Live rows write the final text, defaults included, into the store header. This has to
        // precede the move into the sub-item below, which empties cell.
        if (!request.storedDay && request.store)
            request.store->SetHeaderField(request.type, 0, i, cell);
        info.SetSubItem(i - 1, std::move(cell));
    }

    // Without a key of its own or a CB0 value, the row keeps the flags the caller put into info,
    // and result.flags stays empty, which differs from a stored 0.
    if (opened)
        if (const auto cb0 = ReadRowValue(request.keyPath, "CB0")) {
            result.flags = RegTextToHex(*cb0);
            info.m_nFlags = *result.flags;
        }
    return result;
}
