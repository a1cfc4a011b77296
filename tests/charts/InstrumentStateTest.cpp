// The analog instrument without a window: range multiplier and label, the face choice, timer,
// damping, stored place, shared colours, the menu builders, the tooltip and the face arithmetic.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "charts/InstrumentFaceRules.h"
#include "charts/InstrumentMenus.h"
#include "charts/InstrumentState.h"
#include "core/foundation/GlobalState.h"
#include "core/settings/Registry.h"
#include "core/settings/SettingsStore.h"
#include "core/state/GpsReceiver.h"

namespace {

// Infinite and undefined inputs for the range, limit and needle tests. Unchecked, they would
// spread through the arithmetic into multipliers and pixel positions.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The instrument state reads and writes shared colours in gTVS and in the settings. Each test
// therefore starts with fresh globals and its own memory store, so that a colour set by one test
// does not decide the result of another.
class InstrumentStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetGlobalState();
        SetSettingsStore(CreateMemorySettingsStore());
    }
    // Clears the globals again for test suites in the same process that do not use this fixture.
    void TearDown() override { ResetGlobalState(); }
};

// The multiplier is the factor printed beside the scale, and the label is empty when it is 1. The
// order of the ends does not matter: 5000..0 gives 100 like 0..5000. The larger absolute end alone
// does not decide either, as -3..2 gives 0.01 but 0..3 gives 0.1. From 1e4 on, the rows expect the
// label in power form.
TEST_F(InstrumentStateTest, RangeGivesMultiplierAndLabel) {
    struct Case {
        double start, end, multiplier;
        const char* label;
    };
    const Case cases[] = {
        {0, 5000, 100, "x 100"},
        {0, 2000, 10, "x 10"},
        {0, 10, 1, ""},
        {0, 3, 0.1, "x 0.1"},
        {0, 1, 0.01, "x 0.01"},
        {-3, 2, 0.01, "x 0.01"},
        {5000, 0, 100, "x 100"},
        {0, 0, 1, ""},
        {0, 2e6, 1e4, "x 10^4"},
        {0, 2e8, 1e6, "x 10^6"},
        {-5000, -3000, 100, "x 100"},
        // a stored "1e999" reads as infinity: the range keeps multiplier 1 instead of looping
        {0, kInf, 1, ""},
        {-kInf, 0, 1, ""},
        {0, kNaN, 1, ""},
        {kNaN, kNaN, 1, ""},
    };
    for (const Case& c : cases) {
        CInstrumentState s;
        s.SetRange(c.start, c.end);
        // The unit is set after the range to show that the two are kept apart: the label never
        // ends up in the unit text.
        s.SetUnit("W");
        EXPECT_DOUBLE_EQ(s.m_dMultiplier, c.multiplier) << c.start << ".." << c.end;
        EXPECT_EQ(s.m_strMultiplier, c.label) << c.start << ".." << c.end;
        EXPECT_EQ(s.m_strUnit, "W");
    }
}

// Options 0, 2, 4, 5 and 6 start switched on and 8 starts off. Numbers without an option, such as
// 3, 9 and -1, are ignored when set and read as off, so a caller may pass them without a check of
// its own.
TEST_F(InstrumentStateTest, OnlyKnownOptionsChange) {
    CInstrumentState s;
    for (int option : {0, 2, 4, 5, 6})
        EXPECT_TRUE(s.Option(option)) << option;
    EXPECT_FALSE(s.Option(8));
    s.SetOption(3, true);
    s.SetOption(9, true);
    s.SetOption(-1, true);
    EXPECT_FALSE(s.Option(3));
    EXPECT_FALSE(s.Option(9));
    s.SetOption(8, true);
    s.SetOption(0, false);
    EXPECT_TRUE(s.Option(8));
    EXPECT_FALSE(s.Option(0));
}

// The two axes have different limits: x stays within -45..45, y within -45..180. So 500 ends at
// 180 for y, while 60 ends at 45 for x.
TEST_F(InstrumentStateTest, RotationIsClamped) {
    CInstrumentState s;
    s.m_fRotZ = 7;
    s.SetRotation(-90, 500);
    EXPECT_EQ(s.m_fRotX, -45);
    EXPECT_EQ(s.m_fRotY, 180);
    s.SetRotation(60, -60);
    EXPECT_EQ(s.m_fRotX, 45);
    EXPECT_EQ(s.m_fRotY, -45);
    EXPECT_EQ(s.m_fRotZ, 7) << "z is not touched";
}

// Without option 5 only Ctrl leads to the OpenGL candidate, whatever the pixel format is. With
// option 5, Shift leads to it, with or without Ctrl, and Ctrl alone to the painted face. With
// neither key the pixel format decides: 1 gives the candidate, 0 the painted face.
TEST_F(InstrumentStateTest, FaceChoiceTable) {
    struct Case {
        bool option5, ctrl, shift;
        int pixelFormat;
        EInstrumentFace face;
    };
    using enum EInstrumentFace;
    const Case cases[] = {
        {false, true, false, 0, OpenGLCandidate}, {false, true, true, -1, OpenGLCandidate},
        {true, true, true, 0, OpenGLCandidate},   {true, true, false, 1, Painted},
        {true, false, false, 1, OpenGLCandidate}, {true, false, true, -1, OpenGLCandidate},
        {true, false, false, 0, Painted},         {false, false, false, 1, Painted},
        {false, false, true, 1, Painted},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChooseInstrumentFace(c.option5, c.ctrl, c.shift, c.pixelFormat), c.face)
            << c.option5 << c.ctrl << c.shift << " P=" << c.pixelFormat;
}

// Kinds 242 and 244 run at a tenth of a second, while kind 10 with the same flag waits 950 ms.
TEST_F(InstrumentStateTest, TimerInterval) {
    EXPECT_EQ(InstrumentTimerMs(242, false), 100);
    EXPECT_EQ(InstrumentTimerMs(244, false), 100);
    EXPECT_EQ(InstrumentTimerMs(176, true), 400);
    EXPECT_EQ(InstrumentTimerMs(10, false), 950);
}

// A damped needle has two values: m_dValue is where the needle stands and moves by timer steps,
// and the target is what was fed last. Texts read the target, so they run ahead of the needle.
TEST_F(InstrumentStateTest, DampedOpenGLNeedleFollowsTarget) {
    CInstrumentState s;
    s.m_bOpenGL = true;
    s.SetKind(INSTRUMENT_KIND_PC_LOAD);
    // Without damping the needle would jump to 20 at once and the comparisons below would mean
    // nothing, so the test stops here.
    ASSERT_TRUE(s.m_bDamped);
    s.SetRange(0, 100);
    s.FeedValue(10);
    s.FeedValue(20);
    EXPECT_EQ(s.ValueText(), "20") << "the texts show the target at once";
    double last = s.m_dValue;
    EXPECT_LT(last, 20);
    // Each step must bring the needle nearer without reaching or passing 20. Even after 25 steps
    // it is still on its way, so TimerStep keeps reporting a change.
    for (int i = 0; i < 25; ++i) {
        EXPECT_TRUE(s.TimerStep()) << "step " << i;
        EXPECT_GT(s.m_dValue, last) << "step " << i;
        EXPECT_LT(s.m_dValue, 20) << "step " << i;
        last = s.m_dValue;
    }
    EXPECT_EQ(s.TextValue(), 20);

    // the same value fed twice leaves the needle where it is; SetRange jumps to the target
    s.SetRange(0, 100);
    EXPECT_EQ(s.m_dValue, 20);
    // False means that nothing changed and no redraw is due, both for feeding the old value and
    // for the timer step after it.
    EXPECT_FALSE(s.FeedValue(20));
    EXPECT_FALSE(s.TimerStep());
    EXPECT_EQ(s.m_dValue, 20);
}

// The counterpart of the damped test: the kind is the same but m_bOpenGL stays false. The fed
// value is then shown at once and the timer has nothing left to move.
TEST_F(InstrumentStateTest, PaintedFaceShowsFedValue) {
    CInstrumentState s;
    s.SetKind(INSTRUMENT_KIND_PC_LOAD);
    s.SetRange(0, 100);
    EXPECT_TRUE(s.FeedValue(42));
    EXPECT_EQ(s.m_dValue, 42);
    EXPECT_FALSE(s.TimerStep()) << "the timer of a painted face is idle";
    EXPECT_EQ(s.m_dValue, 42);
}

// For this kind the timer step takes the value from the receiver entry with the number m_nGroup. A
// group without an entry must not be used as an index; the step then reports no change and leaves
// the value alone.
TEST_F(InstrumentStateTest, ReceiverGroupOutsideTableHasNoReceiver) {
    gTVS.aGpsInfo[1].dSpeed = 10;
    gTVS.aGpsInfo[1].dSpeedFactor = 1.852;
    for (int group : {-1, 5, 1000}) {
        CInstrumentState s;
        s.m_bOpenGL = true;
        s.SetKind(INSTRUMENT_KIND_GPS_SPEED);
        s.m_nGroup = group;
        s.m_dValue = 3;
        EXPECT_FALSE(s.TimerStep()) << group;
        EXPECT_EQ(s.m_dValue, 3) << "the fed value stays";
    }
    CInstrumentState s;
    s.m_bOpenGL = true;
    s.SetKind(INSTRUMENT_KIND_GPS_SPEED);
    // Group 1 selects the entry filled above, and the value is speed times factor: 10 * 1.852 =
    // 18.52.
    s.m_nGroup = 1;
    EXPECT_TRUE(s.TimerStep());
    EXPECT_DOUBLE_EQ(s.m_dValue, 18.52);
}

// The stored rectangle gets at least 64 pixels each way and is then moved, not cut, into the
// monitor. The window 1800..2000 is 200 wide, so with its right edge at 1920 its left edge goes to
// 1720.
TEST_F(InstrumentStateTest, StoredPlaceIsClampedIntoMonitor) {
    const SRect monitor{0, 0, 1920, 1080};
    struct Case {
        SRect window, stored;
    };
    const Case cases[] = {
        {{100, 100, 140, 140}, {100, 100, 164, 164}},        // 40 x 40 stores 64 x 64
        {{1800, 1000, 2000, 1200}, {1720, 880, 1920, 1080}}, // partly off: pulled inside
        {{-50, -20, 150, 180}, {0, 0, 200, 200}},
        {{10, 20, 310, 220}, {10, 20, 310, 220}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StoredInstrumentRect(c.window, monitor), c.stored) << c.window.left << "," << c.window.top;
    // The text holds left, top, width and height instead of the four edges: 310 - 10 = 300 and 220
    // - 20 = 200. Angles lose their fraction towards zero, so 12.9 becomes 12 and -3.5 becomes -3.
    EXPECT_EQ(InstrumentPositionText({10, 20, 310, 220}, 12.9f, -3.5f, 0), "10 20 300 200 12 -3 0 0");
    EXPECT_EQ(InstrumentPositionName(-1, 3), "TLN_IS3");
    EXPECT_EQ(InstrumentPositionName(0, 3), "IP3");
}

// The table has slots 0 to 31, but a reset writes only 0 to 30 to the settings. Slot 31 gets its
// colour in memory alone.
TEST_F(InstrumentStateTest, ResetStoresThirtyOneColours) {
    const dword face = 0xD8E9EC, text = 0x000000;
    ResetSharedColours(face, text);
    EXPECT_EQ(SharedColour(0), face);
    EXPECT_EQ(SharedColour(7), 0xFFC0C0u);
    EXPECT_EQ(SharedColour(25), face);
    EXPECT_EQ(SharedColour(31), 0xBFBFBFu);
    for (int slot = 0; slot <= 30; ++slot) {
        // Room for two digits and the closing zero; the value names are the slot numbers padded to
        // two digits, such as "07".
        char name[4];
        std::snprintf(name, sizeof name, "%02d", slot);
        EXPECT_EQ(GetRegHexValue(REG_3D_METER, name, nullptr), SharedColour(slot)) << name;
    }
    // A value that is not in the settings reads as 0xFFFFFFFF, which no 24-bit colour can equal.
    EXPECT_EQ(GetRegHexValue(REG_3D_METER, "31", nullptr), 0xFFFFFFFFu) << "slot 31 is never stored";
    // a picked part 31 has its own slot; nothing beyond the table is written
    EXPECT_EQ(StoreSharedColour(31, 0x123456), 1);
    EXPECT_EQ(SharedColour(31), 0x123456u);
    // The return value tells whether the slot exists: 1 for a stored colour, 0 for a number on
    // either side of the table.
    EXPECT_EQ(StoreSharedColour(32, 0x123456), 0);
    EXPECT_EQ(StoreSharedColour(-1, 0x123456), 0);
}

// The limit lies between two neighbouring greys: on 0x808080 the text is light, on 0x818181 it is
// black.
TEST_F(InstrumentStateTest, ContrastAndLastColour) {
    EXPECT_EQ(ContrastTextColour(0x808080), 0xC0C0C0u);
    EXPECT_EQ(ContrastTextColour(0x818181), 0x000000u);
    EXPECT_EQ(ContrastTextColour(0xFFFFFF), 0x000000u);
    EXPECT_EQ(LastInstrumentColour(), 0x0000FFu);
    // Black is the number 0, so the code must not take 0 as a sign that no colour was set yet.
    SetLastInstrumentColour(0x000000);
    EXPECT_EQ(LastInstrumentColour(), 0x000000u) << "a black needle is a colour";
}

// The same slot number leads to different places for the two faces. For the OpenGL instrument slot
// 6 goes to shared colour 22 and slot 1 to the needle, while the painted one keeps slot 3 in
// itself. Shared colour 20 ends as the contrast colour of the third argument: light for 0x202020,
// black for white.
TEST_F(InstrumentStateTest, SetColorByFace) {
    CInstrumentState gdi;
    gdi.SetSlotColour(3, 0x112233, 0x202020);
    gdi.SetSlotColour(7, 0x445566, 0x202020);
    EXPECT_EQ(gdi.SlotColour(3), 0x112233u);
    EXPECT_EQ(gTVS.adwColors[20], 0xC0C0C0u);
    CInstrumentState gl;
    gl.m_bOpenGL = true;
    gl.SetSlotColour(6, 0x010203, 0xFFFFFF);
    gl.SetSlotColour(7, 0x445566, 0xFFFFFF);
    gl.SetSlotColour(1, 0x00FF00, 0xFFFFFF);
    EXPECT_EQ(gTVS.adwColors[22], 0x010203u);
    EXPECT_EQ(gTVS.adwColors[0], 0xFFFFFFu);
    EXPECT_EQ(gl.NeedleColour(), 0x00FF00u);
    EXPECT_EQ(gTVS.adwColors[20], 0x000000u);
}

// Two decimals are the most that ValueText shows. A large value such as 12345.678 is rounded to a
// whole number, and a value that is whole already, such as 5.0, drops its decimals.
TEST_F(InstrumentStateTest, ValueAndTickTexts) {
    CInstrumentState s;
    s.m_nValueDecimals = 2;
    struct Case {
        double value;
        const char* text;
    };
    for (const Case& c : {Case{12345.678, "12346"}, Case{5.0, "5"}, Case{3.14159, "3.14"}, Case{-0.5, "-0.50"}}) {
        s.m_dValue = c.value;
        EXPECT_EQ(s.ValueText(), c.text) << c.value;
    }
    // The second argument governs the digits: with 100 the label 40 has none, with 0.3 one digit
    // is enough, and with 0.04 the label 0.125 keeps three.
    EXPECT_EQ(CInstrumentState::TickLabel(2.5, 0.3), "2.5");
    EXPECT_EQ(CInstrumentState::TickLabel(0.125, 0.04), "0.125");
    EXPECT_EQ(CInstrumentState::TickLabel(40, 100), "40");
}

// ---- menus and tooltip ----

std::vector<int> MenuIds(const std::vector<SMenuItem>& items) {
    // Reduces a menu to its ids so that content and order can be compared in one step. The id 0
    // stands between the groups. Check marks are lost here and have to be tested on the items.
    std::vector<int> ids;
    for (const SMenuItem& i : items)
        ids.push_back(i.id);
    return ids;
}

// The facts are a plain record, so a menu can be built without a window. The second half changes
// the same record, and its list shows the joint effect: the caption, view and remaining colour
// items are gone, and the two globe items have come in.
TEST_F(InstrumentStateTest, FullMenuFollowsFacts) {
    SInstrumentMenuFacts f;
    f.width = f.height = 200;
    std::vector<int> ids = MenuIds(BuildInstrumentMenu(f));
    const std::vector<int> expected = {IM_CAPTION,
                                       0,
                                       IM_HELP,
                                       IM_WEB,
                                       0,
                                       IM_NEEDLE_COLOUR,
                                       IM_LIMIT_COLOUR,
                                       IM_TEXT_COLOUR,
                                       IM_RESET_COLOURS,
                                       IM_STANDARD_VIEW,
                                       IM_DIGITAL,
                                       0,
                                       IM_PRINT,
                                       IM_WINDOW_COPY,
                                       0,
                                       IM_NIGHT,
                                       IM_LOAD_LAYOUT,
                                       IM_AUTO_LAYOUT,
                                       IM_SAVE_LAYOUT,
                                       IM_FIX_LAYOUT,
                                       IM_TOPMOST,
                                       IM_RESET_MINMAX,
                                       0,
                                       IM_CLOSE,
                                       IM_CLOSE_ALL};
    EXPECT_EQ(ids, expected);

    // small, OpenGL, fixed, digital, default colours and the globe items while tracking
    f.width = 159;
    f.openGL = true;
    f.fixed = true;
    f.digital = true;
    f.coloursAtDefault = true;
    f.globeItems = true;
    f.tracking = true;
    f.kind = INSTRUMENT_KIND_GPS_POSITION;
    const auto items = BuildInstrumentMenu(f);
    ids = MenuIds(items);
    const std::vector<int> expected2 = {IM_HELP,
                                        IM_WEB,
                                        0,
                                        IM_NEEDLE_COLOUR,
                                        0,
                                        IM_PRINT,
                                        IM_WINDOW_COPY,
                                        0,
                                        IM_NIGHT,
                                        IM_LOAD_LAYOUT,
                                        IM_AUTO_LAYOUT,
                                        IM_SAVE_LAYOUT,
                                        IM_FIX_LAYOUT,
                                        IM_TOPMOST,
                                        IM_SHOW_MODE,
                                        IM_ROUTE_SHOW,
                                        IM_RESET_MINMAX,
                                        0,
                                        IM_CLOSE,
                                        IM_CLOSE_ALL};
    EXPECT_EQ(ids, expected2);
    // The id comparison above has proved that both items are there; without it this loop would
    // pass on a menu that lacks them.
    for (const SMenuItem& i : items) {
        if (i.id == IM_FIX_LAYOUT || i.id == IM_SHOW_MODE) {
            EXPECT_TRUE(i.checked) << i.id;
        }
    }
}

// While tracking, the option alone picks the globe item, the same for both kinds. Without tracking
// the kinds differ: 245 offers the position display and 10 the tracking of the position.
TEST_F(InstrumentStateTest, ShortMenuGlobeItem) {
    struct Case {
        int kind;
        bool tracking, trackingOption;
        int item;
    };
    const Case cases[] = {
        {245, false, false, IM_SHOW_POSITION}, {245, true, true, IM_TRACK_MODE}, {245, true, false, IM_SHOW_MODE},
        {10, false, true, IM_TRACK_POSITION},  {10, true, true, IM_TRACK_MODE},  {10, true, false, IM_SHOW_MODE},
    };
    for (const Case& c : cases) {
        SInstrumentMenuFacts f;
        f.kind = c.kind;
        f.tracking = c.tracking;
        f.trackingOption = c.trackingOption;
        f.standardView = true;
        const std::vector<int> ids = MenuIds(BuildInstrumentShortMenu(f));
        const std::vector<int> expected = {
            IM_MINIMISE,     0, IM_HELP,        IM_INFO,       IM_WEB2, 0,      IM_OPTIONS, c.item, IM_ROUTE_SHOW,
            IM_RESET_MINMAX, 0, IM_SAVE_LAYOUT, IM_FIX_LAYOUT, 0,       IM_EXIT};
        EXPECT_EQ(ids, expected) << c.kind << c.tracking << c.trackingOption;
    }
    // Tracking counts while the second time is less than 3000 behind the first: 10000 - 7001 is
    // 2999, while a distance of exactly 3000 is too old.
    EXPECT_TRUE(GlobeTracking(10000, 7001));
    EXPECT_FALSE(GlobeTracking(10000, 7000));
}

TEST_F(InstrumentStateTest, TooltipTexts) {
    struct Case {
        SInstrumentTipFacts facts;
        const char* text;
    };
    SInstrumentTipFacts base;
    base.name = "Vorlauf";
    base.location = "Keller";
    base.width = base.height = 200;
    std::vector<Case> cases;
    // Every case starts from a fresh copy of base, so a change made for one does not reach the
    // next. The parameter is auto because each lambda has its own type.
    auto add = [&](auto change, const char* text) {
        SInstrumentTipFacts f = base;
        change(f);
        cases.push_back({f, text});
    };
    // A fixed instrument cannot be moved, so its tip has neither the moving line nor a
    // double-click line.
    add([](SInstrumentTipFacts& f) { f.fixed = true; },
        "Vorlauf Keller\nZum Verschieben Fixierung aufheben\nRechtsklick öffnet Kontextmenü");
    add([](SInstrumentTipFacts&) {},
        "Vorlauf Keller\nVerschieben mit linker Maustaste\nDoppelklick blendet Titelleiste aus\n"
        "Rechtsklick öffnet Kontextmenü");
    add([](SInstrumentTipFacts& f) { f.overClient = false; },
        "Vorlauf Keller\nVerschieben mit linker Maustaste\nDoppelklick öffnet Farbauswahl für Linien- / "
        "Zeigerfarbe\nRechtsklick öffnet Kontextmenü");
    // With the caption hidden the size decides what a double click does: at a width of 120 it
    // closes the instrument, at 200, in the next case, it brings the caption back.
    add(
        [](SInstrumentTipFacts& f) {
            f.captionShown = false;
            f.width = 120;
        },
        "Vorlauf Keller\nVerschieben mit linker Maustaste\nDoppelklick schließt Instrument\nRechtsklick öffnet "
        "Kontextmenü");
    add([](SInstrumentTipFacts& f) { f.captionShown = false; },
        "Vorlauf Keller\nVerschieben mit linker Maustaste\nDoppelklick zeigt Titelleiste\nRechtsklick öffnet "
        "Kontextmenü");
    add(
        [](SInstrumentTipFacts& f) {
            f.turnCursor = true;
            f.captionShown = false;
        },
        "Vorlauf Keller\nRotieren mit gedrückter linker Maustaste\nDoppelklick zeigt Titelleiste\nRechtsklick "
        "öffnet Kontextmenü");
    // With the focus the tip describes the part under the cursor instead of the instrument. Part
    // 15 adds its value, unit and time; part 2 in the next case has only a name.
    add(
        [](SInstrumentTipFacts& f) {
            f.focused = true;
            f.part = 15;
            f.minimum = "3,5";
            f.unit = "°C";
            f.minimumTime = "04:10";
        },
        "Meßwert-Minimum\n3,5 °C am 04:10\nDoppelklick öffnet Farbauswahl");
    add(
        [](SInstrumentTipFacts& f) {
            f.focused = true;
            f.part = 2;
        },
        "Vorderseite\nDoppelklick öffnet Farbauswahl");
    for (const Case& c : cases)
        EXPECT_EQ(InstrumentTooltip(c.facts), c.text);
}

// One wheel notch of 120 moves the view distance by 0.5. At either limit, -24.5 or 11.5, a further
// notch leaves it as it is.
TEST_F(InstrumentStateTest, WheelAndInnerRect) {
    float d = -24;
    d = WheelViewDistance(d, -120);
    EXPECT_FLOAT_EQ(d, -23.5f);
    d = -24.5f;
    EXPECT_FLOAT_EQ(WheelViewDistance(d, 120), -24.5f) << "stops at -24.5";
    EXPECT_FLOAT_EQ(WheelViewDistance(11.5f, -120), 11.5f);
    double zoom = 500;
    // A hundred notches are more than the way between the limits needs. The final value must
    // therefore be the limit itself, and the checks inside the loop show that no step overshoots.
    for (int i = 0; i < 100; ++i) {
        zoom = WheelPositionZoom(zoom, 120);
        EXPECT_LE(zoom, 6000);
    }
    EXPECT_EQ(zoom, 6000);
    for (int i = 0; i < 100; ++i) {
        zoom = WheelPositionZoom(zoom, -120);
        EXPECT_GE(zoom, 500);
    }
    EXPECT_EQ(zoom, 500);
    // The margin is 20 here, so the bottom lies at 200 - 20 = 180. At a width of 600 the left
    // margin grows to 30, which puts x = 10 outside.
    const SInnerRect small = InstrumentInnerRect(300, 200);
    EXPECT_EQ(small.left, 20);
    EXPECT_EQ(small.bottom, 180);
    const SInnerRect wide = InstrumentInnerRect(600, 200);
    EXPECT_EQ(wide.left, 30);
    EXPECT_TRUE(wide.Contains(300, 100));
    EXPECT_FALSE(wide.Contains(10, 100));
}

// ---- face arithmetic ----

TEST_F(InstrumentStateTest, LimitPositionsAndNeedle) {
    // Limits are mapped to -1..1 over the scale: 25 on 0..100 gives 25 / 50 - 1 = -0.5. A reversed
    // scale still returns the smaller position as lo. A scale without a finite, nonzero span gives
    // the full -1..1, and an undefined limit falls back to its own end while the other one is
    // kept.
    struct Case {
        double start, end, low, high, lo, hi;
    };
    const Case cases[] = {
        {0, 100, 25, 75, -0.5, 0.5}, {0, 100, -50, 150, -1, 1}, {100, 0, 25, 75, -0.5, 0.5},
        {5, 5, 0, 10, -1, 1},        {0, kInf, 1, 2, -1, 1},    {0, 100, kNaN, 75, -1, 0.5},
    };
    for (const Case& c : cases) {
        const SLimitPositions p = LimitPositions(c.start, c.end, c.low, c.high);
        EXPECT_DOUBLE_EQ(p.lo, c.lo) << c.start << ".." << c.end;
        EXPECT_DOUBLE_EQ(p.hi, c.hi) << c.start << ".." << c.end;
    }
    // The scale reaches 130 degrees to each side of its middle, so 2 * sweep / 100 is the turn in
    // radians for one unit of a 0..100 scale.
    const double sweep = M_PI * 130 / 180;
    // beyond the end: the needle stops at the end; non-finite values rest on the sweep
    const SNeedle over = NeedleGeometry(500, 0, 2 * sweep / 100, sweep, false, 100, 100, 80, 2);
    const SNeedle end = NeedleGeometry(100, 0, 2 * sweep / 100, sweep, false, 100, 100, 80, 2);
    EXPECT_EQ(over.tipX, end.tipX);
    EXPECT_EQ(over.tipY, end.tipY);
    const SNeedle nan = NeedleGeometry(kNaN, 0, 2 * sweep / 100, sweep, false, 100, 100, 80, 2);
    const SNeedle start = NeedleGeometry(0, 0, 2 * sweep / 100, sweep, false, 100, 100, 80, 2);
    // An undefined value puts the needle at the start of the scale, so no undefined number is
    // turned into a pixel position.
    EXPECT_EQ(nan.tipX, start.tipX);
    // direction dial: 0 points to twelve o'clock
    const SNeedle north = NeedleGeometry(0, 0, 2 * M_PI / 360, M_PI, true, 100, 100, 80, 2);
    EXPECT_EQ(north.tipX, 100);
    // The tip lies at 0.93 of the radius: 74.4 is rounded to 74, and since y grows downwards the
    // tip is at 100 - 74 = 26.
    EXPECT_EQ(north.tipY, 100 - std::lround(0.93 * 80));
}

// Angles are in radians with y growing downwards: -2.356 is about -135 degrees, the upper left,
// and 0.785 about 45 degrees, the lower right.
TEST_F(InstrumentStateTest, BlendAndGradient) {
    EXPECT_EQ(BlendByAngle(-2.356, 0x0000FF, 0xFF0000), 0x0000FFu) << "a lies at the upper left";
    EXPECT_EQ(BlendByAngle(0.785, 0x0000FF, 0xFF0000), 0xFE0000u) << "b lies at the lower right (truncated)";
    const SDiagonalGradient g = DiagonalGradient(100, 0x000000, 0xC7C7C7, false);
    // The next line takes the first element, which an empty list does not have.
    ASSERT_FALSE(g.lines.empty());
    EXPECT_EQ(g.lines.front().colour, 0u);
    EXPECT_EQ(g.step, 1);
    EXPECT_EQ(g.penWidth, 2);
    // Equal colours have no difference to divide by, so the step has to come from a case of its
    // own.
    const SDiagonalGradient flat = DiagonalGradient(50, 0x808080, 0x808080, false);
    EXPECT_EQ(flat.step, 1) << "no line differs";
    const SDiagonalGradient luma = DiagonalGradient(100, 0x404040, 0x505050, true);
    // Between 0x40 and 0x50 there are only 16 levels, so neighbouring lines would share a colour
    // and wider steps do. The 199 levels up to 0xC7 need step 1.
    EXPECT_GT(luma.step, 2);
    EXPECT_EQ(luma.lines.front().colour, 0x404040u);
    // For kind 1 a value on either limit already counts as an alarm, and -1 inside -5..10 counts
    // only when the last argument is set. Kind 250 differs: the value must lie below the low
    // limit, and the last argument must be set.
    EXPECT_TRUE(DigitalTextAlarm(5, 5, 10, 1, 0, false));
    EXPECT_TRUE(DigitalTextAlarm(10, 5, 10, 1, 0, false));
    EXPECT_FALSE(DigitalTextAlarm(-1, -5, 10, 1, 0, false));
    EXPECT_TRUE(DigitalTextAlarm(-1, -5, 10, 1, 0, true));
    EXPECT_FALSE(DigitalTextAlarm(5, 5, 10, 250, 0, true)) << "kind 250: only below the low limit";
    EXPECT_TRUE(DigitalTextAlarm(4, 5, 10, 250, 0, true));
    EXPECT_FALSE(DigitalTextAlarm(4, 5, 10, 250, 0, false));
}

} // namespace
