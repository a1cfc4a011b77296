// Every decoder over damaged copies of every fixture: single bits flipped, the file cut at every
// length, the escape sequences doubled. Each copy sits in a heap buffer of exactly its size, so
// a read past its end is caught by the address checker. A refused text leaves the meter record
// byte for byte as it was.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "EDLTestSupport.h"
#include "meters/BillingPeriods.h"
#include "meters/DataSetDecoder.h"
#include "meters/ModeCDecoder.h"
#include "meters/ProtocolImport.h"
#include "meters/SMLCrc.h"
#include "meters/SMLDecoder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct SFixture {
    std::string name;
    Bytes bytes;
    bool sml;
};

Bytes HexBytes(const std::string& text) {
    std::istringstream lines(text);
    Bytes bytes;
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("#"))
            continue;
        std::istringstream words(line);
        for (std::string word; words >> word;)
            bytes.push_back(static_cast<std::uint8_t>(std::stoul(word, nullptr, 16)));
    }
    return bytes;
}

std::vector<SFixture> AllFixtures() {
    std::vector<SFixture> fixtures;
    for (const char* folder : {"iec62056", "sml-decode"}) {
        const std::filesystem::path dir = std::filesystem::path(TLN_SOURCE_DIR) / "tests/fixtures" / folder;
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        for (const auto& path : files) {
            const std::string text = ReadMeterFixture(std::string(folder) + "/" + path.filename().string());
            const bool sml = path.extension() == ".hex";
            fixtures.push_back({path.filename().string(), sml ? HexBytes(text) : Bytes(text.begin(), text.end()), sml});
        }
    }
    return fixtures;
}

// Replaces every run of four escape bytes (1B 1B 1B 1B in SML, "(" in text) by two of them.
Bytes DoubleEscapes(const Bytes& in, bool sml) {
    Bytes out;
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (sml && i + 4 <= in.size() &&
            std::all_of(in.begin() + static_cast<std::ptrdiff_t>(i), in.begin() + static_cast<std::ptrdiff_t>(i + 4),
                        [](std::uint8_t b) { return b == 0x1B; })) {
            out.insert(out.end(), 8, 0x1B);
            i += 3;
            continue;
        }
        out.push_back(in[i]);
        if (!sml && (in[i] == '(' || in[i] == ':'))
            out.push_back(in[i]);
    }
    return out;
}

// The damaged copies of one fixture, from a fixed seed so a failure can be repeated.
std::vector<Bytes> Mutations(const SFixture& fixture, std::mt19937& random) {
    std::vector<Bytes> copies;
    const Bytes& in = fixture.bytes;
    for (std::size_t i = 0; i < in.size(); ++i) {
        Bytes flipped = in;
        flipped[i] ^= static_cast<std::uint8_t>(1u << (random() % 8));
        copies.push_back(std::move(flipped));
    }
    for (std::size_t length = 0; length < in.size(); ++length)
        copies.emplace_back(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(length));
    copies.push_back(DoubleEscapes(in, fixture.sml));
    return copies;
}

// A copy in a heap block of exactly its size.
struct SExactBuffer {
    std::unique_ptr<std::uint8_t[]> data;
    std::size_t size;
    explicit SExactBuffer(const Bytes& bytes) : data(new std::uint8_t[bytes.size()]), size(bytes.size()) {
        std::copy(bytes.begin(), bytes.end(), data.get());
    }
    std::string_view Text() const { return {reinterpret_cast<const char*>(data.get()), size}; }
    std::span<const std::uint8_t> Span() const { return {data.get(), size}; }
};

// A meter record that has delivered values, so the gates of the decoders are armed.
void PrepareMeter(SEDLMeter& meter) {
    std::memset(static_cast<void*>(&meter), 0, sizeof meter);
    meter.nMaxValues = 4;
    meter.nUFactor = 1;
    meter.nIFactor = 1;
    meter.adwFoundMask[0] = 0x0007;
    meter.adSlotValue[0] = 12.5;
    SetEDLIdent(meter, "ABC5");
    SetEDLMeterId(meter, "1234");
}

// Decodes into the record; a refused decoding must leave it as it was.
template <typename Decode> void DecodeIntoMeter(SEDLMeter& meter, Decode decode) {
    std::vector<unsigned char> before(sizeof meter);
    std::memcpy(before.data(), static_cast<const void*>(&meter), sizeof meter);
    const SEDLDecoded decoded = decode(TakeEDLSnapshot(meter));
    CommitEDLDecoded(meter, decoded);
    if (decoded.refused) {
        ASSERT_EQ(std::memcmp(before.data(), static_cast<const void*>(&meter), sizeof meter), 0);
    }
}

} // namespace

TEST(DecoderMutations, NoCrashNoOverreadRefusedChangesNothing) {
    const std::vector<SFixture> fixtures = AllFixtures();
    ASSERT_GE(fixtures.size(), 8u);
    std::mt19937 random(20240201);
    static SEDLMeter meter;
    const CFakeEDLSettings settings({{"DelayInSek", "5"}, {"RequestStr", "/?!"}});
    std::vector<std::vector<std::uint16_t>> days(EDL_SLOTS, std::vector<std::uint16_t>(EDL_DAY_SAMPLES));

    for (const SFixture& fixture : fixtures) {
        SCOPED_TRACE(fixture.name);
        for (const Bytes& copy : Mutations(fixture, random)) {
            const SExactBuffer buffer(copy);
            const std::string_view text = buffer.Text();

            PrepareMeter(meter);
            DecodeIntoMeter(meter, [&](const SEDLSnapshot& s) { return DecodeEDLDataSets(s, 1, text); });
            DecodeIntoMeter(meter, [&](const SEDLSnapshot& s) { return DecodeEDLDataSets(s, 0, text); });
            PrepareMeter(meter);
            DecodeIntoMeter(meter, [&](const SEDLSnapshot& s) { return DecodeEDLModeC(s, 1, text, settings); });
            DecodeIntoMeter(meter, [&](const SEDLSnapshot& s) { return DecodeEDLModeC(s, 0, text, settings); });
            PrepareMeter(meter);
            DecodeIntoMeter(meter, [&](const SEDLSnapshot& s) { return DecodeSMLFile(s, buffer.Span()); });
            if (HasFatalFailure())
                return;

            ReadEDLBillingPeriods(SEDLBilling{}, text, text, "1234", settings);
            SEDLHistory history{};
            for (int slot = 0; slot < EDL_SLOTS; ++slot)
                history.apSlotDay[slot] = days[static_cast<std::size_t>(slot)];
            int span = 86000;
            ImportEDLProtocolText(0, text, history, &span);
        }
    }
}

// A single flipped bit anywhere in an SML file fails its CRC check, so the reader never hands
// such a file to the decoder.
TEST(DecoderMutations, FlippedSMLFilesFailTheCrc) {
    for (const SFixture& fixture : AllFixtures()) {
        if (!fixture.sml)
            continue;
        SCOPED_TRACE(fixture.name);
        ASSERT_TRUE(CheckSMLFileCrc(fixture.bytes, true).matches);
        for (std::size_t bit = 0; bit < fixture.bytes.size() * 8; ++bit) {
            Bytes flipped = fixture.bytes;
            flipped[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
            ASSERT_FALSE(CheckSMLFileCrc(flipped, true).matches) << "bit " << bit;
        }
    }
}
