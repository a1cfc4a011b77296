#pragma once
// A scripted port for the counter and serial-device threads: opens may fail a given number of
// times, reads hand out queued answers, pauses only add up (the host's clock takes them while the
// host lives), and the port leaves the used set when the last answer was taken, so a thread ends
// after the script.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <deque>
#include <string>
#include <tuple>
#include <vector>

#include "core/foundation/Clock.h"
#include "meters/DeviceThreadHost.h"

class CFakeDeviceHost final : public IDeviceThreadHost {
public:
    std::deque<std::string> answers; // one per Read or WaitForLine; an empty queue gives 0
    int openFailures = 0;            // opens that fail before the first that works
    bool used = true;
    bool handle = false;
    bool closedMark = true;
    int pausedMs = 0;
    int opens = 0;
    int closes = 0;
    int lineBaud = 0;
    bool setLineFails = false;
    std::vector<std::string> writes;
    std::vector<std::tuple<int, int, int>> reports; // code, state, port
    CManualClock clock{std::time(nullptr), 1000000}; // the threads' time: pauses and card answers move it
    CProgramClockScope clockScope{clock};

    CFakeDeviceHost() {
        clock.Take(EWaiter::Port, [this](int ms) {
            pausedMs += ms;
            clock.AdvanceMs(static_cast<std::uint64_t>(ms));
        });
    }
    bool Open(int, int, int) override {
        ++opens;
        if (openFailures > 0) {
            --openFailures;
            closedMark = true;
            return false;
        }
        handle = true;
        closedMark = false;
        return true;
    }
    void Close(int) override {
        ++closes;
        handle = false;
        closedMark = true;
    }
    bool HasHandle(int) override { return handle; }
    bool IsMarkedClosed(int) override { return closedMark; }
    void ForgetHandle(int) override { handle = false; }
    bool IsPortUsed(int) override { return used; }
    void Report(int code, int state, int port) override { reports.emplace_back(code, state, port); }
    int Write(int, std::span<const std::uint8_t> bytes) override {
        writes.emplace_back(bytes.begin(), bytes.end());
        return static_cast<int>(bytes.size());
    }
    int Read(int, std::span<std::uint8_t> buffer) override {
        const std::string answer = Next();
        const std::size_t n = std::min(answer.size(), buffer.size());
        std::memcpy(buffer.data(), answer.data(), n);
        return static_cast<int>(n);
    }
    void BreakAndFlush(int) override {}
    bool SetLine(int, int baud, int, int, int) override {
        lineBaud = baud;
        return !setLineFails;
    }
    int OpenBaud(int) override { return 0; }
    int WaitForLine(int, std::span<char> text, int, int) override {
        std::memset(text.data(), 0, text.size());
        const std::string line = Next();
        const std::size_t n = std::min(line.size(), text.size() - 1);
        std::memcpy(text.data(), line.data(), n);
        return static_cast<int>(n);
    }
    int WaitForAnswer(int, std::span<char>, int, int) override { return 0; }
    int releases = 0;
    int WriteLine(int, const std::string& text) override {
        writes.push_back(text);
        return 1;
    }
    // An answer that is not there (empty queue) or empty fails the wait; "-" fails it too.
    int WaitForCardAnswer(int, std::string& answer, bool, int) override {
        answer = Next();
        clock.AdvanceMs(100);
        if (answer == "-")
            answer.clear();
        return answer.empty() ? 0 : static_cast<int>(answer.size());
    }
    void Release(int) override {
        ++releases;
        handle = false;
        closedMark = true;
    }

private:
    std::string Next() {
        if (answers.empty())
            return {};
        std::string next = answers.front();
        answers.pop_front();
        if (answers.empty())
            used = false;
        return next;
    }
};
