/*
 * Builds one XML document at a time in memory and packs it into a ZIP archive. Open claims
 * g_XmlDoc for a writer, the element calls pass through Tag and Append into its buffer, and
 * CloseToKmz takes the buffer out, adds pictures on request, calls WriteZipArchive and releases
 * the claim. The mutex is held for single steps only; between them the owner pointer keeps other
 * writers out. Open elements and queued attributes belong to the writer object and have no lock,
 * so one writer must not be used by two threads at once.
 */
#include "web/kml/XmlWriter.h"

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>

#include <png.h>
#include <zip.h>

#include "core/log/DebugOut.h"
#include "core/store/DayFiles.h"

namespace {

constexpr std::uint32_t kGrowStep = 524288;
constexpr const char* kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>";

// The one document of the process.
struct SXmlDoc {
    std::mutex mtx;
    std::string buf;
    std::string path;
    // The limit Append works with, counted in whole steps; the string itself may have reserved
    // more.
    std::uint32_t capacity = 0;
    const CXmlWriter* owner = nullptr; // the writer that opened it; null while idle
};
SXmlDoc g_XmlDoc;

// The document's entry name: the file name without folder and extension, then ".kml".
std::string EntryName(const std::string& path) {
    // "Protocol/Tarvelin.kml" gives "Tarvelin.kml", and "a/b.tar.kmz" gives "b.tar.kml" because
    // only the last dot counts.
    const std::size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (const std::size_t dot = name.rfind('.'); dot != std::string::npos)
        name.erase(dot);
    return name + ".kml";
}

struct SPngSink {
    std::string* out;
};

// libpng hands over the encoded bytes in many pieces; each is appended to the string behind the io
// pointer.
void PngWrite(png_structp png, png_bytep data, png_size_t length) {
    auto* sink = static_cast<SPngSink*>(png_get_io_ptr(png));
    sink->out->append(reinterpret_cast<const char*>(data), length);
}

// Memory needs no flush, but without a function here libpng would use its default, which expects a
// FILE.
void PngFlush(png_structp) {}

// Encodes 8-bit RGB rows as an interlaced PNG with white as the transparent colour.
bool EncodePng(int width, int height, const std::vector<unsigned char>& rgb, std::string& out) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    std::vector<png_bytep> rows(static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y)
        rows[static_cast<std::size_t>(y)] =
            const_cast<png_bytep>(rgb.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * 3);
    SPngSink sink{&out};
    // libpng reports errors by jumping back to here. rows and sink are created before this point,
    // so they are still valid after the jump and are destroyed by the normal return.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &sink, PngWrite, PngFlush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_ADAM7, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color_16 white{};
    white.red = white.green = white.blue = 255;
    // Has to be set before png_write_info, which writes the transparency chunk. An RGB picture
    // names one transparent colour instead of an alpha table, hence the null and 0.
    png_set_tRNS(png, info, nullptr, 0, &white);
    png_write_info(png, info);
    // Interlacing goes over the picture in several passes, so all rows must be available at once.
    png_write_image(png, rows.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

// The built-in picture of an id, read whole.
std::string Resource(int id) {
    // The first call, without a buffer, asks for the size. An id that yields nothing gives an
    // empty string, which KmzPictureEntries skips.
    const int n = LoadBinaryResource(id, nullptr, 0);
    if (n <= 0)
        return {};
    std::string data(static_cast<std::size_t>(n), '\0');
    LoadBinaryResource(id, data.data(), data.size());
    return data;
}

} // namespace

// "a]]>b" becomes "<![CDATA[a]]]]><![CDATA[>b]]>": the first section ends after "]]" and the
// second begins with ">".
std::string XmlCData(const std::string& text) {
    std::string out = "<![CDATA[";
    std::size_t from = 0;
    for (std::size_t at = text.find("]]>"); at != std::string::npos; at = text.find("]]>", from)) {
        out.append(text, from, at - from);
        out += "]]]]><![CDATA[>";
        from = at + 3;
    }
    out.append(text, from, std::string::npos);
    return out + "]]>";
}

CXmlWriter::~CXmlWriter() {
    // A writer that goes without CloseToKmz gives the document up: nothing is written, and no
    // later writer at the same address could pass for its owner.
    if (!m_owner)
        return;
    std::lock_guard lock(g_XmlDoc.mtx);
    // m_owner alone is not enough: after ResetXmlDocument another writer may own the document, and
    // its text must stay.
    if (g_XmlDoc.owner == this) {
        g_XmlDoc.buf = std::string();
        g_XmlDoc.capacity = 0;
        g_XmlDoc.owner = nullptr;
    }
}

// Also returns 0 to a writer that already has the document open.
int CXmlWriter::Open(const std::string& path) {
    std::lock_guard lock(g_XmlDoc.mtx);
    if (g_XmlDoc.owner)
        return 0;
    try {
        g_XmlDoc.buf.clear();
        g_XmlDoc.buf.reserve(kGrowStep);
        g_XmlDoc.capacity = kGrowStep;
        g_XmlDoc.path = path;
        g_XmlDoc.buf += kDeclaration;
    } catch (const std::bad_alloc&) {
        g_XmlDoc.buf = std::string();
        return 0;
    }
    // Claimed only after the allocations have succeeded, so running out of memory leaves the
    // document idle.
    g_XmlDoc.owner = this;
    m_owner = true;
    m_depth = 0;
    m_open.clear();
    return 1;
}

// Every piece of text after the declaration passes through here. A writer whose document was reset
// still has m_owner set, so the shared owner is compared as well.
void CXmlWriter::Append(const std::string& piece) {
    if (!m_owner)
        return;
    std::lock_guard lock(g_XmlDoc.mtx);
    if (g_XmlDoc.owner != this)
        return;
    const std::uint64_t need = static_cast<std::uint64_t>(g_XmlDoc.buf.size()) + piece.size();
    // The capacity stays above the size: 524,000 bytes plus a piece of 300 need 524,300, so it
    // grows from 524,288 to 1,048,576.
    if (need >= g_XmlDoc.capacity) {
        std::uint64_t capacity = g_XmlDoc.capacity;
        while (need >= capacity)
            capacity += kGrowStep;
        try {
            // The capacity is kept in 32 bits; a larger need is treated like a failed allocation.
            if (capacity > 0xFFFFFFFFull)
                throw std::bad_alloc();
            g_XmlDoc.buf.reserve(static_cast<std::size_t>(capacity));
        } catch (const std::bad_alloc&) {
            return; // the piece is lost; what was written stays as it was
        }
        g_XmlDoc.capacity = static_cast<std::uint32_t>(capacity);
    }
    g_XmlDoc.buf += piece;
}

// Pushed value first, so that Tag, popping from the back, meets the name first. The pair waits for
// the next start tag, whether OpenElement or WriteElement writes it.
void CXmlWriter::AddAttribute(const std::string& name, const std::string& value) {
    m_attributes.push_back(value);
    m_attributes.push_back(name);
}

// Writes a start tag on its own line, one tab per open element, and uses up the queued attributes.
// The depth stays as it is; OpenElement raises it.
void CXmlWriter::Tag(const std::string& name) {
    std::string piece = "\n" + std::string(static_cast<std::size_t>(std::max(m_depth, 0)), '\t') + "<" + name;
    while (m_attributes.size() >= 2) {
        const std::string attrName = std::move(m_attributes.back());
        m_attributes.pop_back();
        const std::string value = std::move(m_attributes.back());
        m_attributes.pop_back();
        piece += " " + attrName + "=\"" + XmlEscape(value) + "\"";
    }
    m_attributes.clear();
    piece += ">";
    Append(piece);
}

// The depth rises only after the tag is written, so the tag lines up with its siblings and its
// children go one tab deeper.
void CXmlWriter::OpenElement(const std::string& name) {
    Tag(name);
    m_open.push_back(name);
    ++m_depth;
}

void CXmlWriter::WriteElement(const std::string& name, const std::string& text) {
    WriteElementRaw(name, XmlEscape(text));
}

// The end tag follows on the same line, so no white space is added to the text.
void CXmlWriter::WriteElementRaw(const std::string& name, const std::string& text) {
    Tag(name);
    Append(text + "</" + name + ">");
}

void CXmlWriter::WriteLine(const std::string& text) {
    Append("\n" + std::string(static_cast<std::size_t>(std::max(m_depth, 0)), '\t') + text);
}

// A call with nothing open does nothing. The depth drops first, so the end tag lines up with its
// start tag.
void CXmlWriter::CloseElement() {
    if (m_open.empty())
        return;
    --m_depth;
    Append("\n" + std::string(static_cast<std::size_t>(std::max(m_depth, 0)), '\t') + "</" + m_open.back() + ">");
    m_open.pop_back();
}

// Elements left open are closed from the innermost outwards, so callers may leave that to this
// call.
int CXmlWriter::CloseToKmz(int pictures) {
    if (!m_owner)
        return 0;
    while (!m_open.empty())
        CloseElement();
    Append("\n");
    m_attributes.clear();

    // The bytes are moved out under the lock and the archive is written without it, so
    // XmlDocumentIdle need not wait for the disk. The owner stays set meanwhile, which makes every
    // Open fail until the file is finished.
    std::string document, path;
    {
        std::lock_guard lock(g_XmlDoc.mtx);
        document.swap(g_XmlDoc.buf);
        path = g_XmlDoc.path;
    }
    std::vector<SKmzEntry> entries;
    if (pictures > 0)
        entries = KmzPictureEntries();
    entries.push_back({EntryName(path), std::move(document)});
    const bool ok = WriteZipArchive(path, entries);
    // Saved at once because the log call and the clean-up may change errno; it is put back before
    // returning for the caller to read.
    const int error = errno;
    if (!ok)
        DebugOut("--KMZ %ld %s\n", static_cast<long>(error), path.c_str());
    {
        // Idle again, whatever the archive did.
        std::lock_guard lock(g_XmlDoc.mtx);
        g_XmlDoc.buf = std::string();
        g_XmlDoc.capacity = 0;
        g_XmlDoc.owner = nullptr;
    }
    m_owner = false;
    errno = error;
    return ok ? 1 : 0;
}

void ResetXmlDocument() {
    std::lock_guard lock(g_XmlDoc.mtx);
    g_XmlDoc.buf = std::string();
    g_XmlDoc.path.clear();
    g_XmlDoc.capacity = 0;
    g_XmlDoc.owner = nullptr;
}

// The answer can be out of date as soon as the lock is released; only the result of Open decides.
bool XmlDocumentIdle() {
    std::lock_guard lock(g_XmlDoc.mtx);
    return g_XmlDoc.owner == nullptr;
}

std::string XmlDocumentForTest() {
    std::lock_guard lock(g_XmlDoc.mtx);
    return g_XmlDoc.buf;
}

std::uint32_t XmlDocumentCapacity() {
    std::lock_guard lock(g_XmlDoc.mtx);
    return g_XmlDoc.capacity;
}

std::string LogoPng() {
    // The logo: a blue disc with a light ring and a white "T" on white, which is transparent.
    constexpr int kSize = 64;
    // Starts all white, so each pixel the loop skips ends up transparent.
    std::vector<unsigned char> rgb(kSize * kSize * 3, 0xFF);
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            // 31.5 is the middle of pixels 0 to 63. The corner pixel has r2 = 2 * 31.5 * 31.5 =
            // 1984.5, above 961, and stays white.
            const double dx = x - 31.5, dy = y - 31.5;
            const double r2 = dx * dx + dy * dy;
            unsigned char* p = &rgb[static_cast<std::size_t>((y * kSize + x) * 3)];
            if (r2 > 31.0 * 31.0)
                continue;
            const bool ring = r2 > 26.0 * 26.0;
            const bool bar = (y >= 16 && y < 24 && x >= 16 && x < 48) || (x >= 28 && x < 36 && y >= 16 && y < 50);
            if (bar && !ring)
                continue; // white: shows the background through
            p[0] = ring ? 0x5A : 0x1E;
            p[1] = ring ? 0x9B : 0x4E;
            p[2] = ring ? 0xD5 : 0x9C;
        }
    }
    std::string out;
    return EncodePng(kSize, kSize, rgb, out) ? out : std::string();
}

// A picture that cannot be encoded or loaded is left out, and the archive is written without it.
std::vector<SKmzEntry> KmzPictureEntries() {
    std::vector<SKmzEntry> entries;
    if (std::string logo = LogoPng(); !logo.empty())
        entries.push_back({"TLN.png", std::move(logo)});
    const std::pair<const char*, int> pictures[] = {
        {"Copyright.png", 820}, {"GPS-Trakka.png", 821}, {"GPS-TrakkaIcon.png", 823}};
    for (const auto& [name, id] : pictures)
        if (std::string data = Resource(id); !data.empty())
            entries.push_back({name, std::move(data)});
    return entries;
}

bool WriteZipArchive(const std::string& path, const std::vector<SKmzEntry>& entries) {
    int error = 0;
    // libzip writes a temporary file beside the target and renames it when the archive is
    // closed, so a failed write leaves an older file as it was.
    zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!za) {
        zip_error_t ze;
        zip_error_init_with_code(&ze, error);
        // errno gets the system's own code where libzip has one and EIO otherwise, so a failure
        // never leaves it at 0.
        errno =
            zip_error_system_type(&ze) == ZIP_ET_SYS && zip_error_code_system(&ze) ? zip_error_code_system(&ze) : EIO;
        zip_error_fini(&ze);
        return false;
    }
    constexpr std::time_t kFixedTime = 946728000; // 2000-01-01 noon: archives of equal content are equal
    bool ok = true;
    for (const SKmzEntry& e : entries) {
        // The last argument 0 leaves the bytes with the caller: libzip does not copy them and
        // reads them in zip_close, so entries must stay unchanged until then.
        zip_source_t* src = zip_source_buffer(za, e.data.data(), e.data.size(), 0);
        if (!src) {
            ok = false;
            break;
        }
        // On success the archive takes over src; after a failure it must be freed here. A repeated
        // name replaces the earlier entry.
        const zip_int64_t index = zip_file_add(za, e.strName.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        if (index < 0) {
            zip_source_free(src);
            ok = false;
            break;
        }
        ok = zip_set_file_compression(za, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 9) == 0 &&
             zip_file_set_mtime(za, static_cast<zip_uint64_t>(index), kFixedTime, 0) == 0;
        if (!ok)
            break;
    }
    if (!ok) {
        zip_discard(za);
        errno = EIO;
        return false;
    }
    // The compressing and writing happen here, so a full disk shows up only now. A failed close
    // keeps the archive object: ze points into it, so the code is read before zip_discard frees
    // it.
    if (zip_close(za) != 0) {
        const zip_error_t* ze = zip_get_error(za);
        const int system = zip_error_system_type(ze) == ZIP_ET_SYS ? zip_error_code_system(ze) : 0;
        zip_discard(za);
        errno = system ? system : EIO;
        return false;
    }
    return true;
}
