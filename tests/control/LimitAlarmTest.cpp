/*
 * Drives the limit alarm of a sensor row from the first excursion, through a failed action and its
 * highlight, to the point where the alarm is armed again. Each Signal call stands for one refresh
 * pass, and the flags in the node record carry the state from pass to pass. A failed action leaves
 * a done bit under the row's key, and a later pass consumes it and shows the row. The done bits
 * outlive a test, so the fixture resets them before and after.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "GridFakes.h"
#include "core/codes/Options.h"
#include "control/LimitAlarm.h"

namespace {

// Records what would be executed. With failNext set it reports the failure from inside the call,
// so the done bit exists before Signal returns. Despite its name the flag stays on until a test
// clears it.
class CFakeRunner : public IAlarmCommandRunner {
public:
    int ExecuteCommandText(const std::string& text, int row, int node, int source, int value,
                           const SAlarmRowKey& key) override {
        runs.push_back({text, row, node, source, value, key});
        if (failNext)
            MarkAlarmActionFailed(key, source); // what the interpreter does when the command fails
        return 0;
    }
    struct SRun {
        std::string text;
        int row, node, source, value;
        SAlarmRowKey key;
    };
    std::vector<SRun> runs;
    bool failNext = false;
};

class LimitAlarmTest : public CGridFixture {
protected:
    void SetUp() override {
        CGridFixture::SetUp();
        ResetAlarmDoneBits();
        SetAlarmCommandRunner(&runner);
        // Past the 180 seconds in which alarms are held back, so the tests can signal at once.
        gTVS.tRunTime = 200;
        gTVS.nViewType = 1;
        std::memset(&record, 0, sizeof record);
        std::memset(&record2, 0, sizeof record2);
        root1 = tree.InsertRootItem(Row("Tarvelin 1", {"", "", "", "", "COM1"}));
        tree.InsertItem(root1, Row("1", {"11111111000028"}));
        sensor1 = tree.InsertItem(root1, Row("2", {"22222222000028"}));
        root2 = tree.InsertRootItem(Row("Tarvelin 2", {"", "", "", "", "COM2"}));
        // Has the same label as sensor1 and so the same node index, but sits under another
        // adapter.
        sensor2 = tree.InsertItem(root2, Row("2", {"33333333000028"}));
    }
    void TearDown() override {
        SetAlarmCommandRunner(nullptr);
        ResetAlarmDoneBits();
        CGridFixture::TearDown();
    }
    int Signal(CTreeItem* node, SNodeInfo& rec, int kind, std::string action = "SMSto +49170 hot;") {
        return SignalLimitAlarm(tree, view, action, &rec, node, 0, kind);
    }
    CFakeRunner runner;
    SNodeInfo record, record2;
    CTreeItem *root1, *root2, *sensor1, *sensor2;
};

TEST_F(LimitAlarmTest, NothingInTheFirstThreeMinutesOrForNodesBeyond31) {
    gTVS.tRunTime = 179;
    EXPECT_EQ(Signal(sensor1, record, ALARM_UPPER), 0);
    EXPECT_EQ(record.Flags(0), 0u);
    gTVS.tRunTime = 180;
    // Label 33 is node index 32, the first one beyond 31.
    CTreeItem* far = tree.InsertItem(root1, Row("33", {"44444444000028"}));
    EXPECT_EQ(Signal(far, record, ALARM_UPPER), 0);
    EXPECT_EQ(Signal(nullptr, record, ALARM_UPPER), 0);
    EXPECT_TRUE(runner.runs.empty());
}

TEST_F(LimitAlarmTest, EndToEndActionOnceFailureShowsTheRowBackInsideArmsAgain) {
    runner.failNext = true;
    // The first call starts the action without its trailing ';' and marks the limit.
    EXPECT_EQ(Signal(sensor1, record, ALARM_UPPER), 1);
    ASSERT_EQ(runner.runs.size(), 1u);
    EXPECT_EQ(runner.runs[0].text, "SMSto +49170 hot");
    EXPECT_EQ(runner.runs[0].node, 1);
    EXPECT_EQ(runner.runs[0].source, ALARM_UPPER);
    EXPECT_EQ(record.Flags(0), CF_UPPER_ALARM);
    EXPECT_EQ(sensor1->m_nRow, -1) << "nothing shown yet";

    // The next pass consumes the done bit: the row is expanded into view, selected and red.
    EXPECT_EQ(Signal(sensor1, record, ALARM_UPPER), 1);
    EXPECT_EQ(runner.runs.size(), 1u) << "the action runs once per alarm";
    ASSERT_GE(sensor1->m_nRow, 0);
    EXPECT_EQ(tree.GetSelectedItem(), sensor1->m_nRow);
    EXPECT_EQ(tree.GetTreeItem(tree.GetSelectedItem()), sensor1) << "the real shown row is selected";
    // The focus column is one higher than the alarm kind, while the view is told the kind itself.
    EXPECT_EQ(tree.m_nFocusColumn, ALARM_UPPER + 1);
    EXPECT_EQ(sensor1->GetInfo()->m_crAlarm, kAlarmColor);
    EXPECT_EQ(gTVS.nViewType, 3);
    EXPECT_EQ(view.Count("view", 3), 1);
    EXPECT_EQ(view.Count("row", sensor1->m_nRow), 1);
    EXPECT_EQ(view.Count("column", ALARM_UPPER), 1);
    EXPECT_FALSE(IsAlarmDoneSet(AlarmKeyOf(tree, sensor1), ALARM_UPPER));

    // A further pass without a done bit takes the highlight away and tells the alarm is over.
    EXPECT_EQ(Signal(sensor1, record, ALARM_UPPER), 1);
    EXPECT_EQ(sensor1->GetInfo()->m_crAlarm, -1);
    ASSERT_FALSE(recorder.help.empty());
    EXPECT_EQ(recorder.help.back(), std::make_tuple(0x9908, 0, 0));

    // Back inside: the formatter clears the limit, the next excursion runs the action again.
    ClearLimitAlarm(tree, &record, sensor1, 0, ALARM_UPPER);
    EXPECT_EQ(record.Flags(0), 0u);
    runner.failNext = false;
    Signal(sensor1, record, ALARM_UPPER);
    EXPECT_EQ(runner.runs.size(), 2u);
}

// The first row's bit stays pending while the second row, with the same node index, goes through
// two passes without being highlighted. It is also kept per limit: signalling the upper limit
// leaves the bit of the lower one for the pass that asks for it.
TEST_F(LimitAlarmTest, DoneBitsBelongToTheirRowNotToTheNodeIndex) {
    runner.failNext = true;
    Signal(sensor1, record, ALARM_LOWER);
    // Same node index on another adapter: its alarm does not take the first row's bit.
    runner.failNext = false;
    Signal(sensor2, record2, ALARM_LOWER);
    Signal(sensor2, record2, ALARM_LOWER);
    EXPECT_EQ(sensor2->GetInfo()->m_crAlarm, -1);
    EXPECT_TRUE(IsAlarmDoneSet(AlarmKeyOf(tree, sensor1), ALARM_LOWER));
    // Lower and upper limit are independent.
    Signal(sensor1, record, ALARM_UPPER);
    EXPECT_EQ(sensor1->GetInfo()->m_crAlarm, -1);
    Signal(sensor1, record, ALARM_LOWER);
    EXPECT_EQ(sensor1->GetInfo()->m_crAlarm, kAlarmColor);
    EXPECT_EQ(record.Flags(0), CF_LOWER_ALARM | CF_UPPER_ALARM);
}

TEST_F(LimitAlarmTest, AutomaticHelpWithOption30) {
    SetOption(OPT_AUTO_HELP);
    // Set by hand before the first pass, so a single Signal already finds the bit and reaches the
    // help call.
    MarkAlarmActionFailed(AlarmKeyOf(tree, sensor1), ALARM_LOWER);
    Signal(sensor1, record, ALARM_LOWER);
    EXPECT_EQ(recorder.help.back(), std::make_tuple(0x9908, 2, 0));
    MarkAlarmActionFailed(AlarmKeyOf(tree, sensor1), 8); // not an alarm source
    EXPECT_FALSE(IsAlarmDoneSet(AlarmKeyOf(tree, sensor1), 8));
}

// One thread sets the bits while another consumes them. Marking a bit that is already set adds
// nothing, so the number consumed varies from run to run; it may not exceed the 2000 marks, or a
// mark would have been taken twice.
TEST_F(LimitAlarmTest, CommandThreadsMarkingWhileThePassConsumes) {
    const SAlarmRowKey key = AlarmKeyOf(tree, sensor1);
    std::atomic<int> marked{0};
    std::jthread writer([&] {
        for (int i = 0; i < 2000; ++i) {
            MarkAlarmActionFailed(key, i % 2 ? ALARM_LOWER : ALARM_UPPER);
            ++marked;
        }
    });
    int consumed = 0;
    // The counter goes up after each mark, so reading 2000 first means that all marks are in and
    // the bits checked next are final. The loop ends with both bits empty.
    while (marked.load() < 2000 || IsAlarmDoneSet(key, ALARM_LOWER) || IsAlarmDoneSet(key, ALARM_UPPER))
        consumed += ConsumeAlarmDone(key, ALARM_LOWER) + ConsumeAlarmDone(key, ALARM_UPPER);
    EXPECT_GT(consumed, 0);
    EXPECT_LE(consumed, 2000);
}

} // namespace
