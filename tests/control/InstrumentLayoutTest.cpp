/*
 * Opens instrument windows for a sensor row from geometry kept in the settings, and counts and
 * closes them again. A fake factory hands out fake windows that write down the calls they receive,
 * so both the setup data and the order of the setup calls can be compared. Each test gets a fresh
 * settings store in memory and writes the stored geometry under the row's own key before it opens
 * anything. The last test leaves windows aside and counts stored geometries across nested settings
 * keys.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "GridFakes.h"
#include "control/InstrumentLayout.h"
#include "core/settings/Registry.h"
#include "core/settings/SettingsStore.h"

namespace {

// Turns calls into short texts, often with just the first argument, so a list of strings shows the
// order of the setup. Closing only sets a flag, which keeps the object readable afterwards.
class CInstrument : public IInstrumentWindow {
public:
    void CloseWindow() override { closed = true; }
    std::uintptr_t GetHandle() const override { return 7; }
    bool IsWindow() const override { return !closed; }
    void BringToTop() override { calls.push_back("top"); }
    void MoveTo(const SRect& rc) override { calls.push_back("move " + std::to_string(rc.left)); }
    void SetRotation(const std::array<int, 4>& a) override { calls.push_back("rotation " + std::to_string(a[0])); }
    void SetItemIdentity(const std::string&, int, int, int) override { calls.push_back("identity"); }
    void SetCaption(const std::string& t) override { calls.push_back("caption " + t); }
    void SetTitle(const std::string& t) override { calls.push_back("title " + t); }
    void SetColor(int slot, std::uint32_t) override { calls.push_back("color " + std::to_string(slot)); }
    void SetValue(double) override { calls.push_back("value"); }
    void SetOption(int o, bool on) override { calls.push_back("option " + std::to_string(o) + (on ? "+" : "-")); }
    void SetRange(double, double) override { calls.push_back("range"); }
    void SetUnit(const std::string&) override { calls.push_back("unit"); }
    void SetLimits(double, double) override { calls.push_back("limits"); }
    void SetScaleDecimals(int) override { calls.push_back("scale decimals"); }
    void SetValueDecimals(int d) override { calls.push_back("value decimals " + std::to_string(d)); }
    void Redraw() override { calls.push_back("redraw"); }
    void ApplyFrameStyle(int s) override { calls.push_back("frame " + std::to_string(s)); }
    void Restyle(bool) override {}
    void SaveArrangement(std::int64_t, std::int64_t) override {}
    std::vector<std::string> calls;
    bool closed = false;
};

// Owns the windows it creates and returns plain pointers to them. These stay valid when the vector
// grows, since only the unique_ptrs move, and the windows live until the fixture is destroyed.
class CFactory : public IInstrumentFactory {
public:
    IInstrumentWindow* CreateInstrument(const SInstrumentSetup& s) override {
        setups.push_back(s);
        windows.push_back(std::make_unique<CInstrument>());
        return windows.back().get();
    }
    SGridPoint CursorPosition() override { return {33, 44}; }
    std::vector<SInstrumentSetup> setups;
    std::vector<std::unique_ptr<CInstrument>> windows;
};

class InstrumentLayoutTest : public CGridFixture {
protected:
    void SetUp() override {
        CGridFixture::SetUp();
        SetSettingsStore(CreateMemorySettingsStore());
        SetInstrumentFactory(&factory);
        std::strcpy(gTVS.g_TLNAdapters[0].szId, "A1000000123456");
        root = tree.InsertRootItem(Row("Tarvelin 1", {"", "", "", "", "COM1"}));
        sensor = tree.InsertItem(root, Row("1", {"11111111000028",
                                                 "0",
                                                 "Keller",
                                                 "",
                                                 "",
                                                 "",
                                                 "°C",
                                                 "-10",
                                                 "",
                                                 "40",
                                                 "",
                                                 "",
                                                 "",
                                                 "5",
                                                 "",
                                                 "30",
                                                 "",
                                                 "",
                                                 "",
                                                 "",
                                                 "",
                                                 "0000FF"}));
        // Taken once the row is in the tree, as the key is worked out from both.
        key = RowSettingsKey(tree, sensor);
    }
    void TearDown() override {
        SetInstrumentFactory(nullptr);
        // The factory owns the window, so the row lets go of its pointer before the base class
        // tears down.
        sensor->GetInfo()->m_pChildWnd = nullptr;
        CGridFixture::TearDown();
    }
    CFactory factory;
    CTreeItem *root, *sensor;
    std::string key;
};

// With the position -1, -1 the window depends on stored geometry. A text of 10 characters or
// fewer, such as "short", is treated like none, and the factory is not even asked.
TEST_F(InstrumentLayoutTest, RestoringWithoutStoredGeometryOpensNothing) {
    EXPECT_EQ(OpenInstrument(tree, sensor, -1, -1, 0), nullptr);
    Settings().SetValue(key, "TLN_IS0", "short");
    EXPECT_EQ(OpenInstrument(tree, sensor, -1, -1, 0), nullptr) << "10 characters or fewer";
    EXPECT_TRUE(factory.setups.empty());
}

TEST_F(InstrumentLayoutTest, SetUpInItsOrderAndASecondOpenMovesTheWindow) {
    // Left, top, width, height, then the rotation: the bottom edge is 120 + 100 = 220, and 15 is
    // the first rotation value.
    Settings().SetValue(key, "TLN_IS0", "100 120 300 100 15 0 0 0");
    Settings().SetValue(key, "IT", "2");
    IInstrumentWindow* w = OpenInstrument(tree, sensor, -1, -1, 5);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(factory.setups.size(), 1u);
    EXPECT_EQ(factory.setups[0].rc.left, 100);
    EXPECT_EQ(factory.setups[0].rc.bottom, 220);
    EXPECT_EQ(factory.setups[0].nFlags, 5);
    // The order is part of the check. Rotation, value and unit are each set twice, and the colour
    // slots do not come in numeric order, so sorting or merging these calls breaks the test.
    EXPECT_EQ(factory.windows[0]->calls,
              (std::vector<std::string>{
                  "rotation 15", "identity",         "caption Keller", "title Keller", "color 1", "color 2",
                  "color 3",     "color 7",          "color 4",        "color 0",      "color 5", "color 6",
                  "value",       "option 8-",        "range",          "unit",         "limits",  "scale decimals",
                  "unit",        "value decimals 2", "value",          "rotation 15",  "redraw",  "frame 2"}));
    EXPECT_EQ(OpenInstrument(tree, sensor, 10, 10, 0), w);
    EXPECT_EQ(factory.setups.size(), 1u) << "no second window";
    // The setup made 24 calls, indexes 0 to 23, so index 24 is the first call caused by the second
    // open.
    EXPECT_EQ(factory.windows[0]->calls[24], "top");
    // The window is counted although the branch of its row has not been expanded yet.
    EXPECT_EQ(CountInstrumentWindows(tree), 1);
    // Closing goes by row number, so the sensor must first be shown to have one.
    tree.Expand(root, root->m_nRow);
    CloseRowWindow(tree, sensor->m_nRow);
    EXPECT_TRUE(factory.windows[0]->closed);
    EXPECT_EQ(CountInstrumentWindows(tree), 0);
}

// The stored corner lies far outside any screen. The window then opens at the cursor, which the
// fake factory puts at 33, 44, and neither the stored corner nor the 5, 5 passed in is used.
TEST_F(InstrumentLayoutTest, GeometryOffEveryMonitorGoesToTheCursor) {
    Settings().SetValue(key, "IP0", "-90000 -90000 300 100");
    ASSERT_NE(OpenInstrument(tree, sensor, 5, 5, 0), nullptr);
    EXPECT_EQ(factory.setups[0].rc.left, 33);
    EXPECT_EQ(factory.setups[0].rc.top, 44);
}

TEST_F(InstrumentLayoutTest, StoredGeometriesCountedAtAnyDepthDigitsZeroToFour) {
    CSettingsStore& s = Settings();
    // Cuts off the last part of the key name, so the values below are written under its parent
    // key.
    const std::string base = GetRegKeyName(-10).substr(0, GetRegKeyName(-10).rfind('\\'));
    s.SetValue(base + "\\A\\B\\C", "TLN_IS0", "x");
    s.SetValue(base + "\\A", "TLN_IS4", "x");
    s.SetValue(base + "\\A", "TLN_IS5", "x");
    s.SetValue(base + "\\A", "CB1", "x");
    // TLN_IS0 three levels down and TLN_IS4 one level down make 2; TLN_IS5 is past the last digit
    // and CB1 has another prefix.
    EXPECT_EQ(FindValueInRegistry(9), 2);
    EXPECT_EQ(FindValueInRegistryCB(), 1);
    int count = 0;
    CountRegValues(base, "T", count, true);
    EXPECT_EQ(count, 0) << "a one-character prefix does nothing";
    CountRegValues(base, "TLN_IS", count, true);
    // The call with "T" left count at 0, so both hits come from this call alone.
    EXPECT_EQ(count, 2);
    EXPECT_EQ(FindValueInRegistry(0), 0);
    // Counting has not removed the value that it passes over.
    EXPECT_TRUE(s.GetValue(base + "\\A", "TLN_IS5"));
}

} // namespace
