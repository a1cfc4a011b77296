/*
 * Drives the colour chooser popup with synthetic keys, clicks and wheel turns and checks the
 * messages it sends to its owner. COwner stands in for the grid: it logs each program message and
 * may delete the chooser while handling one. The fixture supplies an in-memory settings store and
 * a known line width, which must be in place before Open constructs a chooser. Messages are
 * checked after Pump has run the event loop. The palette table, the hooks and gTVS are shared
 * state outside the chooser, so TearDown removes the hooks again.
 */
#include "widgets/qt/ColorChooser.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QGuiApplication>
#include <QScreen>
#include <QTabBar>
#include <tuple>
#include <vector>

#include "../../sim/QtTestSupport.h"
#include "core/foundation/GlobalState.h"
#include "core/settings/Registry.h"
#include "core/settings/SettingsStore.h"
#include "widgets/HelpHook.h"
#include "core/codes/WindowMessages.h"
#include "widgets/qt/ProgramMessage.h"

namespace {

using Msg = std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>;
// The close message carries no parameters, so whole tuples can be compared with it.
const Msg kClose{UM_CLOSE_COLOR_CHOOSER, 0, 0};

// An owner as the grid is one: it records the messages and deletes the chooser on the first
// close or choice, so every later message must be harmless.
class COwner : public QWidget {
public:
    std::vector<Msg> msgs;
    CColorChooser* chooser = nullptr;
    // A line width message normally leaves the chooser open; a test sets this to have the owner
    // delete it then as well.
    bool deleteOnLineWidth = false;

    bool event(QEvent* e) override {
        if (e->type() != CProgramMessage::EventType())
            return QWidget::event(e);
        const auto* m = static_cast<CProgramMessage*>(e);
        msgs.emplace_back(m->Message(), m->WParam(), m->LParam());
        // UM_COLOR_CHOSEN serves two purposes: WParam 0 reports a new line width, while a chosen
        // colour arrives with 21.
        const bool lineWidth = m->Message() == UM_COLOR_CHOSEN && m->WParam() == 0;
        if (!lineWidth || deleteOnLineWidth) {
            // Clearing the pointer makes a further close message harmless here, since deleting
            // null does nothing, and lets tests see that the chooser is gone.
            delete chooser;
            chooser = nullptr;
        }
        return true;
    }

    // Leaves out the close messages, whose number and place differ with the way the chooser was
    // closed.
    std::vector<Msg> Chosen() const {
        std::vector<Msg> out;
        for (const Msg& m : msgs)
            if (std::get<0>(m) == UM_COLOR_CHOSEN)
                out.push_back(m);
        return out;
    }
};

class ColorChooserTest : public CQtTest {
protected:
    void SetUp() override {
        TestApp();
        // A fresh store for each test keeps user colours saved by one test from reaching the next.
        SetSettingsStore(CreateMemorySettingsStore());
        gTVS.nLineWidth = 2;
        owner.show();
    }
    void TearDown() override {
        // The chooser goes first, then Pump runs what is still queued while the owner exists. The
        // hooks are reset last because they refer to local variables of the finished test.
        delete owner.chooser;
        owner.chooser = nullptr;
        Pump();
        CPaletteWnd::SetColorDialogHook(nullptr);
        SetGridHelpHook(nullptr);
    }

    // The owner holds the only pointer used for cleanup, so a test must not open a second chooser
    // before the first one is deleted.
    CColorChooser* Open(COLORREF start) {
        owner.chooser = new CColorChooser(100, 100, &owner, start);
        return owner.chooser;
    }

    // Opens a chooser and gives it the focus; false when the platform gave it none.
    bool OpenFocused(COLORREF start) {
        CColorChooser* c = Open(start);
        c->activateWindow();
        c->setFocus();
        Pump();
        return QApplication::focusWidget() == c;
    }

    // Shows another window and moves the focus to it.
    static void FocusElsewhere(QWidget& w) {
        w.setFocusPolicy(Qt::StrongFocus);
        w.show();
        w.activateWindow();
        w.setFocus();
        Pump();
    }

    // PaletteCellRect does not count the border around the cells, whereas mouse positions are
    // relative to the whole palette widget, so BORDER is added.
    static QPoint CellCentre(int column, int row) {
        const SCellRect r = PaletteCellRect(PaletteIndex(column, row));
        return {r.left + CPaletteWnd::BORDER + 8, r.top + CPaletteWnd::BORDER + 8};
    }

    COwner owner;
};

TEST_F(ColorChooserTest, WebStartColourOpensTheWebTabAndReportsTheWebBit) {
    // WEB_COLOR_BIT in the start colour selects the web tab; the same colour without the bit would
    // be looked up in the palette.
    CColorChooser* c = Open(RGB(0, 128, 128) | WEB_COLOR_BIT); // Teal
    EXPECT_EQ(c->CurrentTab(), 1);
    EXPECT_TRUE(c->WebColors()->isVisibleTo(c));
    EXPECT_FALSE(c->Palette()->isVisibleTo(c));
    ASSERT_GE(c->WebColors()->currentRow(), 0);
    EXPECT_EQ(c->WebColors()->currentItem()->text(), "Teal");

    // Choosing Gray from the list.
    QListWidget* list = c->WebColors();
    // An item scrolled out of view has a rectangle outside the viewport, where the click would
    // miss it.
    list->scrollToItem(list->item(2));
    const QRect r = list->visualItemRect(list->item(2));
    ASSERT_FALSE(r.isEmpty());
    Click(list->viewport(), r.center());
    Pump();
    ASSERT_GE(owner.msgs.size(), 3u);
    EXPECT_EQ(owner.msgs[0], kClose);
    // The reported colour keeps the web bit, so the owner can tell a web colour from a palette
    // colour. 0xC8 is 200, this list's own value for each channel of Gray.
    EXPECT_EQ(owner.Chosen(), (std::vector<Msg>{{UM_COLOR_CHOSEN, 21, 0xC8C8C8 | WEB_COLOR_BIT}}));
    EXPECT_EQ(owner.chooser, nullptr) << "the owner deleted the chooser; the later messages did no harm";
}

TEST_F(ColorChooserTest, ArrowKeysMoveThroughThePalette) {
    // Each column has two user cells, in rows 6 and 7, numbered down the columns in hexadecimal:
    // CL05 is column 5 / 2 = 2 and row 6 + 5 % 2 = 7.
    Settings().SetValue(GetRegKeyName(-9), "CL05", "00123456"); // column 2, row 7
    CColorChooser* c = Open(0x123456);
    EXPECT_EQ(c->CurrentTab(), 0);
    EXPECT_EQ(c->Palette()->Selected(), PaletteIndex(2, 7));
    EXPECT_TRUE(c->Palette()->HasSelectionFrame());

    // Cells are numbered down the columns, eight to a column, so Down adds 1 and Right adds 8. The
    // colour reached then selects the first cell holding it, which is why a white user cell leads
    // to cell 0.
    const struct {
        int key;
        int expected;
    } steps[] = {
        {Qt::Key_Down, PaletteIndex(3, 0)},  // runs on into the next column
        {Qt::Key_Up, PaletteIndex(2, 7)},    // back to the user colour
        {Qt::Key_Left, 0},                   // onto a white user cell: white selects cell 0
        {Qt::Key_Right, PaletteIndex(1, 0)}, // from cell 0 one column on
        {Qt::Key_Down, PaletteIndex(1, 1)},
        {Qt::Key_Left, PaletteIndex(0, 1)},
        {Qt::Key_Left, 0}, // clamped
    };
    int n = 0;
    for (const auto& s : steps) {
        Key(c, s.key);
        EXPECT_EQ(c->Palette()->Selected(), s.expected) << "step " << n++;
    }

    Wheel(c, -120); // backward: Down
    EXPECT_EQ(c->Palette()->Selected(), 1);
    Wheel(c, 120); // forward: Up
    EXPECT_EQ(c->Palette()->Selected(), 0);
    Wheel(c, -120, Qt::ShiftModifier); // with Shift: Right
    EXPECT_EQ(c->Palette()->Selected(), 8);

    Key(c, Qt::Key_Return);
    Pump();
    ASSERT_GE(owner.msgs.size(), 3u);
    EXPECT_EQ(owner.msgs[0], kClose);
    EXPECT_EQ(owner.msgs[1], (Msg{UM_COLOR_CHOSEN, 21, DefaultPalette()[8]}));
    // All three messages were on their way before the owner deleted the chooser at the first one,
    // so they still arrive.
    EXPECT_EQ(owner.msgs[2], kClose);
}

TEST_F(ColorChooserTest, EscAndEnterOnAnEmptyWebTabOnlyClose) {
    for (bool viaWebTab : {false, true}) {
        owner.msgs.clear();
        CColorChooser* c = Open(0x0000FF);
        if (viaWebTab) {
            Key(c, Qt::Key_Tab);
            EXPECT_EQ(c->CurrentTab(), 1);
            // The start colour has no web bit, so no list row is current and Return has no colour
            // to report.
            EXPECT_EQ(c->WebColors()->currentRow(), -1);
            Key(c, Qt::Key_Return);
        } else {
            Key(c, Qt::Key_Escape);
        }
        Pump();
        ASSERT_FALSE(owner.msgs.empty());
        EXPECT_TRUE(owner.Chosen().empty()) << "web tab " << viaWebTab;
        for (const Msg& m : owner.msgs)
            EXPECT_EQ(m, kClose);
        // Normally the owner has already deleted it and this does nothing. After a failed check it
        // keeps the old chooser out of the next round.
        delete owner.chooser;
        owner.chooser = nullptr;
    }
}

TEST_F(ColorChooserTest, ArrowKeysOnTheWebTabMoveTheList) {
    // The palette follows every key even while hidden: Down to (2, 5), Right to (3, 5), Up to (3,
    // 4). The list has a single column, so there Right acts as Down.
    CColorChooser* c = Open(0x0060FF); // column 2, row 4
    Key(c, Qt::Key_Tab);
    Key(c, Qt::Key_Down);
    EXPECT_EQ(c->WebColors()->currentRow(), 0);
    Key(c, Qt::Key_Right);
    EXPECT_EQ(c->WebColors()->currentRow(), 1);
    Key(c, Qt::Key_Up);
    EXPECT_EQ(c->WebColors()->currentRow(), 0);
    EXPECT_EQ(c->Palette()->Selected(), PaletteIndex(3, 4)) << "the hidden palette moved too";
    Key(c, Qt::Key_Tab);
    EXPECT_EQ(c->CurrentTab(), 0);
    EXPECT_TRUE(c->Palette()->isVisibleTo(c));
}

TEST_F(ColorChooserTest, WheelOverTheWebListMovesTheSelection) {
    CColorChooser* c = Open(RGB(0, 128, 128) | WEB_COLOR_BIT); // Teal
    const int teal = c->WebColors()->currentRow();
    // The test ends one row above Teal, so that row must exist.
    ASSERT_GE(teal, 1);
    Wheel(c->WebColors()->viewport(), -120); // backward: Down
    EXPECT_EQ(c->WebColors()->currentRow(), teal + 1);
    Wheel(c->WebColors()->viewport(), 120); // forward: Up
    Wheel(c->WebColors()->viewport(), 120);
    EXPECT_EQ(c->WebColors()->currentRow(), teal - 1);
}

TEST_F(ColorChooserTest, OnTheWebTabThePaletteMovesByCellNotByColour) {
    // Black is the last fixed cell of column 0; the cell below it is a user cell, still white.
    CColorChooser* c = Open(0x000000);
    // Down on the web tab only adds 1, giving row 6. Back on the palette tab, Down reaches row 7,
    // also white, and the lookup by colour jumps to cell 0.
    ASSERT_EQ(c->Palette()->Selected(), PaletteIndex(0, 5));
    Key(c, Qt::Key_Tab);
    Key(c, Qt::Key_Down);
    EXPECT_EQ(c->Palette()->Selected(), PaletteIndex(0, 6)) << "moved one cell, not to the first white cell";
    Key(c, Qt::Key_Tab);
    Key(c, Qt::Key_Down);
    EXPECT_EQ(c->Palette()->Selected(), 0) << "on the Palette tab the reached colour selects: white is cell 0";
}

TEST_F(ColorChooserTest, PaletteClickReportsTheCellColour) {
    CColorChooser* c = Open(0xFFFFFF);
    EXPECT_EQ(c->Palette()->Selected(), 0);
    // The last pixel column and row of cell (3, 2) still belong to it.
    const SCellRect r = PaletteCellRect(PaletteIndex(3, 2));
    // The right and bottom of a cell are exclusive, hence the - 1; the border is added to get
    // widget coordinates.
    const QPoint last(r.right - 1 + CPaletteWnd::BORDER, r.bottom - 1 + CPaletteWnd::BORDER);
    EXPECT_EQ(CPaletteWnd::CellAt(last), PaletteIndex(3, 2));

    // Released outside: nothing chosen.
    SendMouse(c->Palette(), QEvent::MouseButtonPress, last, Qt::LeftButton);
    // The choice is made on release, and only if the mouse is still over a cell, so a press can be
    // taken back by dragging out.
    SendMouse(c->Palette(), QEvent::MouseButtonRelease, QPoint(-5, 200), Qt::LeftButton);
    Pump();
    EXPECT_TRUE(owner.msgs.empty());

    Click(c->Palette(), last);
    Pump();
    ASSERT_GE(owner.msgs.size(), 2u);
    // A palette click reports the colour before the close, while Return and the web list send a
    // close first. The owner therefore deletes the chooser at the choice here.
    EXPECT_EQ(owner.msgs[0], (Msg{UM_COLOR_CHOSEN, 21, DefaultPalette()[PaletteIndex(3, 2)]}));
    EXPECT_EQ(owner.msgs[1], kClose);
}

TEST_F(ColorChooserTest, RightClickEditsUserColoursWhichAreSavedOnClose) {
    std::vector<std::array<COLORREF, 16>> calls;
    // Replaces the modal colour dialog: it gets the 16 custom colours and returns the picked one.
    CPaletteWnd::SetColorDialogHook([&](const std::array<COLORREF, 16>& custom) -> std::optional<COLORREF> {
        calls.push_back(custom);
        return 0xABCDEF;
    });
    Settings().SetValue(GetRegKeyName(-9), "CL02", "00000011"); // column 1, row 6
    CColorChooser* c = Open(0x00FF00);

    Click(c->Palette(), CellCentre(4, 5), Qt::RightButton); // a fixed cell: nothing
    EXPECT_TRUE(calls.empty());

    Click(c->Palette(), CellCentre(5, 7), Qt::RightButton); // user colour 11 (0x0B)
    ASSERT_EQ(calls.size(), 1u);
    // The dialog's order differs from the order in the settings: it takes all of row 6, then all
    // of row 7. CL02, at column 1 and row 6, is thus entry 1, and entry 8 is column 0 of row 7.
    EXPECT_EQ(calls[0][1], 0x11u) << "custom colours: row 6 of columns 0..7 first";
    EXPECT_EQ(calls[0][8], 0xFFFFFFu);
    EXPECT_EQ(CPaletteWnd::Table()[PaletteIndex(5, 7)], 0xABCDEFu);
    EXPECT_EQ(c->Palette()->Selected(), PaletteIndex(5, 7));
    EXPECT_TRUE(owner.msgs.empty()) << "editing a colour chooses nothing";

    Key(c, Qt::Key_Escape);
    Pump();
    ASSERT_EQ(owner.chooser, nullptr);
    // Values are written as eight hexadecimal digits. Unedited user colours are written too, so
    // CL00 appears although it was never set.
    EXPECT_EQ(Settings().GetValue(GetRegKeyName(-9), "CL0B"), std::optional<std::string>("00ABCDEF"));
    EXPECT_EQ(Settings().GetValue(GetRegKeyName(-9), "CL02"), std::optional<std::string>("00000011"));
    EXPECT_EQ(Settings().GetValue(GetRegKeyName(-9), "CL00"), std::optional<std::string>("00FFFFFF"));
}

TEST_F(ColorChooserTest, UnreadableUserColoursAreWhite) {
    // Three kinds of value: no number at all, a number with bits above the 24 colour bits, and a
    // short but valid one. Only the last is taken over.
    Settings().SetValue(GetRegKeyName(-9), "CL00", "zz");
    Settings().SetValue(GetRegKeyName(-9), "CL01", "7F000000");
    Settings().SetValue(GetRegKeyName(-9), "CL03", "0000FF");
    Open(0);
    EXPECT_EQ(CPaletteWnd::Table()[PaletteIndex(0, 6)], COLOR_WHITE);
    EXPECT_EQ(CPaletteWnd::Table()[PaletteIndex(0, 7)], COLOR_WHITE);
    EXPECT_EQ(CPaletteWnd::Table()[PaletteIndex(1, 7)], 0x0000FFu);
}

TEST_F(ColorChooserTest, LineWidthZoneSetsTheWidthAndTellsTheOwner) {
    owner.deleteOnLineWidth = true; // the owner may delete the chooser while handling it
    CColorChooser* c = Open(0x123456);
    // Must differ from the 2 that the middle zone sets, because choosing the current width sends
    // nothing.
    gTVS.nLineWidth = 3;
    Click(c, QPoint(c->width() - 30, 10)); // middle zone
    Pump();
    EXPECT_EQ(gTVS.nLineWidth, 2);
    // The width itself is not in the message: the owner finds it in gTVS.nLineWidth, and LParam
    // repeats the start colour.
    EXPECT_EQ(owner.msgs, (std::vector<Msg>{{UM_COLOR_CHOSEN, 0, 0x123456}}));
    EXPECT_EQ(owner.chooser, nullptr);

    owner.msgs.clear();
    c = Open(0x123456);
    Click(c, QPoint(c->width() - 30, 10)); // the same width again: nothing
    Click(c, QPoint(c->width() - 5, 10));  // outside the zones
    Pump();
    EXPECT_TRUE(owner.msgs.empty());
    EXPECT_EQ(gTVS.nLineWidth, 2);
}

TEST_F(ColorChooserTest, F1OpensTheHelpTopic) {
    std::vector<std::tuple<int, int, int>> calls;
    SetGridHelpHook([&](int code, int command, int extra) {
        calls.emplace_back(code, command, extra);
        return 1;
    });
    Key(Open(0), Qt::Key_F1);
    EXPECT_EQ(calls, (std::vector<std::tuple<int, int, int>>{{20327, 1, 0}}));
}

TEST_F(ColorChooserTest, GeometryOfThePopup) {
    CColorChooser* c = Open(0);
    EXPECT_EQ(c->size(), QSize(147, 168));
    // Both pages fill the same rectangle, since only one of them is shown at a time.
    EXPECT_EQ(c->Palette()->geometry(), QRect(2, 24, 140, 140));
    EXPECT_EQ(c->WebColors()->geometry(), QRect(2, 24, 140, 140));
    EXPECT_EQ(c->pos(), QPoint(100, 100));
    EXPECT_EQ(c->WebColors()->count(), WEB_COLOR_COUNT);
    delete c;
    // Asked for at the screen's lower right corner, the popup stays whole on the screen.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    owner.chooser = c = new CColorChooser(area.right() - 10, area.bottom() - 10, &owner, 0);
    // QRect::right() and bottom() name the last pixel inside, so + 1 gives the edge from which the
    // popup size of 147 x 168 is subtracted.
    EXPECT_EQ(c->pos(), QPoint(area.right() + 1 - 147, area.bottom() + 1 - 168));
}

TEST_F(ColorChooserTest, FocusLeavingTheChooserClosesIt) {
    if (!OpenFocused(0x0000FF))
        GTEST_SKIP() << "the platform gave the chooser no focus";
    // Any value other than 0 will do; it shows that closing resets the field.
    gTVS.nFocusKind = 3;

    QWidget other;
    FocusElsewhere(other);
    EXPECT_EQ(owner.msgs, (std::vector<Msg>{kClose}));
    EXPECT_EQ(owner.chooser, nullptr);
    EXPECT_EQ(gTVS.nFocusKind, 0);
}

TEST_F(ColorChooserTest, ItsOwnColourDialogDoesNotCloseIt) {
    if (!OpenFocused(0x0000FF))
        GTEST_SKIP() << "the platform gave the chooser no focus";
    QWidget dialog; // stands in for the colour dialog taking the focus
    // Moves the focus away while the chooser is still waiting for the dialog's answer. The same
    // focus change outside the dialog would close it, as the test above shows.
    CPaletteWnd::SetColorDialogHook([&](const std::array<COLORREF, 16>&) -> std::optional<COLORREF> {
        FocusElsewhere(dialog);
        return 0x010203;
    });
    Click(owner.chooser->Palette(), CellCentre(0, 6), Qt::RightButton);
    Pump();
    EXPECT_TRUE(owner.msgs.empty());
    ASSERT_NE(owner.chooser, nullptr);
    EXPECT_FALSE(owner.chooser->IsClosed());
}

// The web colours are the usual named colours, as Qt knows them, with the list's spellings
// mapped to the usual ones and its two deliberate exceptions.
TEST(WebColors, MatchTheNamedColours) {
    TestApp();
    // Pairs of the list's spelling and the name Qt knows. PaleVioletRed is no misspelling: its
    // entry holds the colour usually called orchid.
    const std::pair<const char*, const char*> spellings[] = {
        {"FloraWhite", "floralwhite"},     {"LemonChaffon", "lemonchiffon"}, {"LightGoldenrod", "lightgoldenrodyellow"},
        {"DarkTurqoise", "darkturquoise"}, {"BlueVoilet", "blueviolet"},     {"MeduimVioletRed", "mediumvioletred"},
        {"LavenderBush", "lavenderblush"}, {"PaleVioletRed", "orchid"},
    };
    for (const SWebColor& w : WebColors()) {
        // Lower case is enough for names spelled as usual; the table above replaces the rest.
        QString name = QString::fromLatin1(w.pszName).toLower();
        for (const auto& [shown, usual] : spellings)
            if (QLatin1String(w.pszName) == QLatin1String(shown))
                name = QLatin1String(usual);
        const QColor q = QColor::fromString(name);
        ASSERT_TRUE(q.isValid()) << w.pszName;
        const COLORREF expected =
            QLatin1String(w.pszName) == QLatin1String("Gray") ? RGB(200, 200, 200) : RGB(q.red(), q.green(), q.blue());
        EXPECT_EQ(w.cr, expected) << w.pszName;
    }
}

} // namespace
