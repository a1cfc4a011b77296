/*
 * Checks the small helpers for hashing, tick arithmetic, C strings, colours, window placement and
 * waiting. The string and number helpers run on tables of input and expected output. Placement
 * runs against a fake desktop that the WindowRects fixture registers and removes again, since the
 * code reaches it through a global pointer. Waiting is tested with a second thread and a bridge
 * that stops it at a known point, so the result does not hang on timing.
 */
#include "core/system/Utilities.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "core/foundation/GlobalState.h"
#include "core/foundation/UiBridge.h"

namespace {

TEST(Utilities, HashStringIsDjb2OverSignedCharacters) {
    struct {
        std::string_view text;
        dword hash;
    } cases[] = {
        {"", 5381u},
        {"a", 177670u},
        {"ab", 5863208u},
        {"hello", 261238937u},      // wraps past 32 bits
        {"\xE4", 5381u * 33 - 28},  // a byte above 127 counts as a negative character
        {"3A0000000A1B2C28_01", 0}, // compared with a reference loop below
    };
    for (const auto& c : cases) {
        dword expected = c.hash;
        // A zero in the table asks for the reference value instead of naming one. The loop works
        // in 64 bits, sign-extends each character and masks to 32 bits after each step, which
        // equals 32-bit wrapping. For "a" the rule gives 5381 * 33 + 97 = 177670.
        if (expected == 0) {
            std::uint64_t h = 5381;
            for (char ch : c.text)
                h = (h * 33 + static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<signed char>(ch)))) &
                    0xFFFFFFFFu;
            expected = static_cast<dword>(h);
        }
        EXPECT_EQ(HashString(c.text), expected) << c.text;
    }
}

TEST(Utilities, CountBits) {
    EXPECT_EQ(CountBits(0), 0);
    EXPECT_EQ(CountBits(0xFFFFFFFFu), 32);
    EXPECT_EQ(CountBits(0x80000001u), 2);
}

TEST(Utilities, TickDiff) {
    // When now is below start, the difference modulo 2^32 decides. Up to 0x7FFFFFFF it is taken as
    // a wrapped counter: from 0xFFFFFFF0 to 5 is 16 + 5 = 21. Anything larger means that start was
    // read later than now, and 40 against 100 gives 60 + 1 = 61.
    struct {
        dword now, start, diff;
    } cases[] = {
        {100, 40, 60},
        {40, 100, 61},        // a start reading after now: its distance plus one
        {5, 0xFFFFFFF0u, 21}, // the counter wrapped: the true elapsed time
        {0, 0xFFFFFFFFu, 1},
        {0x7FFFFFFEu, 0xFFFFFFFFu, 0x7FFFFFFFu}, // the longest wrap told apart
        {0x80000000u, 0, 0x80000000u},
        {7, 7, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TickDiff(c.now, c.start), c.diff) << c.now << " " << c.start;
}

TEST(Utilities, ReplaceCharAndStrSep) {
    char text[] = "a;b;;c";
    // The result points at the terminating zero, here text + 6, so a caller gets the end of the
    // string without measuring it.
    char* end = ReplaceChar(text, ';', ',');
    EXPECT_STREQ(text, "a,b,,c");
    EXPECT_EQ(end, text + 6);
    EXPECT_EQ(ReplaceChar(nullptr, 'a', 'b'), nullptr);

    char* cursor = text;
    std::vector<std::string> pieces;
    // StrSep cuts the text in place and sets the cursor to null after the last piece, which ends
    // the loop. Two separators in a row yield an empty piece, unlike StrTokR below, which skips
    // such runs.
    while (char* piece = StrSep(&cursor, ","))
        pieces.emplace_back(piece);
    EXPECT_EQ(pieces, (std::vector<std::string>{"a", "b", "", "c"}));
    EXPECT_EQ(cursor, nullptr);
    EXPECT_EQ(StrSep(nullptr, ","), nullptr);
}

TEST(Utilities, StrTokRSkipsDelimiterRuns) {
    char text[] = ",;first;second";
    char* cursor = nullptr;
    EXPECT_STREQ(StrTokR(text, ",;", &cursor), "first");
    EXPECT_STREQ(StrTokR(nullptr, ",;", &cursor), "second");
    EXPECT_EQ(StrTokR(nullptr, ",;", &cursor), nullptr);
    EXPECT_EQ(StrTokR(nullptr, ",;", &cursor), nullptr) << "stays at the end";

    char only[] = ";;;";
    EXPECT_EQ(StrTokR(only, ";", &cursor), nullptr);
}

TEST(Utilities, StripTrailingZeros) {
    struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"12,500", "12,5"}, {"12,000", "12"},  {"1200", "1200"},
        {"0,0", "0"},       {"-3,10", "-3,1"}, {"12:30,50", "12:30,50"}, // a time separator before the decimal one
        {"", ""},
    };
    for (const auto& c : cases) {
        std::string s = c.in;
        StripTrailingZeros(s, ',', ':');
        EXPECT_EQ(s, c.out) << c.in;
    }
    ResetGlobalState();
    // Without separator arguments the function takes the decimal separator from the global state.
    // The reset afterwards keeps the point from reaching other tests.
    std::strcpy(gTVS.szDecimalSep, ".");
    std::string s = "2.250";
    StripTrailingZeros(s);
    EXPECT_EQ(s, "2.25");
    ResetGlobalState();
}

TEST(Utilities, CachedSystemColours) {
    EXPECT_EQ(GetSysColorCached(1), 255u);
    EXPECT_EQ(GetSysColorCached(23), 255u);
    EXPECT_EQ(GetSysColorCached(5), 0xFFFFFFu);
    // Index 1 is refused and keeps its 255, as the last check confirms, while index 13 accepts a
    // new value.
    EXPECT_FALSE(SetSysColorCached(1, 0x123456));
    EXPECT_TRUE(SetSysColorCached(13, 0x123456));
    EXPECT_EQ(GetSysColorCached(13), 0x123456u);
    EXPECT_EQ(GetSysColorCached(1), 255u);
}

// A desktop with one monitor whose work area is 1000 x 1000 below a 40-pixel bar.
class FakeDesktop : public IDesktop {
public:
    SRect PrimaryWorkArea() override { return {0, 40, 1000, 1040}; }
    SRect WorkAreaNearest(const SRect&) override { return PrimaryWorkArea(); }
    bool GetWindowRect(WindowId w, SRect& rc) override {
        if (w != window)
            return false;
        rc = windowRect;
        return true;
    }
    bool BringToFront(WindowId) override { return false; }
    WindowId FindTopLevelWindow(const std::string& cls, const std::string& title) override {
        // Class and title must both match, so changing windowTitle is enough to make the window
        // disappear for the search.
        return cls == "QWidget" && title == windowTitle ? window : 0;
    }
    bool MoveWindowNoActivate(WindowId w, const SRect& rc) override {
        // The target is noted even when the window is unknown; moved tells whether the request was
        // for the existing one.
        moved = w == window;
        movedTo = rc;
        return moved;
    }
    WindowId window = 77;
    std::string windowTitle = "Google Earth Pro";
    SRect windowRect{100, 100, 500, 400};
    bool moved = false;
    SRect movedTo{};
};

class WindowRects : public ::testing::Test {
protected:
    void SetUp() override {
        ResetGlobalState();
        SetDesktop(&desktop);
    }
    void TearDown() override {
        // The desktop is a member of the fixture and is destroyed after this, so the global
        // pointer has to be cleared here.
        SetDesktop(nullptr);
        ResetGlobalState();
    }
    FakeDesktop desktop;
};

TEST_F(WindowRects, DefaultRectanglesBySlices) {
    // s = 1000 / 5 = 200.
    gTVS.nGpsDevices = 1;
    // The work area starts at y = 40, so one slice down is 240 and the right-hand column is 800 to
    // 1000. The second receiver is refused with 0 but still gets the first one's rectangle,
    // because only one is configured.
    struct {
        int kind, index, result;
        SRect rc;
    } cases[] = {
        {0xF0, 0, 1, {0, 240, 200, 440}},    {0xF0, 1, 0, {0, 240, 200, 440}}, // no second receiver
        {0xF1, 0, 1, {0, 440, 200, 640}},    {0xF2, 0, 1, {800, 240, 1000, 440}},
        {0xF4, 1, 1, {600, 40, 800, 240}},   {0xF5, 0, 1, {800, 440, 1000, 640}},
        {0xF7, 0, 1, {800, 640, 1000, 840}}, {0xF6, -3, 1, {800, 840, 1000, 1040}}, // a negative index moves nothing
    };
    for (const auto& c : cases) {
        SRect rc{};
        EXPECT_EQ(GetDefaultWindowRect(c.kind, c.index, rc), c.result) << c.kind;
        EXPECT_EQ(rc, c.rc) << c.kind;
    }
    SRect rc{};
    EXPECT_EQ(GetDefaultWindowRect(0x99, 0, rc), 0);
    EXPECT_EQ(rc, SRect{}) << "an unknown kind leaves the rectangle alone";
}

TEST_F(WindowRects, ChartStripIsRememberedForTheAreaAboveIt) {
    SRect rc{};
    EXPECT_EQ(GetDefaultWindowRect(-10, 1, rc), 0);
    // With s = 200 the bottom is 40 + 4 * 200 = 840 and the right edge 1000 - 200 = 800.
    EXPECT_EQ(rc, (SRect{0, 40, 800, 840})) << "before a chart strip: top + 4s, right less d";
    EXPECT_EQ(GetDefaultWindowRect(-8, 1, rc), 1);
    EXPECT_EQ(rc, (SRect{0, 840, 800, 1040}));
    EXPECT_EQ(GetDefaultSliceHeight(), 200);
    // Index 0 is passed here, yet the right edge stays at 800: it comes from the strip placed with
    // index 1 above.
    EXPECT_EQ(GetDefaultWindowRect(-80, 0, rc), 0);
    EXPECT_EQ(rc, (SRect{0, 40, 800, 840}));
}

TEST_F(WindowRects, GlobeViewerWindowIsFoundAndPlaced) {
    SRect rc{};
    SRect chart{};
    GetDefaultWindowRect(-8, 0, chart); // strip 0,840..1000,1040
    EXPECT_EQ(FindGoogleEarthWindow(false, rc), 1);
    EXPECT_EQ(rc, desktop.windowRect);
    EXPECT_FALSE(desktop.moved);

    EXPECT_EQ(FindGoogleEarthWindow(true, rc), 1);
    EXPECT_TRUE(desktop.moved);
    // The viewer fills the space above the strip: from the top of the work area at 40 down to the
    // strip's top at 840, over its full width.
    EXPECT_EQ(desktop.movedTo, (SRect{0, 40, 1000, 840}));

    desktop.moved = false;
    desktop.windowRect = {5000, 5000, 5400, 5300}; // off every work area
    EXPECT_EQ(FindGoogleEarthWindow(true, rc), 1);
    EXPECT_FALSE(desktop.moved);
    EXPECT_EQ(rc, desktop.windowRect);

    desktop.windowTitle = "Some other window";
    EXPECT_EQ(FindGoogleEarthWindow(true, rc), 0);
}

TEST(Utilities, WithoutADesktopNoGlobeViewerIsFound) {
    SRect rc{1, 2, 3, 4};
    EXPECT_EQ(FindGoogleEarthWindow(true, rc), 0);
    EXPECT_EQ(rc, (SRect{1, 2, 3, 4}));
    EXPECT_EQ(WakeUpScreen(), 1);
}

// A bridge that counts how often it served events on the "UI thread".
// A bridge that holds the first waiter inside ServeEvents until the test lets it go, and records
// which threads it served, so the one-wait-at-a-time rule is checked without timing.
class HoldingBridge : public IUiBridge {
public:
    void Post(std::function<void()> fn) override { fn(); }
    bool ServeEvents(int) override {
        std::unique_lock lock(m_mutex);
        m_servedThreads.push_back(std::this_thread::get_id());
        m_entered = true;
        m_changed.notify_all();
        // Waiting gives the mutex up, so the test thread can still call ServedThreads and Release.
        // m_released is never cleared, so later calls return at once.
        m_changed.wait(lock, [&] { return m_released; });
        return true;
    }
    void WaitUntilEntered() {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_entered; });
    }
    void Release() {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }
    std::vector<std::thread::id> ServedThreads() {
        std::lock_guard lock(m_mutex);
        return m_servedThreads;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_entered = false;
    bool m_released = false;
    std::vector<std::thread::id> m_servedThreads;
};

TEST(Utilities, SleepWithMessagesServesEventsAndAllowsOneWaitAtATime) {
    HoldingBridge bridge;
    SetUiBridge(&bridge);
    std::thread first([] { SleepWithMessages(60); });
    bridge.WaitUntilEntered(); // the first wait is serving events now
    // The guard has to turn this call away before it serves events: ServeEvents would hold this
    // thread too, and only the Release below lets go.
    const int inner = SleepWithMessages(1000);
    const auto servedWhileFirstWaited = bridge.ServedThreads();
    bridge.Release();
    first.join();
    // The bridge is removed only after the join, because the first thread may call it until its 60
    // ms are over.
    SetUiBridge(nullptr);
    EXPECT_EQ(inner, 0);
    for (const auto& id : servedWhileFirstWaited)
        EXPECT_NE(id, std::this_thread::get_id()) << "a second wait returns without serving events";
    EXPECT_FALSE(servedWhileFirstWaited.empty());
    // The bridge is gone by now, so this wait also shows that none is needed.
    EXPECT_EQ(SleepWithMessages(5), 0) << "the guard is released afterwards";
}

} // namespace
