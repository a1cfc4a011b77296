// The analog instrument window, offscreen: pictures of the painted face against references,
// probes of the needle, the OpenGL seam and its silent fallback, opening through the grid with
// stored places, the stored place itself, mouse, wheel and colour messages, printing.

#include "ChartFixture.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QPrinter>
#include <QProcess>
#include <QTest>

#include "charts/InstrumentMenus.h"
#include "charts/qt/AnalogMeter.h"
#include "charts/qt/InstrumentGLFace.h"
#include "charts/qt/PrintWindowImage.h"
#include "control/InstrumentLayout.h"
#include "core/codes/Options.h"
#include "core/codes/WindowMessages.h"
#include "core/settings/Registry.h"
#include "core/state/GpsReceiver.h"
#include "core/system/KeyState.h"
#include "core/system/SysInfo.h"
#include "core/system/Utilities.h"
#include "grid/qt/IconTable.h"
#include "grid/qt/TabulorixCtrl.h"
#include "sim/QtTestSupport.h"
#include "widgets/qt/ProgramMessage.h"

using namespace charttest;

namespace {

// Stands in for the grid: records the program messages it receives.
class CFakeGrid : public QWidget {
public:
    struct SMessage {
        std::uint32_t message, wParam, lParam;
    };
    std::vector<SMessage> m_messages;
    // Matches on message and lParam; wParam is left out, so a test that needs the sender's handle
    // walks m_messages itself, as ClosingTellsGrid does.
    bool Has(std::uint32_t message, std::uint32_t lParam) const {
        for (const SMessage& m : m_messages)
            if (m.message == message && m.lParam == lParam)
                return true;
        return false;
    }

protected:
    // Returning true ends the handling here: a program message is recorded and goes no further,
    // while other events keep the normal QWidget behaviour. Posted messages show up in the list
    // only after the event loop has run, hence the Pump() calls before the tests look.
    bool event(QEvent* e) override {
        if (e->type() == CProgramMessage::EventType()) {
            auto* m = static_cast<CProgramMessage*>(e);
            m_messages.push_back({m->Message(), static_cast<std::uint32_t>(m->WParam()), m->LParam()});
            return true;
        }
        return QWidget::event(e);
    }
};

// A desktop of one 1920 x 1080 monitor.
class CFakeDesktop : public IDesktop {
public:
    SRect PrimaryWorkArea() override { return {0, 0, 1920, 1080}; }
    // The same area for any rectangle, so the clamping of stored places and the snapping at screen
    // edges give fixed numbers wherever the tests run.
    SRect WorkAreaNearest(const SRect&) override { return {0, 0, 1920, 1080}; }
    bool GetWindowRect(WindowId, SRect&) override { return false; }
    bool BringToFront(WindowId) override { return false; }
    WindowId FindTopLevelWindow(const std::string&, const std::string&) override { return 0; }
    bool MoveWindowNoActivate(WindowId, const SRect&) override { return false; }
};

// An OpenGL face that draws nothing: it only fills the window and answers picks.
class CFakeGLFace : public IInstrumentGLFace {
public:
    explicit CFakeGLFace(QWidget* parent) : m_widget(new QWidget(parent)) {}
    // The widget is a child of the instrument window, so Qt may delete it before this face goes.
    // The QPointer is null by then and the delete does nothing; in the other order the delete also
    // takes the widget out of its parent.
    ~CFakeGLFace() override { delete m_widget.data(); }
    QWidget* Widget() override { return m_widget; }
    void Repaint() override { ++s_repaints; }
    QImage Grab() override { return QImage(); }
    int Pick(QPoint) override { return s_part; }
    void SetPartColour(int, unsigned) override {}
    void ShowInformation() override { ++s_informations; }
    QPointer<QWidget> m_widget;
    // Static because the window creates the face through a plain function pointer and the tests
    // hold no pointer to the object. The two counters are not reset between tests, so compare them
    // with an earlier reading; s_part is set back to -1 in TearDown.
    static inline int s_repaints = 0;
    static inline int s_informations = 0;
    static inline int s_part = -1;
};

IInstrumentGLFace* MakeFakeFace(QWidget* parent, CInstrumentState&) {
    return new CFakeGLFace(parent);
}
// A null result plays the OpenGL set-up that failed; the window then has to fall back to the
// painted face.
IInstrumentGLFace* MakeNoFace(QWidget*, CInstrumentState&) {
    return nullptr;
}

// Compares channel by channel, not by a summed distance: with the default of 8, a colour that is 8
// off in red, green and blue still matches, and one that is 9 off in a single channel does not.
bool Near(QColor a, QColor b, int tolerance = 8) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// Compares with tests/charts/reference/instrument/<name>.png: at most 0.5 % of the pixels may
// differ by more than 40 in a channel. TLN_UPDATE_REFERENCE=1 writes the picture instead.
void ExpectLikeReference(const QImage& image, const std::string& name) {
    const QString path =
        QString::fromStdString(std::string(TLN_SOURCE_DIR) + "/tests/charts/reference/instrument/" + name + ".png");
    // In update mode nothing is compared, so the test passes whatever was painted; the new
    // pictures have to be looked at before they are kept.
    if (qEnvironmentVariableIntValue("TLN_UPDATE_REFERENCE") == 1) {
        QDir().mkpath(QFileInfo(path).path());
        ASSERT_TRUE(image.save(path, "PNG"));
        return;
    }
    QImage ref(path);
    // The fatal assertions leave this helper, not the calling test. With a missing reference
    // picture the test is marked as failed and carries on with its next case.
    ASSERT_FALSE(ref.isNull()) << path.toStdString();
    // Both pictures go to the same format without alpha, so a difference in how the PNG was stored
    // does not count as a difference in the face.
    ref = ref.convertToFormat(QImage::Format_RGB32);
    const QImage img = image.convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(ref.size(), img.size());
    long long different = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QRgb a = img.pixel(x, y), b = ref.pixel(x, y);
            if (std::abs(qRed(a) - qRed(b)) > 40 || std::abs(qGreen(a) - qGreen(b)) > 40 ||
                std::abs(qBlue(a) - qBlue(b)) > 40)
                ++different;
        }
    // Integer division by 200 gives the 0.5 %: a 300 x 200 picture has 60000 pixels and may have
    // 300 that differ, a 300 x 100 one 150.
    EXPECT_LE(different, img.width() * img.height() / 200) << name;
}

// Base for the window tests: a fixed desktop, fixed system colours, a recording grid and keys held
// by flags. Tests change these through globals, so whatever a test installs has to be taken back
// in TearDown or it leaks into the next one.
class AnalogMeterWindowTest : public ChartTest {
protected:
    void SetUp() override {
        TestApp();
        ChartTest::SetUp();
        SetDesktop(&m_desktop);
        // Fixed colours instead of those of the machine, since the reference pictures depend on
        // them. ResetSharedColours() gets the same two values so that the shared table agrees with
        // the cache.
        SetSysColorCached(15, 0xF0F0F0);
        SetSysColorCached(18, 0x000000);
        ResetSharedColours(0xF0F0F0, 0x000000);
        m_grid = std::make_unique<CFakeGrid>();
        // The query reads m_shift and m_ctrl at the moment the window asks, so a test can press or
        // release a key on an open window by setting the flag. It captures this and therefore must
        // be removed before the fixture dies.
        SetModifierKeyQuery([this](int vk) {
            return vk == MODKEY_SHIFT ? m_shift : vk == MODKEY_CONTROL ? m_ctrl : false;
        });
    }
    void TearDown() override {
        // The window goes first, while the grid it reports to still exists: its destruction sends
        // UM_CHILD_DESTROY there. If the window has already deleted itself, the QPointer is null
        // and the delete does nothing.
        delete m_meter.data();
        m_grid.reset();
        SetInstrumentGLFaceMaker(nullptr);
        SetInstrumentPixelFormatState(0);
        SetInstrumentLinks({});
        CFakeGLFace::s_part = -1;
        gTVS.nViewType = 0;
        SetModifierKeyQuery(nullptr);
        SetInstrumentFactory(nullptr);
        SetPrintDialogHook(nullptr);
        // m_desktop is a member of the fixture, so the global pointer to it must not outlive the
        // test.
        SetDesktop(nullptr);
        ChartTest::TearDown();
    }

    // Opens a window of w x h with a scale from start to end, limits 20 and 80 and one decimal,
    // and leaves it in m_meter. A previous window is not deleted, so tests delete it before they
    // open the next. The returned reference is dead as soon as the window is deleted or closes
    // itself.
    CAnalogMeter& Open(int w, int h, int kind = 0x28, double start = 0, double end = 100) {
        SInstrumentSetup setup;
        setup.rc = {100, 100, 100 + w, 100 + h};
        setup.nType = kind;
        setup.dScaleEnd = end;
        setup.nIcon = m_icon;
        m_meter = CreateAnalogMeter(setup, m_grid.get(), nullptr);
        // The identity names the settings key of the stored place; SavePositionOnFakeDesktop
        // builds its key from the same id and index 0.
        m_meter->SetItemIdentity("0000000ABC1228", 0, kind, 1);
        m_meter->SetCaption("Vorlauf");
        m_meter->SetTitle("Vorlauf");
        m_meter->SetColor(1, 0x0000FF);
        m_meter->SetColor(3, 0xA0A0FF);
        m_meter->SetRange(start, end);
        m_meter->SetUnit("°C");
        m_meter->SetLimits(20, 80);
        m_meter->SetValueDecimals(1);
        // Sets the size again after the set-up rectangle so that the widget itself measures
        // exactly w x h, which the picture sizes and mouse points of the tests rely on.
        m_meter->resize(w, h);
        Pump();
        return *m_meter;
    }

    CFakeDesktop m_desktop;
    std::unique_ptr<CFakeGrid> m_grid;
    // A QPointer, because the window may delete itself on closing; the tests recognise that by
    // m_meter turning null.
    QPointer<CAnalogMeter> m_meter;
    bool m_shift = false;
    bool m_ctrl = false;
    int m_icon = -1; // the row's icon index for the next Open
};

// The opaque pixels of a 16 x 16 grid icon that differ from the picture at (x, y).
int IconMismatches(const QImage& picture, int index, int x, int y) {
    // Converted to a format with alpha so that see-through pixels can be told from opaque ones.
    // The caller must pass a place where the whole 16 x 16 square lies inside the picture.
    const QImage icon = CIconTable::Icon(index, 16).toImage().convertToFormat(QImage::Format_ARGB32);
    int wrong = 0;
    for (int iy = 0; iy < 16; ++iy)
        for (int ix = 0; ix < 16; ++ix) {
            const QRgb want = icon.pixel(ix, iy);
            // Partly or fully transparent icon pixels are skipped, as the face shows through
            // there. The mask drops the alpha byte, leaving the colours to match exactly.
            if (qAlpha(want) == 255 && (picture.pixel(x + ix, y + iy) & 0xFFFFFF) != (want & 0xFFFFFF))
                ++wrong;
        }
    return wrong;
}

TEST_F(AnalogMeterWindowTest, FacePictures) {
    struct Case {
        const char* name;
        int w, h;
        double start, end, low, high, value;
        bool direction;
    };
    // Beside the ordinary dial and readout these cover the edges: limits outside the scale (-1 and
    // 400 on 0..360, -50 and 150 on 0..100) and a scale whose start equals its end, where a
    // position cannot be found by dividing by the length of the scale.
    const Case cases[] = {
        {"analog_300x200", 300, 200, 0, 100, 20, 80, 42.5, false},
        {"digital_300x100", 300, 100, 0, 100, 20, 80, 42.5, false},
        {"direction_200x200", 200, 200, 0, 360, -1, 400, 0, true},
        {"limits_outside_200x200", 200, 200, 0, 100, -50, 150, 60, false},
        {"start_is_end_200x200", 200, 200, 5, 5, 0, 10, 5, false},
    };
    for (const Case& c : cases) {
        CAnalogMeter& m = Open(c.w, c.h, 0x28, c.start, c.end);
        m.SetOption(8, c.direction);
        // Replaces the limits 20 and 80 that Open() has set; option and limits must be in place
        // before the picture is taken.
        m.SetLimits(c.low, c.high);
        m.SetValue(c.value);
        const QImage img = m.FaceImage();
        ASSERT_EQ(img.size(), QSize(c.w, c.h)) << c.name;
        ExpectLikeReference(img, c.name);
        delete m_meter.data();
    }
}

TEST_F(AnalogMeterWindowTest, RowIconOnDialAndReadout) {
    // The analog face draws the icon into the static layer, the digital readout into the dynamic
    // one; the exclusive-or of both layers must give the icon's own pixels back.
    m_icon = 2;
    struct Case {
        int w, h, x, y;
    };
    // For the square window 1.05 r is 84, so the icon starts at 100 - 84 = 16 and 110 - 84 = 26.
    // The wide dial gives 300 / 20 = 15 and 200 / 20 = 10. For the readout 100 / 16 is 6 after
    // cutting off, which equals the lower bound of 6.
    const Case cases[] = {
        // 200 x 200: at the bezel, (cx - 1.05 r, cy - 1.05 r) with cx 100, cy 110, r 80
        {200, 200, 16, 26},
        // 300 x 200, wide: the upper left corner (w / 20, h / 20)
        {300, 200, 15, 10},
        // 300 x 100, digital: (w / 20, max(6, h / 16))
        {300, 100, 15, 6},
    };
    for (const Case& c : cases) {
        CAnalogMeter& m = Open(c.w, c.h);
        const QImage img = m.FaceImage().convertToFormat(QImage::Format_RGB32);
        EXPECT_EQ(IconMismatches(img, m_icon, c.x, c.y), 0) << c.w << " x " << c.h;
        delete m_meter.data();
    }
    // A window without an icon shows none there.
    m_icon = -1;
    CAnalogMeter& m = Open(300, 100);
    // The counter-check to the zeros above: compared with icon 2, a face without an icon must
    // differ in more than 20 opaque pixels. Otherwise a match would prove nothing.
    EXPECT_GT(IconMismatches(m.FaceImage().convertToFormat(QImage::Format_RGB32), 2, 15, 6), 20);
}

TEST_F(AnalogMeterWindowTest, PaintsStraightOntoAPage) {
    // A printer's page gets both passes in their own colours inside the given rectangle; the
    // window's own picture is unchanged afterwards.
    CAnalogMeter& m = Open(300, 200);
    // This green has the same value in RGB and in BGR byte order, so it can be compared directly
    // with the pixels of the page.
    m.SetColor(1, 0x00A000); // green needle
    m.SetValue(90);
    const QImage before = m.FaceImage();
    QImage page(400, 300, QImage::Format_RGB32);
    // Magenta marks the untouched paper: a pixel outside the target rectangle that no longer has
    // this colour was painted by mistake.
    page.fill(QColor(255, 0, 255));
    {
        QPainter p(&page);
        m.PaintFace(p, QRect(50, 60, 300, 200));
    }
    // The rectangle covers x 50 to 349 and y 60 to 259. Needle pixels are counted by exact colour,
    // so anti-aliased edge pixels with a mixed colour are left out and the lower bound of 30 stays
    // modest.
    int needle = 0, outside = 0;
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x) {
            const QRgb c = page.pixel(x, y) & 0xFFFFFF;
            const bool inside = x >= 50 && x < 350 && y >= 60 && y < 260;
            if (!inside)
                outside += c != 0xFF00FF;
            else if (c == 0x00A000)
                ++needle;
        }
    EXPECT_EQ(outside, 0);
    EXPECT_GT(needle, 30) << "the needle in its own colour, not prepared for a combination";
    // the needle at 90 of 0..100 points to the right of the dial's centre (x 200, hub 2 pixels)
    int right = 0;
    for (int y = 60; y < 260; ++y)
        for (int x = 197; x < 350; ++x)
            right += (page.pixel(x, y) & 0xFFFFFF) == 0x00A000;
    EXPECT_EQ(right, needle);
    // Painting to another device must not leave its colours or sizes behind in the layers of the
    // window.
    EXPECT_EQ(m.FaceImage(), before);
}

TEST_F(AnalogMeterWindowTest, LayoutFollowsSize) {
    CAnalogMeter& m = Open(300, 100);
    // The state is read after a picture has been made at the current size. At 300 x 100 that is
    // the digital readout, at 300 x 200 the dial, and the switch has to happen within the same
    // window.
    m.FaceImage();
    EXPECT_TRUE(m.State().m_bDigital);
    m.resize(300, 200);
    m.FaceImage();
    EXPECT_FALSE(m.State().m_bDigital);
}

TEST_F(AnalogMeterWindowTest, CaptionNeedsOneHundredSixtyPixels) {
    // A window with caption resized below 160 pixels of client area loses it.
    struct Case {
        int w, h;
        bool caption;
    };
    // Checks the bound from both sides: 160 x 160 keeps the caption, and one pixel less in either
    // direction alone is enough to lose it. A new window per case is needed, as the caption must
    // be shown at the start.
    for (const Case c : {Case{160, 160, true}, Case{159, 160, false}, Case{160, 159, false}}) {
        CAnalogMeter& m = Open(200, 200);
        ASSERT_TRUE(m.CaptionShown());
        m.resize(c.w, c.h);
        Pump();
        EXPECT_EQ(m.CaptionShown(), c.caption) << c.w << " x " << c.h;
        delete m_meter.data();
    }
}

TEST_F(AnalogMeterWindowTest, NeedleTipInNeedleColour) {
    CAnalogMeter& m = Open(300, 200);
    m.SetColor(1, 0x00A000); // green needle
    // Far beyond the scale end of 100. The readout still shows the true value, rounded to a whole
    // number although one decimal is set, while the needle stays at the end of the scale.
    m.SetValue(12345.678);
    EXPECT_EQ(m.State().ValueText(), "12346");
    const QImage img = m.FaceImage();
    // beyond the scale end the needle rests at the end: search the right half for the needle
    // colour, which the exclusive-or of both layers gives back over the dial plate (the plate's
    // gradient around the background colour shifts it a little)
    int found = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = img.width() / 2; x < img.width(); ++x)
            found += Near(img.pixelColor(x, y), QColor(0, 0xA0, 0), 40);
    EXPECT_GT(found, 20);
    // the left half (start of the scale) has none
    int left = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width() / 2 - 10; ++x)
            left += Near(img.pixelColor(x, y), QColor(0, 0xA0, 0), 40);
    EXPECT_EQ(left, 0);
}

TEST_F(AnalogMeterWindowTest, OpenGLSeamAndFallback) {
    // The OpenGL face needs three things together here: the option, a pixel format state other
    // than 0 and a maker that returns a face. The blocks below take them away in turn.
    SetOption(OPT_OPENGL);
    SetInstrumentPixelFormatState(1);
    {
        // no face installed: painted, silently
        CAnalogMeter& m = Open(200, 200);
        EXPECT_FALSE(m.UsesOpenGL());
        EXPECT_FALSE(m.State().m_bOpenGL);
        delete m_meter.data();
    }
    SetInstrumentGLFaceMaker(MakeNoFace);
    {
        CAnalogMeter& m = Open(200, 200);
        EXPECT_FALSE(m.UsesOpenGL()) << "a failed set-up gives the painted face";
        EXPECT_FALSE(m.FaceImage().isNull());
        delete m_meter.data();
    }
    SetInstrumentGLFaceMaker(MakeFakeFace);
    {
        CAnalogMeter& m = Open(200, 200);
        EXPECT_TRUE(m.UsesOpenGL());
        // "Hilfe" with CTRL held: the OpenGL information dialog of the face.
        m_ctrl = true;
        // Read beforehand because the counter is shared by the tests and may not start at 0.
        const int before = CFakeGLFace::s_informations;
        m.RunCommand(IM_HELP, QPoint());
        EXPECT_EQ(CFakeGLFace::s_informations, before + 1);
        m_ctrl = false;
        delete m_meter.data();
    }
    // Option and maker from the last block are still in place, so the missing face can come only
    // from the state.
    SetInstrumentPixelFormatState(0);
    {
        CAnalogMeter& m = Open(200, 200);
        EXPECT_FALSE(m.UsesOpenGL()) << "option 5 without CTRL waits for a set-up state";
        delete m_meter.data();
    }
}

TEST_F(AnalogMeterWindowTest, ClosingTellsGrid) {
    CAnalogMeter& m = Open(200, 200);
    // The handle has to be fetched now: after close() and Pump() the window is gone and m must not
    // be used any more.
    const auto handle = static_cast<std::uint32_t>(m.GetHandle());
    // SHIFT held while closing asks for the other instruments to be closed as well; the grid gets
    // UM_CLOSE_CHILD_WINDOWS for that.
    m_shift = true;
    m.close();
    Pump();
    EXPECT_TRUE(m_meter.isNull()) << "the window deletes itself";
    int destroys = 0;
    // The handle in wParam is compared too, so that a message about another window would not be
    // counted.
    for (const auto& msg : m_grid->m_messages)
        destroys += msg.message == UM_CHILD_DESTROY && msg.wParam == handle;
    EXPECT_EQ(destroys, 2) << "at close and at destruction";
    EXPECT_TRUE(m_grid->Has(UM_CLOSE_CHILD_WINDOWS, 0));

    // closed by the grid (which has forgotten it already): the grid is not called back
    m_shift = false;
    // The messages of the first window would otherwise make the check for an empty list fail.
    m_grid->m_messages.clear();
    CAnalogMeter& second = Open(200, 200);
    second.CloseWindow();
    Pump();
    EXPECT_TRUE(m_meter.isNull());
    EXPECT_TRUE(m_grid->m_messages.empty());
}

TEST_F(AnalogMeterWindowTest, SavePositionOnFakeDesktop) {
    CAnalogMeter& m = Open(200, 200);
    // The channel becomes the digit at the end of the value names: 2 gives IP2 and TLN_IS2, while
    // the test with the grid reads IP0.
    m.State().m_nChannel = 2;
    const std::string key = GetRegKeyName(1, "0000000ABC1228", 0);
    m.move(1850, 1050);
    m.resize(40, 40);
    m.SavePosition(0);
    const QRect g = m.frameGeometry();
    // The size is raised from 40 to 64 first. Then 1050 + 64 = 1114 passes the lower edge at 1080,
    // so the top becomes 1080 - 64 = 1016. To the right 1850 + 64 = 1914 still fits into 1920 and
    // the left edge stays.
    EXPECT_EQ(Settings().GetValue(key, "IP2").value_or(""), "1850 1016 64 64 0 0 0 0");
    EXPECT_EQ(g.top(), 1016) << "the window is moved to the stored place";
    EXPECT_EQ(Settings().GetValue(key, "IT").value_or(""), "1") << "40 x 40 has no caption";
    m.SavePosition(-1);
    EXPECT_TRUE(Settings().GetValue(key, "TLN_IS2").has_value());

    // SHIFT or a minimised window: nothing is stored
    Settings().DeleteValue(key, "IP2");
    m_shift = true;
    m.SavePosition(0);
    EXPECT_FALSE(Settings().GetValue(key, "IP2").has_value());
    m_shift = false;
    m.showMinimized();
    Pump();
    // Not every window system reports a window as minimised; where it does not, this part is left
    // out instead of failing.
    if (m.isMinimized()) {
        m.SavePosition(0);
        EXPECT_FALSE(Settings().GetValue(key, "IP2").has_value());
    }
}

TEST_F(AnalogMeterWindowTest, OpenThroughGridUsesStoredPlace) {
    std::strcpy(gTVS.g_TLNAdapters[0].szId, "A1000000123456");
    NewTree(0, "Tarvelin 1");
    m_root->GetInfo()->SetSubItem(4, "COM1");
    CTreeItem* row = AddRow(m_root, TemperatureCells("0000000ABC1228", "Vorlauf"), nullptr, 0x28, 0, false);
    const std::string key = RowSettingsKey(*m_tree, row);
    ASSERT_FALSE(key.empty());
    Settings().CreateKey(key);
    CAnalogMeterFactory factory;
    SetInstrumentFactory(&factory);
    struct Case {
        const char* stored;
        QRect place;
        float rotX;
    };
    // The stored text holds left, top, width and height, then the rotation, of which the fifth
    // number is the X angle. The second text has four numbers and must open at its place with
    // angle 0.
    const Case cases[] = {
        {"120 130 300 200 10 20 0 0", QRect(120, 130, 300, 200), 10},
        {"140 150 240 240", QRect(140, 150, 240, 240), 0},
    };
    for (const Case& c : cases) {
        Settings().SetValue(key, "IP0", c.stored);
        IInstrumentWindow* w = OpenInstrument(*m_tree, row, 5, 5, 0);
        ASSERT_NE(w, nullptr) << c.stored;
        auto* meter = dynamic_cast<CAnalogMeter*>(w);
        ASSERT_NE(meter, nullptr);
        // Handing the window to m_meter lets TearDown delete it if the test ends early.
        m_meter = meter;
        Pump();
        EXPECT_EQ(meter->frameGeometry(), c.place) << c.stored;
        EXPECT_EQ(meter->State().m_fRotX, c.rotX) << c.stored;
        delete m_meter.data();
        // The row would keep a pointer to the deleted window, and the next round must start with a
        // row that has no open instrument.
        row->GetInfo()->m_pChildWnd = nullptr;
    }
}

TEST_F(AnalogMeterWindowTest, DragJitterAndFixed) {
    CAnalogMeter& m = Open(200, 200);
    const QPoint start = m.pos();
    // a 1-pixel jitter does not move the window
    SendMouse(&m, QEvent::MouseButtonPress, QPoint(100, 100), Qt::LeftButton);
    SendMouse(&m, QEvent::MouseMove, QPoint(101, 101), Qt::NoButton);
    SendMouse(&m, QEvent::MouseButtonRelease, QPoint(101, 101), Qt::LeftButton);
    EXPECT_EQ(m.pos(), start);
    // a real drag does
    SendMouse(&m, QEvent::MouseButtonPress, QPoint(100, 100), Qt::LeftButton);
    SendMouse(&m, QEvent::MouseMove, QPoint(130, 110), Qt::NoButton);
    SendMouse(&m, QEvent::MouseButtonRelease, QPoint(130, 110), Qt::LeftButton);
    EXPECT_EQ(m.pos(), start + QPoint(30, 10));
    // fixed: no move, and the tooltip says so
    SetOption(OPT_FRAME_STYLE);
    // Read again because the drag before has moved the window.
    const QPoint fixedAt = m.pos();
    SendMouse(&m, QEvent::MouseButtonPress, QPoint(100, 100), Qt::LeftButton);
    SendMouse(&m, QEvent::MouseMove, QPoint(150, 150), Qt::NoButton);
    SendMouse(&m, QEvent::MouseButtonRelease, QPoint(150, 150), Qt::LeftButton);
    EXPECT_EQ(m.pos(), fixedAt);
    EXPECT_EQ(m.TooltipText(true).rfind("Vorlauf", 0), 0u);
    EXPECT_NE(m.TooltipText(true).find("Zum Verschieben Fixierung aufheben"), std::string::npos);
    // The option would hold the window in the next part too and hide whether the foreground state
    // is what stops the drag.
    ClearOption(OPT_FRAME_STYLE);
    // kept in the foreground: no move either, until released
    for (const bool topmost : {true, false}) {
        // The command is a toggle: the first round switches the foreground state on and the drag
        // is refused, the second switches it off and the window moves by 20 and 20.
        m.RunCommand(IM_TOPMOST, QPoint());
        ASSERT_EQ(m.State().m_bTopmost, topmost);
        const QPoint at = m.pos();
        SendMouse(&m, QEvent::MouseButtonPress, QPoint(100, 100), Qt::LeftButton);
        SendMouse(&m, QEvent::MouseMove, QPoint(120, 120), Qt::NoButton);
        SendMouse(&m, QEvent::MouseButtonRelease, QPoint(120, 120), Qt::LeftButton);
        EXPECT_EQ(m.pos(), topmost ? at : at + QPoint(20, 20)) << topmost;
    }
}

TEST_F(AnalogMeterWindowTest, DoubleClickOnDial) {
    {
        CAnalogMeter& m = Open(200, 200);
        // The caption is taken away so that the double-click has something to restore. At 200 x
        // 200 there is room for it, as CaptionNeedsOneHundredSixtyPixels puts the bound at 160.
        m.ShowCaption(false);
        SendMouse(&m, QEvent::MouseButtonDblClick, QPoint(100, 100), Qt::LeftButton);
        Pump();
        ASSERT_FALSE(m_meter.isNull());
        EXPECT_TRUE(m.CaptionShown()) << "200 x 200 restores the caption";
        delete m_meter.data();
    }
    CAnalogMeter& m = Open(120, 120);
    m.FaceImage();
    // Makes sure that 120 x 120 still shows the dial, so that the double-click is tested on it and
    // not on the digital readout.
    ASSERT_FALSE(m.State().m_bDigital);
    SendMouse(&m, QEvent::MouseButtonDblClick, QPoint(60, 60), Qt::LeftButton);
    Pump();
    EXPECT_TRUE(m_meter.isNull()) << "120 x 120 closes";
}

TEST_F(AnalogMeterWindowTest, WheelStopsAndGpsZoomBounds) {
    CAnalogMeter& m = Open(200, 200);
    m.State().m_fViewDistance = -24;
    for (int i = 0; i < 5; ++i)
        Wheel(&m, -120, Qt::ShiftModifier);
    // Five notches move the view by 2.5, from -24 to -21.5. Ten notches back would cover at least
    // 5.0 at the same step but end after 3.0, so the distance has run into its stop at -24.5.
    EXPECT_FLOAT_EQ(m.State().m_fViewDistance, -21.5f);
    for (int i = 0; i < 10; ++i)
        Wheel(&m, 120, Qt::ShiftModifier);
    EXPECT_FLOAT_EQ(m.State().m_fViewDistance, -24.5f);
    delete m_meter.data();

    CAnalogMeter& gps = Open(200, 200, INSTRUMENT_KIND_GPS_ALTITUDE);
    gps.State().m_nGroup = 2;
    // Starts at the lower bound. Forty notches are enough to reach 6000, and the check inside the
    // loop also catches a value that overshoots on the way and is corrected later.
    gTVS.aGpsInfo[2].dPositionZoom = 500;
    for (int i = 0; i < 40; ++i) {
        Wheel(&gps, 120);
        EXPECT_LE(gTVS.aGpsInfo[2].dPositionZoom, 6000);
    }
    EXPECT_EQ(gTVS.aGpsInfo[2].dPositionZoom, 6000);
    for (int i = 0; i < 40; ++i) {
        Wheel(&gps, -120);
        EXPECT_GE(gTVS.aGpsInfo[2].dPositionZoom, 500);
    }
    // a group outside the five receivers: the wheel zooms nothing
    gps.State().m_nGroup = 7;
    Wheel(&gps, 120);
    // Also confirms that the forty notches back brought receiver 2 down to 500 again, since the
    // loop above checked the lower bound alone.
    for (const SGPSReceiver& r : gTVS.aGpsInfo)
        EXPECT_LE(r.dPositionZoom, 500);
}

TEST_F(AnalogMeterWindowTest, PickedColourOfOpenGLFaceIsShared) {
    SetOption(OPT_OPENGL);
    SetInstrumentPixelFormatState(1);
    SetInstrumentGLFaceMaker(MakeFakeFace);
    CAnalogMeter& m = Open(200, 200);
    ASSERT_TRUE(m.UsesOpenGL());
    // The part is set directly, in place of a mouse move over it, because the colour message
    // applies to the part last picked.
    m.State().m_nPart = 31;
    SendProgramMessage(&m, UM_COLOR_CHOSEN, 0, 0x123456);
    EXPECT_EQ(gTVS.adwColors[31], 0x123456u);
    // Part 31 changes the shared colour in memory, but the settings do not give back 0x123456.
    // Part 7 below is stored, under its number written with two digits.
    EXPECT_EQ(GetRegHexValue(REG_3D_METER, "31", nullptr), 0xFFFFFFFFu);
    m.State().m_nPart = 7;
    SendProgramMessage(&m, UM_COLOR_CHOSEN, 0, 0x654321);
    EXPECT_EQ(GetRegHexValue(REG_3D_METER, "07", nullptr), 0x654321u);
    Pump();
    // The message to the grid is looked for after Pump(), so that a posted one has arrived. The -2
    // is compared as an unsigned number because Has() takes the lParam that way.
    EXPECT_TRUE(m_grid->Has(UM_LOAD_DASHBOARD, static_cast<std::uint32_t>(-2)));
}

TEST_F(AnalogMeterWindowTest, FramelessOpenGLFaceKeepsABorder) {
    SetOption(OPT_OPENGL);
    SetInstrumentPixelFormatState(1);
    SetInstrumentGLFaceMaker(MakeFakeFace);
    CAnalogMeter& m = Open(200, 200);
    ASSERT_TRUE(m.UsesOpenGL());
    // value(0) gives null when the window has no child, which the next line reports, instead of
    // reading past an empty list.
    QWidget* face = m.findChildren<QWidget*>().value(0);
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->geometry(), m.rect());
    m.ShowCaption(false);
    Pump();
    // Without a caption the face gives up one pixel on each side, so 200 x 200 would leave 198 x
    // 198, and the window paints the black line there itself. The two pixels below are taken at
    // half height from the left and right edge.
    EXPECT_EQ(face->geometry(), m.rect().adjusted(1, 1, -1, -1));
    const QImage shot = m.grab().toImage();
    EXPECT_EQ(QColor(shot.pixel(0, shot.height() / 2)), QColor(Qt::black));
    EXPECT_EQ(QColor(shot.pixel(shot.width() - 1, shot.height() / 2)), QColor(Qt::black));
    m.ShowCaption(true);
    Pump();
    EXPECT_EQ(face->geometry(), m.rect());
}

TEST_F(AnalogMeterWindowTest, PrintsOnePage) {
    CAnalogMeter& m = Open(200, 200);
    const std::string pdf = m_dir.Path() + "/instrument.pdf";
    // Takes the place of the print dialog; returning true means the user confirmed it. Writing to
    // a PDF file needs no printer on the machine.
    SetPrintDialogHook([&](QPrinter& printer, QWidget*) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(QString::fromStdString(pdf));
        return true;
    });
    EXPECT_EQ(m.PrintInstrument(), 1);
    EXPECT_GT(QFileInfo(QString::fromStdString(pdf)).size(), 0);
}

TEST_F(AnalogMeterWindowTest, PrintedPicturePlacedByOrientation) {
    CAnalogMeter& m = Open(300, 100);
    // The page (72 dpi, whole page) as pdftoppm renders it.
    const auto printedPage = [&](QPageLayout::Orientation orientation) {
        const QString pdf = QString::fromStdString(m_dir.Path() + "/instrument.pdf");
        // The hook refers to pdf and orientation by reference. That holds because
        // PrintInstrument() runs inside this lambda, and the next call installs a new hook before
        // printing.
        SetPrintDialogHook([&](QPrinter& printer, QWidget*) {
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(pdf);
            // With 72 dots per inch here and in the rendering, one printer unit is one pixel of
            // the picture. The full page puts the origin at the corner of the sheet, so no margin
            // has to be added to the expected positions.
            printer.setResolution(72);
            printer.setFullPage(true);
            printer.setPageOrientation(orientation);
            return true;
        });
        EXPECT_EQ(m.PrintInstrument(), 1);
        const QString prefix = QString::fromStdString(m_dir.Path() + "/page");
        QProcess render;
        // The option -singlefile keeps the page number out of the name, so the picture is the
        // prefix with .png. Without the program on the machine no picture appears and the null
        // check in the test fails.
        render.start("pdftoppm", {"-r", "72", "-png", "-singlefile", pdf, prefix});
        render.waitForFinished(20000);
        return QImage(prefix + ".png");
    };
    // Finds the first row that is not white. Testing each third column is enough for a picture
    // this wide; a blank page gives -1, which misses the expected position.
    const auto pictureTop = [](const QImage& page) {
        for (int y = 0; y < page.height(); ++y)
            for (int x = 0; x < page.width(); x += 3)
                if (!Near(page.pixelColor(x, y), Qt::white, 10))
                    return y;
        return -1;
    };
    const QImage portrait = printedPage(QPageLayout::Portrait);
    ASSERT_FALSE(portrait.isNull());
    EXPECT_NEAR(pictureTop(portrait), 50, 1);
    // Landscape: the picture, scaled to the page less 100 pixels, is centred from top to bottom.
    const QImage landscape = printedPage(QPageLayout::Landscape);
    ASSERT_FALSE(landscape.isNull());
    // The smaller of the two factors keeps the proportions of 300 x 100. On an A4 sheet of 842 x
    // 595 that is 742 / 300 = 2.473, not 495 / 100, so the height is 247 and the top lies at (595
    // - 247) / 2 = 174.
    const double f = std::min((landscape.width() - 100) / 300.0, (landscape.height() - 100) / 100.0);
    const int height = static_cast<int>(100 * f + 0.5);
    EXPECT_NEAR(pictureTop(landscape), (landscape.height() - height) / 2, 1);
}

// An instrument with an OpenGL face (the stand-in) on a row of a real grid.
class AnalogMeterOnRowTest : public AnalogMeterWindowTest {
protected:
    void SetUp() override {
        AnalogMeterWindowTest::SetUp();
        std::strcpy(gTVS.g_TLNAdapters[0].szId, "A1000000123456");
        NewTree(0, "Tarvelin 1");
        SCells cells = TemperatureCells("0000000ABC1228", "Vorlauf");
        // The row's recorded extremes: minimum with its time in 17 and 18, maximum with its time
        // in 19 and 20, as text with a decimal comma. The tests expect them back as 12.5 and
        // 61.25.
        cells[17] = "12,5";
        cells[18] = "03:10";
        cells[19] = "61,25";
        cells[20] = "14:45";
        m_info = AddRow(m_root, cells, nullptr, 0x28, 0, false)->GetInfo();
        m_table = std::make_unique<CTabulorixCtrl>(*m_tree);
        SetOption(OPT_OPENGL);
        SetInstrumentPixelFormatState(1);
        // Option, state and maker have to be set before the window is created below, as it chooses
        // its face then.
        SetInstrumentGLFaceMaker(MakeFakeFace);
        SInstrumentSetup setup;
        setup.rc = {100, 100, 300, 300};
        setup.nType = 0x28;
        m_meter = CreateAnalogMeter(setup, m_table.get(), nullptr);
        m_meter->SetUnit("°C");
        // Links row and window by hand, as no OpenInstrument() call does it here. Through this
        // link the window finds the check box, the extremes and the names of its row.
        m_info->m_pChildWnd = m_meter.data();
        Pump();
    }
    void TearDown() override {
        // Undone from the top down: first the row's pointer to the window, then the window, then
        // the table that refers to the tree. The base class comes last, since m_info belongs to a
        // row of the tree it looks after.
        m_info->m_pChildWnd = nullptr;
        delete m_meter.data();
        m_table.reset();
        AnalogMeterWindowTest::TearDown();
    }
    CItemInfo* m_info = nullptr;
    std::unique_ptr<CTabulorixCtrl> m_table;
};

TEST_F(AnalogMeterOnRowTest, LampDoubleClickTogglesRowCheckBox) {
    ASSERT_TRUE(m_meter->UsesOpenGL());
    // Double-clicks on the lamp (part 25) set and clear the row's check box, bit 28.
    CFakeGLFace::s_part = 25;
    for (const bool marked : {true, false}) {
        SendMouse(m_meter, QEvent::MouseButtonDblClick, QPoint(100, 100), Qt::LeftButton);
        // Row and window are compared without a Pump() in between: the double-click must have
        // changed both by the time it returns.
        EXPECT_EQ((m_info->m_nFlags & CItemInfo::kCheckFlag) != 0, marked);
        EXPECT_EQ(m_meter->State().m_bMarked, marked);
    }
    // The box ticked in the grid, and the recorded extremes, reach the instrument with the next
    // value.
    m_info->m_nFlags |= CItemInfo::kCheckFlag;
    m_meter->SetValue(5);
    EXPECT_TRUE(m_meter->State().m_bMarked);
    EXPECT_EQ(m_meter->State().m_dMin, 12.5);
    EXPECT_EQ(m_meter->State().m_dMax, 61.25);
}

TEST_F(AnalogMeterOnRowTest, TooltipReadsTheRow) {
    CAnalogMeter& m = *m_meter;
    // The general text (part 3, the case, has no name of its own) starts with name and location.
    m.State().m_nPart = 3;
    // rfind() with position 0 looks at the start of the text alone, so a result of 0 means that
    // the tooltip begins with these words.
    EXPECT_EQ(m.TooltipText(true).rfind("Vorlauf Keller\n", 0), 0u) << m.TooltipText(true);
    // A focused window over the minimum or maximum mark names it with value, unit and time.
    m.activateWindow();
    m.setFocus();
    Pump();
    // The texts for the marks need the focus. A window system that does not grant it skips the
    // rest, while the check of the general text above still counts.
    if (!m.hasFocus())
        GTEST_SKIP() << "the window system gave the window no focus";
    struct Case {
        int part;
        const char* line;
    };
    for (const Case& c : {Case{15, "\n12,5 °C am 03:10\n"}, Case{16, "\n61,25 °C am 14:45\n"}}) {
        m.State().m_nPart = c.part;
        EXPECT_NE(m.TooltipText(true).find(c.line), std::string::npos) << m.TooltipText(true);
    }
}

TEST_F(AnalogMeterWindowTest, CursorFollowsPartShiftAndView) {
    // Static because the window receives pointers to these cursors. They are created when the test
    // first runs, after SetUp() has made the application object that QCursor needs. The shapes
    // serve to tell the ids apart: 239 for the lamp shows as an open hand, 231 for turning as a
    // pointing hand.
    static const QCursor cursors[] = {QCursor(Qt::SizeHorCursor), QCursor(Qt::SizeVerCursor),
                                      QCursor(Qt::PointingHandCursor), QCursor(Qt::OpenHandCursor)};
    SInstrumentLinks links;
    links.cursor = [](int id) -> const QCursor* {
        switch (id) {
        case 207:
            return &cursors[0];
        case 219:
            return &cursors[1];
        case 231:
            return &cursors[2];
        case 239:
            return &cursors[3];
        default:
            return nullptr;
        }
    };
    SetInstrumentLinks(links);
    SetOption(OPT_OPENGL);
    SetInstrumentPixelFormatState(1);
    SetInstrumentGLFaceMaker(MakeFakeFace);
    CAnalogMeter& m = Open(200, 200);
    ASSERT_TRUE(m.UsesOpenGL());
    struct Case {
        int part;
        bool shift;
        int viewType;
        QPoint at;
        Qt::CursorShape shape;
    };
    // The lamp wins without any key. For other parts SHIFT is needed; then a colour part in view 3
    // gives the up-and-down cursor, and otherwise the place decides between turning and the plain
    // arrow.
    const Case cases[] = {
        {25, false, 0, {100, 100}, Qt::OpenHandCursor},   // the lamp: the pointing hand
        {7, false, 0, {100, 100}, Qt::ArrowCursor},       // no SHIFT: the default
        {7, true, 3, {100, 100}, Qt::SizeVerCursor},      // a colour part in the part view
        {3, true, 3, {100, 100}, Qt::PointingHandCursor}, // part 3 is no colour part: turning
        {7, true, 0, {100, 100}, Qt::PointingHandCursor}, // turning inside the inner rectangle
        {7, true, 0, {5, 5}, Qt::ArrowCursor},            // on the border
    };
    for (const Case& c : cases) {
        CFakeGLFace::s_part = c.part;
        m_shift = c.shift;
        gTVS.nViewType = c.viewType;
        SendMouse(&m, QEvent::MouseMove, c.at, Qt::NoButton);
        EXPECT_EQ(m.cursor().shape(), c.shape) << "part " << c.part << " shift " << c.shift;
        // The mouse move itself has to store the picked part, which the colour message and the
        // tooltip use later.
        EXPECT_EQ(m.State().m_nPart, c.part);
        // The general tooltip says how the mouse moves the window under this cursor.
        m.State().m_nPart = 3;
        const bool turning = c.shape == Qt::PointingHandCursor;
        EXPECT_EQ(m.TooltipText(true).find("Rotieren mit gedrückter linker Maustaste") != std::string::npos, turning);
    }
}

TEST_F(AnalogMeterWindowTest, DraggedWindowSnapsToScreenEdge) {
    CAnalogMeter& m = Open(200, 200);
    struct Case {
        int dx;
        int left;
    };
    // 7 pixels from the screen's left edge snaps to it; 20 pixels stays.
    for (const Case c : {Case{-80, 20}, Case{-13, 0}}) {
        const QPoint start = m.pos();
        SendMouse(&m, QEvent::MouseButtonPress, QPoint(100, 100), Qt::LeftButton);
        SendMouse(&m, QEvent::MouseMove, QPoint(100 + c.dx, 100), Qt::NoButton);
        SendMouse(&m, QEvent::MouseButtonRelease, QPoint(100 + c.dx, 100), Qt::LeftButton);
        EXPECT_EQ(m.pos(), QPoint(c.left, start.y())) << c.dx;
    }
}

} // namespace
