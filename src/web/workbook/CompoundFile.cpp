/*
 * Builds a structured-storage file wholly in memory and hands the bytes to the atomic writer.
 * BuildCompoundFile works in passes: it turns streams into directory entries and links them as a
 * tree, packs small streams into the mini stream, settles the sector counts, fills the FAT and
 * then appends each part. Sectors are numbered before the parts are appended, so the append order
 * must match the numbering order. SummaryInformationStream stands apart and makes the content of
 * one such stream.
 */
#include "web/workbook/CompoundFile.h"

#include <algorithm>
#include <cerrno>
#include <numeric>

#include "core/platform/AtomicFile.h"

namespace {

constexpr std::uint32_t kSector = 512;
constexpr std::uint32_t kMiniSector = 64;
constexpr std::uint32_t kMiniCutoff = 4096;
constexpr std::uint32_t kFree = 0xFFFFFFFF;
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kFatSect = 0xFFFFFFFD;
constexpr std::uint32_t kDifSect = 0xFFFFFFFC;
constexpr std::uint32_t kNoStream = 0xFFFFFFFF;
constexpr std::uint32_t kHeaderDifat = 109;
constexpr std::uint32_t kIdsPerSector = kSector / 4;

void Put16(std::string& s, std::size_t at, std::uint32_t v) {
    s[at] = static_cast<char>(v & 0xFF);
    s[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string& s, std::size_t at, std::uint32_t v) {
    Put16(s, at, v & 0xFFFF);
    Put16(s, at + 2, v >> 16);
}
void Add16(std::string& s, std::uint32_t v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void Add32(std::string& s, std::uint32_t v) {
    Add16(s, v & 0xFFFF);
    Add16(s, v >> 16);
}

// Rounds up to whole units: 513 bytes in 512-byte sectors give 2, and 0 bytes give 0.
std::uint32_t Sectors(std::uint64_t bytes, std::uint32_t size) {
    return static_cast<std::uint32_t>((bytes + size - 1) / size);
}

// UTF-8 to UTF-16 units (a broken sequence becomes U+FFFD).
std::u16string ToUtf16(const std::string& in) {
    std::u16string out;
    for (std::size_t i = 0; i < in.size();) {
        const auto b = static_cast<unsigned char>(in[i]);
        char32_t c = 0xFFFD;
        std::size_t n = 1;
        // The bounds test comes first, so a sequence cut off at the end of the string isn't read
        // past it.
        auto cont = [&](std::size_t k) { return i + k < in.size() && (in[i + k] & 0xC0) == 0x80; };
        if (b < 0x80) {
            c = b;
        } else if ((b & 0xE0) == 0xC0 && cont(1)) {
            c = ((b & 0x1F) << 6) | (in[i + 1] & 0x3F);
            n = 2;
        } else if ((b & 0xF0) == 0xE0 && cont(1) && cont(2)) {
            c = ((b & 0x0F) << 12) | ((in[i + 1] & 0x3F) << 6) | (in[i + 2] & 0x3F);
            n = 3;
        } else if ((b & 0xF8) == 0xF0 && cont(1) && cont(2) && cont(3)) {
            c = ((b & 0x07) << 18) | ((in[i + 1] & 0x3F) << 12) | ((in[i + 2] & 0x3F) << 6) | (in[i + 3] & 0x3F);
            n = 4;
        }
        // Values above 0xFFFF need a surrogate pair: U+1F600 leaves 0xF600, which splits into D83D
        // and DE00.
        if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
        // A broken sequence advances by one byte only, so decoding resumes at the very next byte.
        i += n;
    }
    return out;
}

// Folds ASCII and Latin-1 letters, whose capitals lie 32 lower. 0xF7 is the division sign, not a
// letter, and the capital of 0xFF lies outside Latin-1, so both stay unchanged.
char16_t Upper(char16_t c) {
    if (c >= u'a' && c <= u'z')
        return static_cast<char16_t>(c - 32);
    if ((c >= 0xE0 && c <= 0xFE && c != 0xF7))
        return static_cast<char16_t>(c - 32);
    return c;
}

// The format's directory order: shorter names first, then by upper-cased units.
int CompareNames(const std::u16string& a, const std::u16string& b) {
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const char16_t x = Upper(a[i]), y = Upper(b[i]);
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

// One directory entry before encoding. Links are indexes into the entry list; type 0 marks an
// unused slot.
struct SEntry {
    std::u16string name;
    std::uint8_t type = 0;   // 2 stream, 5 root
    std::uint8_t colour = 1; // 0 red, 1 black
    std::uint32_t left = kNoStream, right = kNoStream, child = kNoStream;
    std::uint32_t start = kEndOfChain;
    std::uint32_t size = 0;
};

// A balanced tree over the sorted ids[lo, hi); nodes on an incomplete deepest level are red,
// all others black, so every path has the same number of black nodes.
std::uint32_t BuildTree(std::vector<SEntry>& e, const std::vector<std::uint32_t>& ids, std::size_t lo, std::size_t hi,
                        int depth, int fullDepth) {
    if (lo >= hi)
        return kNoStream;
    // The middle id heads its range, which keeps the halves within one node of each other. With 5
    // ids and fullDepth 1, positions 2, 1 and 4 become black, and 0 and 3, at depth 2, red.
    const std::size_t mid = lo + (hi - lo) / 2;
    SEntry& node = e[ids[mid]];
    node.colour = depth > fullDepth ? 0 : 1;
    node.left = BuildTree(e, ids, lo, mid, depth + 1, fullDepth);
    e[ids[mid]].right = BuildTree(e, ids, mid + 1, hi, depth + 1, fullDepth);
    return ids[mid];
}

void AppendEntry(std::string& dir, const SEntry& e) {
    const std::size_t at = dir.size();
    dir.append(128, '\0');
    const std::size_t units = std::min<std::size_t>(e.name.size(), 31);
    for (std::size_t i = 0; i < units; ++i)
        Put16(dir, at + 2 * i, e.name[i]);
    // The length is in bytes and includes the terminating zero: the root's 10 units give 22.
    Put16(dir, at + 64, e.type ? static_cast<std::uint32_t>((units + 1) * 2) : 0);
    dir[at + 66] = static_cast<char>(e.type);
    dir[at + 67] = static_cast<char>(e.colour);
    Put32(dir, at + 68, e.left);
    Put32(dir, at + 72, e.right);
    Put32(dir, at + 76, e.child);
    Put32(dir, at + 116, e.type ? e.start : 0);
    Put32(dir, at + 120, e.size);
}

} // namespace

std::string BuildCompoundFile(const std::vector<SCompoundStream>& streams) {
    // Directory entries: the root, then the streams in the caller's order.
    std::vector<SEntry> entries(1);
    entries[0].name = u"Root Entry";
    entries[0].type = 5;
    for (const SCompoundStream& s : streams) {
        SEntry e;
        e.name = ToUtf16(s.strName);
        if (e.name.empty() || e.name.size() > 31 || s.data.size() >= 0xFFFFFFFFull)
            return {};
        e.type = 2;
        e.size = static_cast<std::uint32_t>(s.data.size());
        entries.push_back(std::move(e));
    }
    // Ids start at 1 because entry 0 is the root. Only this list is sorted, so entries[i + 1]
    // stays the entry of streams[i] for the passes below.
    std::vector<std::uint32_t> ids(streams.size());
    std::iota(ids.begin(), ids.end(), 1u);
    std::sort(ids.begin(), ids.end(),
              [&](std::uint32_t a, std::uint32_t b) { return CompareNames(entries[a].name, entries[b].name) < 0; });
    // Sorting makes equal names neighbours, so one pass finds them. Names differing only in ASCII
    // or Latin-1 case count as equal.
    for (std::size_t i = 1; i < ids.size(); ++i)
        if (CompareNames(entries[ids[i - 1]].name, entries[ids[i]].name) == 0)
            return {};
    int fullDepth = -1; // deepest level that is complete
    // A tree complete down to depth d holds 2^(d + 1) - 1 nodes. For 5 streams the result is 1,
    // since 3 nodes fit and 7 don't; for none it stays -1.
    while ((std::size_t{1} << (fullDepth + 2)) - 1 <= ids.size())
        ++fullDepth;
    entries[0].child = BuildTree(entries, ids, 0, ids.size(), 0, fullDepth);

    // The mini stream: small streams, each rounded up to 64 bytes.
    std::string mini;
    std::vector<std::uint32_t> miniFat;
    for (std::size_t i = 0; i < streams.size(); ++i) {
        const std::string& d = streams[i].data;
        // A stream of exactly 4,096 bytes counts as large. An empty one takes no space and keeps
        // its end-of-chain start.
        if (d.size() >= kMiniCutoff || d.empty())
            continue;
        // Starts and links here count 64-byte units within the mini stream. A first stream of 130
        // bytes takes 3 units, gets the entries 1, 2 and end of chain, and is padded with 62
        // zeros.
        const std::uint32_t first = static_cast<std::uint32_t>(miniFat.size());
        const std::uint32_t n = Sectors(d.size(), kMiniSector);
        for (std::uint32_t k = 0; k < n; ++k)
            miniFat.push_back(k + 1 < n ? first + k + 1 : kEndOfChain);
        entries[i + 1].start = first;
        mini += d;
        mini.append(static_cast<std::size_t>(n) * kMiniSector - d.size(), '\0');
    }

    const std::uint32_t dirSectors = Sectors(entries.size() * 128, kSector);
    const std::uint32_t miniFatSectors = Sectors(miniFat.size() * 4, kSector);
    const std::uint32_t miniSectors = Sectors(mini.size(), kSector);
    std::uint64_t bigSectors = 0;
    for (const SCompoundStream& s : streams)
        if (s.data.size() >= kMiniCutoff)
            bigSectors += Sectors(s.data.size(), kSector);
    const std::uint64_t content = dirSectors + miniFatSectors + miniSectors + bigSectors;
    std::uint64_t fatSectors = 0, difatSectors = 0;
    // The FAT must also describe its own and the DIFAT's sectors, so the counts are raised until
    // they settle. 128 content sectors first give 1 FAT sector; that makes 129 to describe, so the
    // next pass gives 2, and the third confirms it.
    for (;;) {
        const std::uint64_t f = (content + fatSectors + difatSectors + kIdsPerSector - 1) / kIdsPerSector;
        // A DIFAT sector lists 127 FAT sectors and keeps its last slot for the link to the next
        // one, so 110 FAT sectors need 1.
        const std::uint64_t d = f > kHeaderDifat ? (f - kHeaderDifat + kIdsPerSector - 2) / (kIdsPerSector - 1) : 0;
        if (f == fatSectors && d == difatSectors)
            break;
        fatSectors = f;
        difatSectors = d;
    }
    const std::uint64_t total = content + fatSectors + difatSectors;
    // Sector numbers must stay below the marker values, or a link would read as a marker.
    if (total >= kDifSect)
        return {};

    // Sector layout: FAT, DIFAT, directory, mini FAT, mini stream, the large streams.
    std::vector<std::uint32_t> fat(static_cast<std::size_t>(fatSectors * kIdsPerSector), kFree);
    std::uint32_t next = 0;
    // Reserves n consecutive sectors and links them: 3 sectors from number 5 give fat[5] = 6,
    // fat[6] = 7 and fat[7] = end of chain. For n = 0 nothing is reserved.
    auto chain = [&](std::uint32_t n) {
        const std::uint32_t first = n ? next : kEndOfChain;
        for (std::uint32_t k = 0; k < n; ++k)
            fat[next + k] = k + 1 < n ? next + k + 1 : kEndOfChain;
        next += n;
        return first;
    };
    const std::uint32_t firstFat = next;
    for (std::uint64_t k = 0; k < fatSectors; ++k)
        fat[next++] = kFatSect;
    const std::uint32_t firstDifat = difatSectors ? next : kEndOfChain;
    for (std::uint64_t k = 0; k < difatSectors; ++k)
        fat[next++] = kDifSect;
    const std::uint32_t firstDir = chain(dirSectors);
    const std::uint32_t firstMiniFat = chain(miniFatSectors);
    // The mini stream hangs on the root entry, which is where readers look up its chain and
    // length.
    entries[0].start = chain(miniSectors);
    entries[0].size = static_cast<std::uint32_t>(mini.size());
    for (std::size_t i = 0; i < streams.size(); ++i)
        if (streams[i].data.size() >= kMiniCutoff)
            entries[i + 1].start = chain(Sectors(streams[i].data.size(), kSector));

    std::string out(kSector, '\0');
    const char kSignature[] = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
    out.replace(0, 8, kSignature, 8);
    Put16(out, 24, 0x003E);
    Put16(out, 26, 0x0003);
    Put16(out, 28, 0xFFFE);
    // Sector sizes are stored as powers of two: 9 for 512 and, in the next field, 6 for 64.
    Put16(out, 30, 9);
    Put16(out, 32, 6);
    Put32(out, 44, static_cast<std::uint32_t>(fatSectors));
    Put32(out, 48, firstDir);
    Put32(out, 56, kMiniCutoff);
    Put32(out, 60, firstMiniFat);
    Put32(out, 64, miniFatSectors);
    Put32(out, 68, firstDifat);
    Put32(out, 72, static_cast<std::uint32_t>(difatSectors));
    for (std::uint32_t k = 0; k < kHeaderDifat; ++k)
        Put32(out, 76 + 4 * k, k < fatSectors ? firstFat + k : kFree);
    out.reserve(static_cast<std::size_t>((total + 1) * kSector));

    auto padSector = [&] { out.append((kSector - out.size() % kSector) % kSector, '\0'); };
    // The FAT fills its sectors exactly, 128 ids each, so it needs no padding. Sector n lies at
    // byte (n + 1) * 512, behind the header.
    for (std::uint32_t v : fat)
        Add32(out, v);
    for (std::uint64_t k = 0; k < difatSectors; ++k) {
        for (std::uint32_t j = 0; j < kIdsPerSector - 1; ++j) {
            // Continues the header's list: the second DIFAT sector begins with FAT sector index
            // 109 + 127 = 236.
            const std::uint64_t n = kHeaderDifat + k * (kIdsPerSector - 1) + j;
            Add32(out, n < fatSectors ? firstFat + static_cast<std::uint32_t>(n) : kFree);
        }
        Add32(out, k + 1 < difatSectors ? firstDifat + static_cast<std::uint32_t>(k) + 1 : kEndOfChain);
    }
    std::string dir;
    for (const SEntry& e : entries)
        AppendEntry(dir, e);
    // A sector holds four entries, so a root with two streams gets one unused entry.
    while (dir.size() % kSector) {
        SEntry unused;
        AppendEntry(dir, unused);
    }
    out += dir;
    for (std::uint32_t v : miniFat)
        Add32(out, v);
    // Spare slots must read as free; a zero would be a link to unit 0.
    while (out.size() % kSector)
        Add32(out, kFree);
    out += mini;
    padSector();
    // Uses the same order and size test as the chains above, or the recorded starts would point at
    // the wrong data.
    for (const SCompoundStream& s : streams) {
        if (s.data.size() < kMiniCutoff)
            continue;
        out += s.data;
        padSector();
    }
    return out;
}

bool WriteCompoundFile(const std::string& path, const std::vector<SCompoundStream>& streams) {
    const std::string bytes = BuildCompoundFile(streams);
    // A built file has at least its header, so an empty result means the input was refused.
    if (bytes.empty()) {
        errno = EINVAL;
        return false;
    }
    return ReplaceFileAtomically(path, bytes.data(), bytes.size(), 0666, true);
}

std::string SummaryInformationStream(std::uint16_t codePage, const std::string& title, const std::string& author) {
    // Property values: code page (VT_I2), title and author (VT_LPWSTR, counted with the
    // terminating zero, padded to 4 bytes).
    auto wide = [](const std::string& text) {
        std::string v;
        Add32(v, 0x001F);
        const std::u16string u = ToUtf16(text);
        // The count is in UTF-16 units: "AB" gives 3, and the value takes 4 + 4 + 6 = 14 bytes,
        // padded to 16.
        Add32(v, static_cast<std::uint32_t>(u.size() + 1));
        for (char16_t c : u)
            Add16(v, c);
        Add16(v, 0);
        while (v.size() % 4)
            v.push_back('\0');
        return v;
    };
    std::string cp;
    Add32(cp, 0x0002);
    Add16(cp, codePage);
    Add16(cp, 0);
    const std::pair<std::uint32_t, std::string> props[] = {{1, cp}, {2, wide(title)}, {4, wide(author)}};

    std::string section;
    // Size and count take 8 bytes and each id and offset pair 8 more, 32 for three properties.
    // Offsets count from the section's start: the code page lies at 32 and, being 8 bytes long,
    // puts the title at 40.
    const std::uint32_t headerSize = 8 + 8 * static_cast<std::uint32_t>(std::size(props));
    std::uint32_t offset = headerSize;
    std::string values;
    std::string table;
    for (const auto& [id, value] : props) {
        Add32(table, id);
        Add32(table, offset);
        offset += static_cast<std::uint32_t>(value.size());
        values += value;
    }
    // The running offset has now passed the last value, so it equals the section's length.
    Add32(section, offset); // section size
    Add32(section, static_cast<std::uint32_t>(std::size(props)));
    section += table + values;

    std::string s;
    Add16(s, 0xFFFE);
    Add16(s, 0);
    Add32(s, 0x00020006); // written on a 32-bit Windows-family system, version 6
    s.append(16, '\0');   // class identifier
    Add32(s, 1);
    const unsigned char kFmtId[16] = {0xE0, 0x85, 0x9F, 0xF2, 0xF9, 0x4F, 0x68, 0x10,
                                      0xAB, 0x91, 0x08, 0x00, 0x2B, 0x27, 0xB3, 0xD9};
    s.append(reinterpret_cast<const char*>(kFmtId), 16);
    // The section begins right after this field: 44 bytes precede it, so the value is 48.
    Add32(s, static_cast<std::uint32_t>(s.size() + 4));
    s += section;
    return s;
}
