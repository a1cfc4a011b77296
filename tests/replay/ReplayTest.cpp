// Replays the captured device answers of every wire format that has a framer. The folder
// tests/fixtures/<protocol>/ holds pairs of NAME.in (raw bytes) or NAME.hex (the bytes as hex
// text) and NAME.expected (what the framer must make of them; README.md in this folder). Each
// input is fed byte by byte into a fresh framer of its protocol; after a frame or an error the
// next byte goes to a fresh framer, as the next wait on the port would read it. A protocol joins
// with a row in Registry(), a capture by dropping its files into the protocol's folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "meters/MeterFramers.h"
#include "phone/GsmResponse.h"
#include "ports/PortFramers.h"

namespace fs = std::filesystem;

namespace {

// Every framer by protocol name. A library with framers of its own adds its table here.
const std::map<std::string, FramerFactory, std::less<>>& Registry() {
    static const auto registry = [] {
        std::map<std::string, FramerFactory, std::less<>> map;
        for (std::span<const SFramerEntry> table : {PortFramers(), GsmFramers(), MeterFramers()})
            for (const SFramerEntry& entry : table)
                map.emplace(entry.protocol, entry.make);
        return map;
    }();
    return registry;
}

fs::path FixtureRoot() {
    return fs::path(TLN_SOURCE_DIR) / "tests" / "fixtures";
}

struct SCapture {
    std::string protocol;
    std::string name;
    fs::path input; // .in or .hex
    fs::path expected;
};

// The captures of every fixture folder that has a framer, in a stable order. A file of a pair
// whose partner is missing still becomes a capture, so the test reports it.
std::vector<SCapture> FindCaptures() {
    std::vector<SCapture> captures;
    std::error_code ec;
    for (const fs::directory_entry& folder : fs::directory_iterator(FixtureRoot(), ec)) {
        const std::string protocol = folder.path().filename().string();
        if (!folder.is_directory() || !Registry().contains(protocol))
            continue;
        std::map<std::string, SCapture> byName;
        for (const fs::directory_entry& file : fs::directory_iterator(folder.path())) {
            const std::string ext = file.path().extension().string();
            if (ext != ".in" && ext != ".hex" && ext != ".expected")
                continue;
            SCapture& c = byName[file.path().stem().string()];
            c.protocol = protocol;
            c.name = file.path().stem().string();
            (ext == ".expected" ? c.expected : c.input) = file.path();
        }
        for (auto& [name, capture] : byName)
            captures.push_back(capture);
    }
    std::sort(captures.begin(), captures.end(), [](const SCapture& a, const SCapture& b) {
        return std::tie(a.protocol, a.name) < std::tie(b.protocol, b.name);
    });
    return captures;
}

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Hex text to bytes: pairs of hex digits, white space between them as one likes, "#" starts a
// comment up to the end of the line. nullopt on anything else.
std::optional<std::string> ParseHex(std::string_view text) {
    std::string bytes;
    int high = -1;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '#') {
            const std::size_t eol = text.find('\n', i);
            i = eol == std::string_view::npos ? text.size() : eol;
            continue;
        }
        if (std::isspace(static_cast<unsigned char>(c)))
            continue;
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
        const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
        if (high < 0) {
            high = digit;
        } else {
            bytes += static_cast<char>(high * 16 + digit);
            high = -1;
        }
    }
    if (high >= 0)
        return std::nullopt;
    return bytes;
}

// A quoted text with the escapes \r \n \t \\ \" and \xHH; nullopt when it is not one.
std::optional<std::string> ParseQuoted(std::string_view text) {
    if (text.size() < 2 || text.front() != '"' || text.back() != '"')
        return std::nullopt;
    text = text.substr(1, text.size() - 2);
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            bytes += text[i];
            continue;
        }
        if (++i >= text.size())
            return std::nullopt;
        switch (text[i]) {
        case 'r':
            bytes += '\r';
            break;
        case 'n':
            bytes += '\n';
            break;
        case 't':
            bytes += '\t';
            break;
        case '\\':
        case '"':
            bytes += text[i];
            break;
        case 'x': {
            const auto hex = i + 2 < text.size() ? ParseHex(text.substr(i + 1, 2)) : std::nullopt;
            if (!hex)
                return std::nullopt;
            bytes += *hex;
            i += 2;
            break;
        }
        default:
            return std::nullopt;
        }
    }
    return bytes;
}

std::optional<std::string> ParseBytes(std::string_view text) {
    return !text.empty() && text.front() == '"' ? ParseQuoted(text) : ParseHex(text);
}

// What happened while the bytes were fed, in order; the last event says how the input ended.
struct SEvent {
    enum EKind { Frame, Error, EndNeedMore, EndIdle } kind;
    std::string bytes; // the frame, or what the unfinished frame kept at the end
    EFrameError why = EFrameError::None;
};

constexpr std::pair<EFrameError, std::string_view> kErrorNames[] = {
    {EFrameError::TooLong, "too-long"},
    {EFrameError::BadEnd, "bad-end"},
    {EFrameError::BadStart, "bad-start"},
    {EFrameError::BadCheck, "bad-check"},
};

std::string ErrorName(EFrameError why) {
    for (auto [code, name] : kErrorNames)
        if (code == why)
            return std::string(name);
    return "none";
}

// The bytes as a quoted text when they are text, else as hex.
std::string FormatBytes(std::string_view bytes) {
    const bool text = std::all_of(bytes.begin(), bytes.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return (c >= 0x20 && c < 0x7F) || c == '\r' || c == '\n' || c == '\t' || c == 0x02 || c == 0x03;
    });
    std::string out;
    char hex[8];
    if (!text) {
        for (unsigned char c : bytes) {
            std::snprintf(hex, sizeof hex, out.empty() ? "%02X" : " %02X", c);
            out += hex;
        }
        return out;
    }
    out = "\"";
    for (unsigned char c : bytes) {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\\' || c == '"')
            out += {'\\', static_cast<char>(c)};
        else if (c < 0x20 || c >= 0x7F) {
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else
            out += static_cast<char>(c);
    }
    return out + "\"";
}

std::string Format(const std::vector<SEvent>& events) {
    std::string out;
    for (const SEvent& e : events) {
        switch (e.kind) {
        case SEvent::Frame:
            out += "frame " + FormatBytes(e.bytes);
            break;
        case SEvent::Error:
            out += "error " + ErrorName(e.why);
            break;
        case SEvent::EndNeedMore:
            out += "end need-more " + (e.bytes.empty() ? std::string("\"\"") : FormatBytes(e.bytes));
            break;
        case SEvent::EndIdle:
            out += "end idle";
            break;
        }
        out += '\n';
    }
    return out;
}

// Reads an expected file: one event per line ("frame <bytes>", "error <why>",
// "end need-more <bytes>", "end idle"); lines that begin with white space continue the hex bytes
// of the line before; "#" lines and empty lines are comments.
std::vector<SEvent> ParseExpected(const std::string& text, std::string& problem) {
    std::vector<SEvent> events;
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line.front() == '#')
            continue;
        if (std::isspace(static_cast<unsigned char>(line.front())) && !lines.empty())
            lines.back() += line;
        else
            lines.push_back(line);
    }
    for (const std::string& line : lines) {
        const auto bytesAfter = [&](std::string_view keyword) -> std::optional<std::string> {
            if (!line.starts_with(keyword))
                return std::nullopt;
            std::string_view rest = std::string_view(line).substr(keyword.size());
            while (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.front())))
                rest.remove_prefix(1);
            while (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.back())))
                rest.remove_suffix(1);
            return ParseBytes(rest);
        };
        if (auto frame = bytesAfter("frame ")) {
            events.push_back({SEvent::Frame, *frame});
        } else if (auto kept = bytesAfter("end need-more ")) {
            events.push_back({SEvent::EndNeedMore, *kept});
        } else if (line == "end idle") {
            events.push_back({SEvent::EndIdle});
        } else if (line.starts_with("error ")) {
            const std::string name = line.substr(6);
            const auto known = std::find_if(std::begin(kErrorNames), std::end(kErrorNames),
                                            [&](const auto& row) { return row.second == name; });
            if (known == std::end(kErrorNames)) {
                problem = "unknown error: " + line;
                return {};
            }
            events.push_back({SEvent::Error, {}, known->first});
        } else {
            problem = "cannot read: " + line;
            return {};
        }
    }
    return events;
}

// Feeds the input byte by byte; a fresh framer takes over after each frame or error. The bytes
// that trail a frame are dropped, as the wait reads and drops them.
std::vector<SEvent> Replay(FramerFactory make, std::string_view input) {
    std::vector<SEvent> events;
    std::unique_ptr<IFramer> framer = make();
    bool fed = false;
    int trailing = 0;
    for (char ch : input) {
        if (trailing > 0) {
            --trailing;
            continue;
        }
        fed = true;
        const EFrameStatus status = framer->Feed(static_cast<std::uint8_t>(ch));
        if (status == EFrameStatus::NeedMore)
            continue;
        if (status == EFrameStatus::Complete) {
            events.push_back({SEvent::Frame, std::string(framer->Kept())});
            trailing = framer->TrailingBytes();
        } else {
            events.push_back({SEvent::Error, {}, framer->Why()});
        }
        framer = make();
        fed = false;
    }
    events.push_back(fed ? SEvent{SEvent::EndNeedMore, std::string(framer->Kept())} : SEvent{SEvent::EndIdle});
    return events;
}

void ReplayCapture(const SCapture& c) {
    ASSERT_FALSE(c.input.empty()) << c.expected << " has no input (.in or .hex)";
    ASSERT_FALSE(c.expected.empty()) << c.input << " has no .expected";
    std::string input = ReadAll(c.input);
    if (c.input.extension() == ".hex") {
        const auto bytes = ParseHex(input);
        ASSERT_TRUE(bytes) << c.input << " is not hex text";
        input = *bytes;
    }
    std::string problem;
    const std::vector<SEvent> expected = ParseExpected(ReadAll(c.expected), problem);
    ASSERT_TRUE(problem.empty()) << c.expected << ": " << problem;
    ASSERT_FALSE(expected.empty()) << c.expected << " is empty";
    EXPECT_EQ(Format(Replay(Registry().find(c.protocol)->second, input)), Format(expected));
}

// One test for every capture, so a capture dropped into its folder runs without a rebuild.
TEST(Replay, EveryCaptureGivesTheExpectedFrames) {
    const std::vector<SCapture> captures = FindCaptures();
    ASSERT_FALSE(captures.empty()) << "no captures of a known protocol below " << FixtureRoot();
    for (const SCapture& c : captures) {
        SCOPED_TRACE(c.protocol + "/" + c.name);
        ReplayCapture(c);
    }
}

} // namespace
