// The tray icon's state machine over a recording backend.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/foundation/Clock.h"
#include "ui/SystemTray.h"

namespace {

// Follows the icon as a user would see it, present and visible, and keeps the last values handed
// over. The tests can so compare what CSystemTray returns with what it really asked of its
// backend.
class CFakeTray : public ITrayBackend {
public:
    bool SupportsMessages() override { return bMessages; }
    bool HostAvailable() override { return true; }
    bool Add(int icon, const std::string& tip, bool hidden) override {
        // Counted before the host check, so failed attempts count too and 0 means that no add was
        // tried. A failed add leaves the other fields as they were.
        ++nAdds;
        if (!bHost)
            return false;
        bPresent = true;
        bVisible = !hidden;
        nIcon = icon;
        strTip = tip;
        return true;
    }
    bool Remove() override {
        bPresent = bVisible = false;
        return true;
    }
    bool SetHidden(bool hidden) override {
        // An icon that was not added cannot become visible, whatever is asked.
        bVisible = bPresent && !hidden;
        return true;
    }
    bool SetIcon(int icon) override {
        icons.push_back(icon);
        nIcon = icon;
        return true;
    }
    bool ShowMessage(const std::string& title, const std::string& text, int, int timeoutMs) override {
        strTitle = title;
        strText = text;
        nTimeoutMs = timeoutMs;
        ++nMessages;
        return true;
    }
    bool StartTimer(int periodMs) override {
        nTimerMs = periodMs;
        return true;
    }
    bool StopTimer() override {
        // 0 stands for a stopped timer.
        nTimerMs = 0;
        return true;
    }

    bool bMessages = true;
    bool bHost = true;
    bool bPresent = false, bVisible = false;
    int nAdds = 0, nIcon = -1, nMessages = 0, nTimeoutMs = 0, nTimerMs = 0;
    std::string strTip, strTitle, strText;
    std::vector<int> icons;
};

// Writes the callbacks into one list, so that their order is checked too, such as "show" before a
// command.
class CFakeTarget : public ITrayTarget {
public:
    void ShowAndActivate() override { events.push_back("show"); }
    void PostCommand(int id) override { events.push_back("command " + std::to_string(id)); }
    void ShowTrayMenu() override { events.push_back("menu"); }
    void BalloonClicked() override { events.push_back("balloon"); }
    std::vector<std::string> events;
};

TEST(SystemTray, TextsAreCutToTheirFields) {
    CFakeTray backend;
    CSystemTray tray(backend);
    const std::string tip(200, 't');
    const std::string text(300, 'x');
    // 80 characters of two bytes each: the cut never splits one.
    std::string title;
    for (int i = 0; i < 80; ++i)
        title += "ä";
    // The tip, text and title are all longer than their fields. The 30 seconds reach the backend
    // as 30000 ms.
    ASSERT_EQ(tray.CreateTrayIcon(tip, 155, false, &text, &title, NIIF_INFO, 30), 1);
    EXPECT_EQ(backend.strTip.size(), 127u);
    EXPECT_EQ(backend.strText.size(), 255u);
    // The limit counts characters and not bytes: 63 characters of two bytes each are 126 bytes.
    EXPECT_EQ(backend.strTitle.size(), 63u * 2);
    EXPECT_EQ(backend.nTimeoutMs, 30000);
    ASSERT_EQ(tray.ShowTrayBalloon(text, title, NIIF_WARNING, 5), 1);
    EXPECT_EQ(backend.strText.size(), 255u);
    EXPECT_EQ(backend.strTitle.size(), 63u * 2);
    EXPECT_EQ(CutText("abc", 5), "abc");
    // Two characters are kept, which take three bytes here.
    EXPECT_EQ(CutText("aäb", 2), "aä");
}

TEST(SystemTray, HideAndShow) {
    CFakeTray backend;
    CSystemTray tray(backend);
    tray.CreateTrayIcon("tip", 155, false, nullptr, nullptr, NIIF_INFO, 30);
    ASSERT_TRUE(backend.bVisible);
    EXPECT_EQ(tray.HideTrayIcon(), 1);
    EXPECT_FALSE(backend.bVisible);
    EXPECT_TRUE(backend.bPresent);     // hidden, not removed
    // The result tells whether the icon was visible before the call: 0 when it had to be shown, 1
    // when nothing was to do.
    EXPECT_EQ(tray.ShowTrayIcon(), 0); // it made the icon visible
    EXPECT_EQ(tray.ShowTrayIcon(), 1);
    EXPECT_TRUE(backend.bVisible);
}

TEST(SystemTray, WithoutBalloonsHidingRemoves) {
    CFakeTray backend;
    // Without message support the tray removes the icon where it would otherwise hide it.
    backend.bMessages = false;
    CSystemTray tray(backend);
    tray.CreateTrayIcon("tip", 155, false, nullptr, nullptr, NIIF_INFO, 30);
    EXPECT_EQ(tray.HideTrayIcon(), 1);
    EXPECT_FALSE(backend.bPresent);
    EXPECT_TRUE(tray.IsGone());
    EXPECT_EQ(tray.ShowTrayBalloon("text", "title", NIIF_INFO, 5), 0); // no balloons at all
    EXPECT_EQ(tray.ShowTrayIcon(), 1);                                 // added again
    EXPECT_TRUE(backend.bVisible);
}

TEST(SystemTray, EmptyBalloonKeepsAHiddenIconHidden) {
    CFakeTray backend;
    CSystemTray tray(backend);
    tray.CreateTrayIcon("tip", 155, false, nullptr, nullptr, NIIF_INFO, 30);
    tray.HideTrayIcon();
    // An empty text counts as success and reaches the backend, but gives no reason to bring the
    // icon back.
    EXPECT_EQ(tray.ShowTrayBalloon("", "", NIIF_INFO, 15), 1);
    EXPECT_FALSE(backend.bVisible);
    EXPECT_TRUE(tray.IsHidden());
    EXPECT_EQ(backend.strText, "");
    // A balloon with a text shows the icon again.
    tray.ShowTrayBalloon("Gerät", "Titel", NIIF_INFO, 15);
    EXPECT_TRUE(backend.bVisible);
    EXPECT_FALSE(tray.IsHidden());
}

TEST(SystemTray, HiddenCreationWithoutBalloonsAddsNothing) {
    CFakeTray backend;
    backend.bMessages = false;
    CSystemTray tray(backend);
    // Success although nothing is added: on such a backend a hidden icon is simply one that is not
    // there.
    EXPECT_EQ(tray.CreateTrayIcon("tip", 155, true, nullptr, nullptr, NIIF_INFO, 30), 1);
    EXPECT_EQ(backend.nAdds, 0);
}

TEST(SystemTray, AnimationCyclesAndRestoresTheIcon) {
    // The end of the animation is measured with the program clock, so the test can move time by
    // hand.
    CManualClock clock(1000000, 0);
    CProgramClockScope scope(clock);
    CFakeTray backend;
    CSystemTray tray(backend);
    tray.CreateTrayIcon("tip", 155, false, nullptr, nullptr, NIIF_INFO, 30);
    ASSERT_EQ(tray.LoadAnimationIcons(60, 67), 1);
    // A tick every 50 ms for 20 seconds.
    ASSERT_EQ(tray.StartIconAnimation(50, 20), 1);
    EXPECT_EQ(backend.nTimerMs, 50);
    for (int i = 0; i < 10; ++i)
        tray.OnTimer();
    // The first tick already moves on to 61, because the cycle starts from 60. After 67 it wraps
    // to 60, so ten ticks end at 62.
    EXPECT_EQ(backend.icons, (std::vector<int>{61, 62, 63, 64, 65, 66, 67, 60, 61, 62}));
    // Exactly 20 seconds still animate. Only the tick after the 21st second stops the timer and
    // puts icon 155 back.
    clock.Advance(20);
    tray.OnTimer(); // 20 s are not over yet
    EXPECT_TRUE(tray.IsAnimating());
    clock.Advance(1);
    tray.OnTimer();
    EXPECT_FALSE(tray.IsAnimating());
    EXPECT_EQ(backend.nTimerMs, 0);
    EXPECT_EQ(backend.nIcon, 155);
    // A range whose first icon lies above its last is refused.
    EXPECT_EQ(tray.LoadAnimationIcons(67, 60), 0);
}

TEST(SystemTray, Notifications) {
    CFakeTray backend;
    CSystemTray tray(backend);
    CFakeTarget target;
    tray.CreateTrayIcon("tip", 155, false, nullptr, nullptr, NIIF_INFO, 30);
    tray.SetNotifyTarget(&target);
    // The 0 is a separator and takes up a position, so position 3 is command 112.
    tray.SetMenuCommands({32786, 57664, 0, 112, 57665});
    const struct {
        int item;
        bool byPosition;
        std::vector<std::string> events;
    } cases[] = {
        {0, true, {"show", "command 32786"}},
        {3, true, {"show", "command 112"}},
        {2, true, {"show"}}, // the separator runs nothing
        {57664, false, {"show", "command 57664"}},
    };
    for (const auto& c : cases) {
        target.events.clear();
        // The item is a position or a command id, depending on the second argument.
        tray.SetTrayMenuDefault(c.item, c.byPosition);
        EXPECT_EQ(tray.OnTrayNotify(kTrayIconId, TRAY_LBUTTONDBLCLK), 1);
        EXPECT_EQ(target.events, c.events) << c.item;
    }
    target.events.clear();
    // A notification for another icon id returns 0 and triggers nothing.
    EXPECT_EQ(tray.OnTrayNotify(kTrayIconId + 1, TRAY_LBUTTONDOWN), 0); // another icon
    tray.OnTrayNotify(kTrayIconId, TRAY_LBUTTONDOWN);
    tray.OnTrayNotify(kTrayIconId, TRAY_RBUTTONUP);
    tray.OnTrayNotify(kTrayIconId, TRAY_BALLOONUSERCLICK);
    // A notification of the own icon that needs no action still returns 1 and adds no event to the
    // list below.
    EXPECT_EQ(tray.OnTrayNotify(kTrayIconId, 0x200), 1);
    EXPECT_EQ(target.events, (std::vector<std::string>{"show", "menu", "balloon"}));
}

TEST(SystemTray, PendingAddIsRetriedWhenAHostAppears) {
    CFakeTray backend;
    backend.bHost = false;
    CSystemTray tray(backend);
    // The add fails without a host, but the wish is remembered as pending.
    EXPECT_EQ(tray.CreateTrayIcon("tip", 155, false, nullptr, nullptr, NIIF_INFO, 30), 0);
    EXPECT_TRUE(tray.IsAddPending());
    backend.bHost = true;
    tray.OnTrayHostChanged();
    EXPECT_FALSE(tray.IsAddPending());
    EXPECT_TRUE(backend.bVisible);
    // An icon the user hid is not shown by a host change.
    tray.HideTrayIcon();
    // Only a pending add is carried out on a host change, and this icon has none left.
    tray.OnTrayHostChanged();
    EXPECT_FALSE(backend.bVisible);
}

} // namespace
