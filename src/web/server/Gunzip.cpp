#include "web/server/Gunzip.h"

#include <climits>
#include <zlib.h>

namespace {

// zlib's window bits with 16 added: a gzip header and trailer, nothing else.
constexpr int kGzipWindowBits = 16 + MAX_WBITS;
constexpr std::size_t kChunkBytes = 16384;

// Ends the stream however the unpacking ends.
class CInflateGuard {
public:
    explicit CInflateGuard(z_stream& zs) : m_zs(zs) {}
    ~CInflateGuard() { inflateEnd(&m_zs); }
    CInflateGuard(const CInflateGuard&) = delete;
    CInflateGuard& operator=(const CInflateGuard&) = delete;

private:
    z_stream& m_zs;
};

} // namespace

EUnpack GunzipBounded(std::string_view packed, std::size_t limit, std::string& out) {
    out.clear();
    if (packed.empty() || packed.size() > UINT_MAX)
        return EUnpack::Corrupt;
    z_stream zs{};
    if (inflateInit2(&zs, kGzipWindowBits) != Z_OK)
        return EUnpack::Corrupt;
    const CInflateGuard guard(zs);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    zs.avail_in = static_cast<uInt>(packed.size());
    unsigned char chunk[kChunkBytes];
    for (;;) {
        zs.next_out = chunk;
        zs.avail_out = sizeof chunk;
        const int rc = inflate(&zs, Z_NO_FLUSH);
        const std::size_t got = sizeof chunk - zs.avail_out;
        if (got > limit - out.size()) {
            out.append(reinterpret_cast<const char*>(chunk), limit - out.size());
            return EUnpack::TooLarge;
        }
        out.append(reinterpret_cast<const char*>(chunk), got);
        if (rc == Z_STREAM_END) {
            if (zs.avail_in == 0)
                return EUnpack::Ok;
            // Another member follows.
            if (inflateReset(&zs) != Z_OK)
                return EUnpack::Corrupt;
            continue;
        }
        // Z_BUF_ERROR: no progress is possible, the data ends before its member does.
        if (rc != Z_OK)
            return EUnpack::Corrupt;
    }
}
