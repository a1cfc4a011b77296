#pragma once
// A scripted meter line for the reader tests: answer lines and data chunks come from queues, the
// line installs its own clock as the program's while it lives, which moves only with the readers'
// pauses and with reads, and every write is recorded.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "core/foundation/Clock.h"
#include "meters/MeterLine.h"

class CFakeMeterLine final : public IMeterLine {
public:
    struct SChunk {
        int delayMs; // line time before the chunk arrives
        std::string bytes;
    };
    std::deque<std::string> lines; // answers to ReadLine; an empty queue gives 0
    std::deque<SChunk> chunks;     // answers to Read
    std::deque<std::string> telegrams;
    std::deque<std::vector<std::uint8_t>> files;
    std::vector<std::string> writes;
    std::vector<int> bauds; // speeds the line was switched to
    int configuredBaud = 0;
    int received = -1;
    bool open = true;
    CManualClock clock{std::time(nullptr), 0}; // the line's time, from 0 ms
    CProgramClockScope clockScope{clock};

    CFakeMeterLine() {
        clock.Take(EWaiter::Port, [this](int ms) { Advance(ms); });
    }
    // Milliseconds of line time since the line was made.
    std::int64_t Now() const { return static_cast<std::int64_t>(clock.MonotonicMs()); }
    void Advance(std::int64_t ms) { clock.AdvanceMs(static_cast<std::uint64_t>(ms)); }

    bool ConfigureModeC(int baud) override {
        configuredBaud = baud;
        return true;
    }
    bool ConfigureSML() override { return true; }
    std::vector<bool> pushedBreaks; // ConfigurePushed calls: with a break or not
    int breaks = 0;                 // BreakAndFlush calls
    bool ConfigurePushed(int baud, bool withBreak) override {
        configuredBaud = baud;
        pushedBreaks.push_back(withBreak);
        return true;
    }
    void BreakAndFlush() override { ++breaks; }
    bool IsOpen() override { return open; }
    // How many bytes the next writes take, front first (a negative number: the write fails with
    // that code); when empty every write takes all. Only what was taken is recorded.
    std::deque<int> writeTakes;
    int Write(std::span<const std::uint8_t> bytes) override {
        int taken = static_cast<int>(bytes.size());
        if (!writeTakes.empty()) {
            taken = std::min(writeTakes.front(), taken);
            writeTakes.pop_front();
        }
        if (taken > 0)
            writes.emplace_back(bytes.begin(), bytes.begin() + taken);
        return taken;
    }
    int ReadLine(std::span<char> text, int) override {
        std::memset(text.data(), 0, text.size());
        if (lines.empty())
            return 0;
        const std::string line = lines.front();
        lines.pop_front();
        std::memcpy(text.data(), line.data(), std::min(line.size(), text.size() - 1));
        return static_cast<int>(line.size());
    }
    std::function<void()> onIdle; // called on every read that finds nothing
    // When set, a chunk's delay passes in reads that find nothing, 20 ms each, as on a line whose
    // reads end at their time-out; otherwise the read that brings the chunk waits for it.
    bool delaysInEmptyReads = false;
    int Read(std::span<std::uint8_t> buffer) override {
        if (delaysInEmptyReads && !chunks.empty() && chunks.front().delayMs > 0) {
            const int step = std::min(chunks.front().delayMs, 20);
            chunks.front().delayMs -= step;
            Advance(step);
            if (onIdle)
                onIdle();
            return 0;
        }
        if (chunks.empty() || buffer.empty()) {
            Advance(20);
            if (onIdle)
                onIdle();
            return 0;
        }
        SChunk& chunk = chunks.front();
        Advance(chunk.delayMs);
        chunk.delayMs = 0;
        const std::size_t n = std::min(buffer.size(), chunk.bytes.size());
        std::memcpy(buffer.data(), chunk.bytes.data(), n);
        chunk.bytes.erase(0, n);
        if (chunk.bytes.empty())
            chunks.pop_front();
        return static_cast<int>(n);
    }
    bool SwitchBaud(int baud) override {
        bauds.push_back(baud);
        return true;
    }
    int WaitForEDLResponse(std::span<char> text, int timeoutMs) override {
        std::memset(text.data(), 0, text.size());
        if (telegrams.empty())
            return 0;
        std::string t = telegrams.front();
        telegrams.pop_front();
        // A telegram without its closing '!' ran into the time-out.
        const auto bang = t.find('!');
        const bool complete = bang != std::string::npos;
        if (complete)
            t.resize(bang);
        std::memcpy(text.data(), t.data(), std::min(t.size(), text.size() - 1));
        Advance(complete ? 1000 : timeoutMs);
        return complete ? static_cast<int>(t.size()) : 0;
    }
    int WaitForSMLResponse(std::span<std::uint8_t> buffer, int) override {
        if (files.empty())
            return 0;
        const auto file = files.front();
        files.pop_front();
        std::memcpy(buffer.data(), file.data(), std::min(file.size(), buffer.size()));
        return static_cast<int>(file.size()) - 1;
    }
    void RaiseLines() override {}
    void SetReceived(int count) override { received = count; }
};
