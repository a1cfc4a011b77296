/*
 * Checks the text rules of the web server without opening a socket: literal requests, queries,
 * paths and bodies go into the parsing and formatting functions and the results are compared with
 * exact values. Most tests walk a table of cases and print the failing input. The query test also
 * works on the global state gTVS, which the other tests leave alone, so it resets that state
 * before it reads anything from it.
 */
#include <gtest/gtest.h>

#include "../sim/TestSupport.h"
#include "core/foundation/GlobalState.h"
#include "web/server/HttpProtocol.h"

namespace {

// A key matches as a prefix, so "html" finds the row of "htm" and "pngx" that of "png". A second
// occurrence of the key rules the row out, which is why "pngpng" finds none.
TEST(HttpProtocol, ExtensionTableTakesTheFirstKeyThatStandsOnlyAtTheStart) {
    struct SCase {
        const char* ext;
        int type; // 0: none fits
    } cases[] = {
        {"htm", WEBTYPE_HTM}, {"html", WEBTYPE_HTM},
        {"json", WEBTYPE_JS}, {"js", WEBTYPE_JS},
        {"css", WEBTYPE_CSS}, {"gz", 0},
        {"get", WEBTYPE_GET}, {"pngx", WEBTYPE_PNG},
        {"pngpng", 0},        {"kml", WEBTYPE_KML},
        {"exe", 0},           {"", 0},
    };
    for (const auto& c : cases) {
        const SWebExtension* row = FindWebExtension(c.ext);
        // No match is a null pointer, folded to 0 here so that one column covers both outcomes.
        EXPECT_EQ(row ? row->nType : 0, c.type) << c.ext;
    }
}

// The bound counts the characters before the line end: "GET /" has 5, " HTTP/1.0" has 9, so 882
// letters make 896 and pass, while 883 make 897 and are too long. The version may be absent, but a
// bare line feed does not end the line.
TEST(HttpProtocol, RequestLineEndsAtItsFirstLineEndAndIsBounded) {
    struct SCase {
        std::string request;
        ERequestLine result;
        std::string method, path;
    } cases[] = {
        {"GET /a.txt HTTP/1.0\r\nX: y\r\n\r\n", ERequestLine::Ok, "GET", "/a.txt"},
        {"GET /a.txt\r\nHost: x y\r\n\r\n", ERequestLine::Ok, "GET", "/a.txt"},
        {"GET /a.txt HTTP/1.0\n\n", ERequestLine::Malformed, "", ""},
        {"GETNOTHING\r\n\r\n", ERequestLine::Malformed, "", ""},
        {"GET /" + std::string(882, 'a') + " HTTP/1.0\r\n\r\n", ERequestLine::Ok, "GET", "/" + std::string(882, 'a')},
        {"GET /" + std::string(883, 'a') + " HTTP/1.0\r\n\r\n", ERequestLine::TooLong, "", ""},
        // A long cookie does not count against the request line.
        {"GET / HTTP/1.0\r\nCookie: " + std::string(3000, 'c') + "\r\n\r\n", ERequestLine::Ok, "GET", "/"},
    };
    for (const auto& c : cases) {
        SRequestLine line;
        EXPECT_EQ(ParseRequestLine(c.request, line), c.result) << c.request.substr(0, 40);
        // A refused line has no method or path to compare; its row holds empty strings only as
        // fillers.
        if (c.result == ERequestLine::Ok) {
            EXPECT_EQ(line.strMethod, c.method);
            EXPECT_EQ(line.strPath, c.path);
        }
    }
}

// Numbers out of range move to the nearest bound: V=9 becomes 4, E=-7 becomes -2 and R=5 becomes
// 10. Text after the digits is dropped, as in D=20300101x, and a number too long for an integer
// ends at the upper bound.
TEST(HttpProtocol, QueryKeysApplyOnlyTheFirstKeyClamped) {
    struct SCase {
        const char* query;
        // Null for the C key, whose value goes to the output parameter instead of a global word.
        std::int32_t SGlobalState::*word;
        int expected;
        // The code sent is seven times the configured one, so 8638 gives 1234; a larger quotient
        // is held at 9999.
        int accessCode;
    } cases[] = {
        {"V=9", &SGlobalState::nWebView, 4, 0},
        {"V=2&S=5", &SGlobalState::nWebView, 2, 0},
        {"E=99", &SGlobalState::nWebSortColumn, 25, 0},
        {"E=-7", &SGlobalState::nWebSortColumn, -2, 0},
        {"R=5", &SGlobalState::nReloadSeconds, 10, 0},
        {"H=abc", &SGlobalState::nWebLineHeight, 20, 0},
        {"D=20300101x", &SGlobalState::nWebDate, 20300101, 0},
        {"L=999999999999999999999", &SGlobalState::nWebQuarterCount, 96, 0},
        {"S=3", &SGlobalState::nWebSparkDays, 3, 0},
        {"C=8638", nullptr, 0, 8638 / 7},
        {"C=99999999", nullptr, 0, 9999},
    };
    for (const auto& c : cases) {
        // The rows share one global state; without the reset a value set by an earlier row could
        // make a later one pass.
        ResetGlobalState();
        int code = 0;
        EXPECT_TRUE(ApplyWebQueryKey(c.query, code)) << c.query;
        if (c.word) {
            EXPECT_EQ(gTVS.*c.word, c.expected) << c.query;
        }
        EXPECT_EQ(code, c.accessCode) << c.query;
    }
    ResetGlobalState();
    int code = 0;
    // T is a known key that changes neither word checked below, while X is unknown and reported as
    // false.
    EXPECT_TRUE(ApplyWebQueryKey("T=28.1_12.3", code));
    EXPECT_FALSE(ApplyWebQueryKey("X=1", code));
    EXPECT_EQ(gTVS.nWebSparkDays, 0);
    EXPECT_EQ(gTVS.nWebView, 0);
}

TEST(HttpProtocol, HeadersAreByteExact) {
    const std::string date = FormatHttpDate(tlntest::UtcTime(2026, 12, 14, 15, 20, 7));
    EXPECT_EQ(date, "Mon, 14 Dec 2026 15:20:07 GMT");
    // The flag after the length chooses between Keep-Alive and close.
    EXPECT_EQ(FormatPlainHeader("200 OK", date, 12, true, "text/html"),
              "HTTP/1.0 200 OK\r\nDate: Mon, 14 Dec 2026 15:20:07 GMT\r\nServer: TarvelinWebServer/1.0\r\n"
              "Access-Control-Allow-Origin: *\r\nAccept-Ranges: bytes\r\nContent-Length: 12\r\n"
              "Connection: Keep-Alive\r\nContent-Type: text/html\r\n\r\n");
    // The missing blank after "Content-Encoding:" is part of the expected bytes.
    EXPECT_EQ(FormatGzipHeader("200 OK", date, 5, false, "text/css"),
              "HTTP/1.0 200 OK\r\nDate: Mon, 14 Dec 2026 15:20:07 GMT\r\nServer: TarvelinWebServer/1.0\r\n"
              "Access-Control-Allow-Origin: *\r\nAccess-Control-Max-Age: 8640\r\nAccept-Ranges: bytes\r\n"
              "Content-Length: 5\r\nContent-Encoding:gzip\r\nVary: Accept-Encoding\r\nConnection: close\r\n"
              "Content-Type: text/css\r\n\r\n");
    // The plain answer of a file with a packed twin depends on the request's Accept-Encoding too.
    EXPECT_EQ(FormatPlainHeader("200 OK", date, 7, false, "text/css", true, true),
              "HTTP/1.0 200 OK\r\nDate: Mon, 14 Dec 2026 15:20:07 GMT\r\nServer: TarvelinWebServer/1.0\r\n"
              "Access-Control-Allow-Origin: *\r\nAccept-Ranges: bytes\r\nContent-Length: 7\r\n"
              "Vary: Accept-Encoding\r\nConnection: close\r\nContent-Type: text/css\r\n\r\n");
    EXPECT_EQ(
        FormatErrorAnswer("404 Resource not found", date, ""),
        "HTTP/1.0 404 Resource not found\r\nContent-Length: 0\r\nAccess-Control-Allow-Origin: *\r\n"
        "Content-Type: text/plain\r\nDate: Mon, 14 Dec 2026 15:20:07 GMT\r\nServer: TarvelinWebServer/1.0\r\n\r\n");
    // With the sixth argument false the header names no allowed origin; the list page is sent that
    // way because it carries the switching key.
    EXPECT_EQ(FormatPlainHeader("200 OK", date, 0, false, "text/plain", false).find("Access-Control"),
              std::string::npos);
}

// Only a client whose Accept-Encoding takes gzip gets a gzip-coded body: no header, an empty one,
// a weight of 0 or a malformed one is a plain body.
TEST(HttpProtocol, AcceptEncodingTakesGzipOnlyWhenItSaysSo) {
    // An entry naming gzip decides over the star in either order: "*, gzip;q=0" refuses and
    // "*;q=0, gzip" accepts. A weight may not exceed 1 or have more than three decimals, so 1.5
    // and 0.5000 both count as malformed.
    struct SCase {
        const char* headers; // the lines after the request line
        bool gzip;
    } cases[] = {
        {"", false},
        {"Host: x\r\n", false},
        {"Accept-Encoding: gzip\r\n", true},
        {"accept-encoding:GZIP\r\n", true},
        {"Accept-Encoding: deflate, gzip;q=1.0, br\r\n", true},
        {"Accept-Encoding: x-gzip\r\n", true},
        {"Accept-Encoding: gzip ; Q=0.001\r\n", true},
        {"Accept-Encoding: gzip;q=0.\r\n", false},
        {"Accept-Encoding: *\r\n", true},
        {"Accept-Encoding: br\r\nAccept-Encoding: gzip\r\n", true}, // a list over two lines
        {"Accept-Encoding:\r\n", false},
        {"Accept-Encoding: identity\r\n", false},
        {"Accept-Encoding: deflate, br\r\n", false},
        {"Accept-Encoding: gzip;q=0\r\n", false},
        {"Accept-Encoding: gzip;q=0.000\r\n", false},
        {"Accept-Encoding: *, gzip;q=0\r\n", false},
        {"Accept-Encoding: gzip, x-gzip;q=0\r\n", false}, // refused under one of its names
        {"Accept-Encoding: *;q=0\r\n", false},
        {"Accept-Encoding: *;q=0, gzip\r\n", true},
        {"Accept-Encoding: gzip;q=2\r\n", false},
        {"Accept-Encoding: gzip;q=1.5\r\n", false},
        {"Accept-Encoding: gzip;q=0.5000\r\n", false},
        {"Accept-Encoding: gzip;q=\r\n", false},
        {"Accept-Encoding: gzipx, xgzip, gzi\r\n", false},
        {"X-Accept-Encoding: gzip\r\n", false},
        {"Accept-Encoding : gzip\r\n", false},
        {"Referer: /?Accept-Encoding: gzip\r\n", false},
        {"\r\nAccept-Encoding: gzip\r\n", false}, // after the head
    };
    // The closing line end completes the head. In the row that starts with a line end the head is
    // already over, so its Accept-Encoding belongs to the body.
    for (const auto& c : cases)
        EXPECT_EQ(TakesGzip(std::string("GET /a.js HTTP/1.0\r\n") + c.headers + "\r\n"), c.gzip) << c.headers;
    EXPECT_FALSE(TakesGzip("GET /a.js HTTP/1.0"));
}

// A ".kml" file says what its body is: the live file is a ZIP archive (KMZ), a file of XML text
// stays KML; other types keep theirs whatever the body.
TEST(HttpProtocol, KmlTypeFollowsItsBody) {
    // Both keys need a row in the table, since the result is dereferenced without a null check.
    const SWebExtension& kml = *FindWebExtension("kml");
    const SWebExtension& zip = *FindWebExtension("zip");
    // The length is given because the literal ends in a zero byte, which a plain C string
    // conversion would drop.
    const std::string local("PK\x03\x04\x14\x00", 6);
    // The end record with which a ZIP archive without entries begins.
    const std::string empty("PK\x05\x06", 4);
    EXPECT_STREQ(ServedContentType(kml, local), "application/vnd.google-earth.kmz");
    EXPECT_STREQ(ServedContentType(kml, empty), "application/vnd.google-earth.kmz");
    EXPECT_STREQ(ServedContentType(kml, "<?xml version=\"1.0\"?><kml/>"), "application/vnd.google-earth.kml+xml");
    // The two letters alone are not enough to make it an archive.
    EXPECT_STREQ(ServedContentType(kml, "PK"), "application/vnd.google-earth.kml+xml");
    EXPECT_STREQ(ServedContentType(kml, ""), "application/vnd.google-earth.kml+xml");
    EXPECT_STREQ(ServedContentType(zip, local), "application/octet-stream");
}

TEST(HttpProtocol, UnsafePathsAndNamesAreRefusedOrCleaned) {
    struct SCase {
        std::string path;
        bool safe;
    } cases[] = {
        {"/a.txt", true},       {"/sub/a.txt", true},    {"/../x.txt", false},
        {"/a/../b.txt", false}, {"/..", false},          {"/a..b.txt", false},
        {"/a\\b.txt", false},   {"//a.txt", false},      {"/a//b.txt", false},
        {"/a/./b.txt", false},  {"/%2e%2e/x.txt", true}, {std::string("/a\0b.txt", 8), false},
        {"/a\x01.txt", false},  {"a.txt", false},        {"/", false},
        {"/a\x7f.txt", false},
    };
    // The path is judged as it stands, without percent decoding, so "/%2e%2e/x.txt" is an ordinary
    // name. Two dots in a row are refused even inside a name, as in "/a..b.txt".
    for (const auto& c : cases)
        EXPECT_EQ(IsSafeWebPath(c.path), c.safe) << c.path;
    // Replacement goes byte by byte: the "ü" takes two bytes in UTF-8 and leaves two underscores.
    // Dots stay within a longer name, but a name of just two dots is replaced whole.
    EXPECT_EQ(SafeFileName("28.12 AB/../ü"), "28.12_AB_..___");
    EXPECT_EQ(SafeFileName(".."), "__");
    // Class names lose their dots as well.
    EXPECT_EQ(SafeClassName("0_28.1A<x>"), "0_28_1A_x_");
}

} // namespace
