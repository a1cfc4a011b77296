// The tree-grid widget offscreen: the model against the item-model rules while rows expand,
// collapse, sort and rebuild; keys, mouse, editors, header and drag and drop.

#include <QAbstractItemModelTester>
#include <QClipboard>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QScrollBar>
#include <QSignalSpy>
#include <memory>

#include "GridWidgetFixture.h"
#include "core/codes/Kinds.h"
#include "core/codes/Options.h"
#include "core/codes/WindowMessages.h"
#include "core/settings/Registry.h"
#include "core/system/Utilities.h"
#include "grid/GridLiveServices.h"
#include "grid/GridServices.h"
#include "grid/RowDrawingRules.h"
#include "grid/RowIdentity.h"
#include "grid/qt/CellEditors.h"
#include "grid/qt/GridHeader.h"
#include "grid/qt/GridModel.h"

namespace {

// The tester is attached before the tree is built, so the row insertions of the build are checked
// as well. In Fatal mode the first breach of the item-model rules aborts the run, and
// ExpectModelMirrorsList then compares the model with the tree's list after each step.
TEST_F(GridWidgetTest, ModelFollowsExpandCollapseSortAndRebuild) {
    MakeGrid();
    QAbstractItemModelTester tester(grid->GridModel(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    auto roots = BuildSampleTree(tree, 120);
    Show(2);
    ExpectModelMirrorsList();
    // The row count with everything expanded. It is the reference for the collapse, which must go
    // below it, and for ExpandAll, which must come back to exactly this number.
    const int all = tree.GetRowCount();
    tree.Collapse(roots[0]);
    ExpectModelMirrorsList();
    EXPECT_LT(tree.GetRowCount(), all);
    tree.Expand(roots[0], roots[0]->m_nRow); // one level: the devices come back collapsed
    ExpectModelMirrorsList();
    int last = roots[0]->m_nRow;
    tree.ExpandAll(roots[0], last);
    ExpectModelMirrorsList();
    EXPECT_EQ(tree.GetRowCount(), all);
    // A deeper collapse and expand of a device with channels.
    CTreeItem* device = Child(roots[0], 0);
    // Node 1 takes types[1 % 5], the second code of the first plan, which gives it a channel row
    // besides its own. Without a child the collapse and expand below would change nothing and
    // prove nothing.
    ASSERT_TRUE(device->HasChildren());
    tree.Collapse(device);
    ExpectModelMirrorsList();
    tree.Expand(device, device->m_nRow);
    ExpectModelMirrorsList();
    // Sorting (a reset) and a rebuild.
    grid->OnHdnItemClick(3);
    ExpectModelMirrorsList();
    grid->OnHdnItemClick(6);
    ExpectModelMirrorsList();
    // This ends the life of the items that roots and device point to, so neither may be used from
    // here on. The rows needed later are fetched anew from the tree.
    tree.DeleteAll();
    EXPECT_EQ(grid->GridModel()->rowCount(), 0);
    BuildSampleTree(tree, 60);
    ExpectModelMirrorsList();
    // Cell texts reach the model.
    CTreeItem* node = tree.GetTreeItem(3);
    // Sub-item n is shown in column n + 1, because column 0 holds the item text. Sub-item 5 is
    // therefore read back from the model at column 6, and the same shift by one applies throughout
    // these tests.
    node->m_pInfo->SetSubItem(5, "77.70");
    ASSERT_TRUE(tree.UpdateCellText(node, 5, true));
    EXPECT_EQ(grid->GridModel()->index(3, 6).data().toString(), "77.70");
}

// Between BeginRefreshBatch and EndRefreshBatch the control gathers changed cells and announces
// them as one rectangle. Thirty rows with two cells each make 60 updates but a single dataChanged
// signal.
TEST_F(GridWidgetTest, CellChangesOfAPassComeAsOneNotification) {
    MakeGrid();
    BuildSampleTree(tree, 80);
    Show(2);
    // The spy is created after the tree is built and shown, so signals from the setup do not enter
    // its count.
    QSignalSpy spy(grid->GridModel(), &QAbstractItemModel::dataChanged);
    grid->BeginRefreshBatch();
    for (int row = 10; row < 40; ++row) {
        CTreeItem* node = tree.GetTreeItem(row);
        node->m_pInfo->SetSubItem(5, std::to_string(row));
        tree.UpdateCellText(node, 5, true);
        // The text of sub-item 17 is not changed here, yet its column must be part of the
        // announced range.
        tree.UpdateCellText(node, 17, true);
    }
    EXPECT_EQ(spy.count(), 0);
    grid->EndRefreshBatch();
    ASSERT_EQ(spy.count(), 1);
    const auto topLeft = spy.at(0).at(0).value<QModelIndex>();
    const auto bottomRight = spy.at(0).at(1).value<QModelIndex>();
    EXPECT_EQ(topLeft.row(), 10);
    EXPECT_EQ(bottomRight.row(), 39);
    // The range is the bounding box of the changed cells: sub-items 5 and 17 give columns 6 to 18,
    // including the untouched columns between them, and rows 10 to 39.
    EXPECT_EQ(topLeft.column(), 6);
    EXPECT_EQ(bottomRight.column(), 18);
    // Outside a batch every cell is announced at once.
    tree.UpdateCellText(tree.GetTreeItem(5), 5, true);
    // The count goes from 1 to 2 although the text of this cell is the same as before.
    EXPECT_EQ(spy.count(), 2);
}

// SetSortIcon takes the sort column and the view, and it rewrites the formats of the headings as a
// side effect. The two calls build on each other, so their order matters for heading 2.
TEST_F(GridWidgetTest, SortIconSetsTheAlignmentOfEveryHeading) {
    MakeGrid();
    InsertSampleColumns(tree);
    auto format = [&](int column) { return tree.GetColumn(column)->nFormat; };
    // The alignment role may combine horizontal and vertical flags. The mask leaves the horizontal
    // part, which can then be compared with a single flag.
    auto headerAlignment = [&](int column) {
        return grid->GridModel()->headerData(column, Qt::Horizontal, Qt::TextAlignmentRole).toInt() &
               Qt::AlignHorizontal_Mask;
    };
    // The meter-register view right-aligns every heading, the variant column included.
    EXPECT_EQ(grid->SetSortIcon(3, 5), 1);
    for (int column = 0; column < tree.GetColumnCount(); ++column)
        EXPECT_EQ(format(column), LVCFMT_RIGHT) << column;
    EXPECT_EQ(headerAlignment(3), static_cast<int>(Qt::AlignRight));
    // Other views: numbers right, the bar centred, texts left; heading 2 keeps its format.
    grid->SetSortIcon(3, 2);
    EXPECT_EQ(format(3), LVCFMT_LEFT);
    EXPECT_EQ(format(6), LVCFMT_RIGHT);
    EXPECT_EQ(format(9), LVCFMT_CENTER);
    EXPECT_EQ(format(15), LVCFMT_LEFT);
    // Heading 2 is inserted left-aligned, so the right alignment found here can only come from the
    // first call. This shows that the second call passed over it.
    EXPECT_EQ(format(2), LVCFMT_RIGHT);
    EXPECT_EQ(headerAlignment(3), static_cast<int>(Qt::AlignLeft));
    EXPECT_EQ(headerAlignment(9), static_cast<int>(Qt::AlignHCenter));
    EXPECT_EQ(tree.m_nSortedCol, 3);
}

// Focus moves along the visible columns and skips the hidden ones: from 0 to 3, 6 and 7, then back
// to 6, 3 and 0. Tab and SHIFT+Tab work through posted keys, so their effect shows after Pump,
// while the arrow keys act at once.
TEST_F(GridWidgetTest, KeysMoveTheFocusCell) {
    MakeGrid();
    auto roots = BuildSampleTree(tree, 40);
    Show(0);                                    // columns 3, 6, 7 and 9
    const int row = Child(roots[1], 0)->m_nRow; // a timer row without children
    tree.SetSelectedRow(row);
    tree.m_nFocusColumn = 0;
    Key(grid.get(), Qt::Key_Right);
    EXPECT_EQ(tree.m_nFocusColumn, 3);
    Key(grid.get(), Qt::Key_Right);
    EXPECT_EQ(tree.m_nFocusColumn, 6);
    Key(grid.get(), Qt::Key_Tab); // posts a Right
    Pump();
    EXPECT_EQ(tree.m_nFocusColumn, 7);
    Key(grid.get(), Qt::Key_Backtab); // SHIFT+Tab posts a Left
    Pump();
    EXPECT_EQ(tree.m_nFocusColumn, 6);
    Key(grid.get(), Qt::Key_Left);
    Key(grid.get(), Qt::Key_Left);
    EXPECT_EQ(tree.m_nFocusColumn, 0);
    Pump();
    // The moves above have posted messages too. Pump delivers them first and the list is then
    // emptied, so the counts below belong to one single key press.
    recorder.m_Messages.clear();
    Key(grid.get(), Qt::Key_Right);
    Pump();
    EXPECT_EQ(recorder.Count(UM_SELECTION_CHANGED), 1);
    EXPECT_EQ(recorder.Count(UM_REFRESH_CLASS_CHART), 1);
    EXPECT_EQ(recorder.Count(UM_REFRESH_3D_CHART), 1);
    // Ctrl+Tab cycles the focus through the parent.
    Key(grid.get(), Qt::Key_Tab, Qt::ControlModifier);
    Pump();
    EXPECT_EQ(recorder.Count(UM_CYCLE_FOCUS), 1);

    // Right on a collapsed root at position 0 expands it; Left on it again collapses it.
    tree.Collapse(roots[1]);
    tree.SetSelectedRow(roots[1]->m_nRow);
    tree.m_nFocusColumn = 0;
    // At position 0 the arrow keys work on the tree instead of the column, provided the row has
    // something to open or close. The timer row used above has no children, so there Right moved
    // on to column 3.
    Key(grid.get(), Qt::Key_Right);
    EXPECT_FALSE(roots[1]->m_bCollapsed);
    Key(grid.get(), Qt::Key_Left);
    EXPECT_TRUE(roots[1]->m_bCollapsed);
    // Left on a child row at position 0 selects its parent.
    tree.Expand(roots[1], roots[1]->m_nRow);
    // With 40 rows asked for, each of the first six roots gets 40 / 7 = 5 rows including itself,
    // so the third child exists. It has a row to select because the root was expanded just before.
    tree.SetSelectedRow(Child(roots[1], 2)->m_nRow);
    Key(grid.get(), Qt::Key_Left);
    EXPECT_EQ(tree.GetSelectedItem(), roots[1]->m_nRow);
    // Keypad minus and plus collapse and expand the selected row.
    Key(grid.get(), Qt::Key_Minus, Qt::KeypadModifier);
    EXPECT_TRUE(roots[1]->m_bCollapsed);
    Key(grid.get(), Qt::Key_Plus, Qt::KeypadModifier);
    EXPECT_FALSE(roots[1]->m_bCollapsed);
}

// The sign of the wheel delta gives the direction and its size is ignored: -360 moves from row 4
// to row 5, not to row 7.
TEST_F(GridWidgetTest, OneWheelNotchIsOneRow) {
    MakeGrid();
    BuildSampleTree(tree, 40);
    Show(2);
    tree.SetSelectedRow(4);
    Wheel(grid->viewport(), -360); // a large delta is still one step
    Pump();
    EXPECT_EQ(tree.GetSelectedItem(), 5);
    Wheel(grid->viewport(), 120);
    Pump();
    EXPECT_EQ(tree.GetSelectedItem(), 4);
    tree.m_nFocusColumn = 3;
    Wheel(grid->viewport(), -120, Qt::ShiftModifier); // SHIFT: one column right
    Pump();
    // Column 4 is hidden in view 2, so one step to the right from column 3 ends at 5.
    EXPECT_EQ(tree.m_nFocusColumn, 5);
}

// The editor reports its end to the grid's default sink, which keeps one record per edit. A record
// with a text means commit, one without a text means cancel. The test reads the records in order,
// so each edit must be finished before the next one starts.
TEST_F(GridWidgetTest, ReturnStartsTheEditorWhichCommitsOrCancels) {
    MakeGrid();
    auto roots = BuildSampleTree(tree, 40);
    Show(2);
    CTreeItem* node = Child(roots[2], 0); // an Info row
    const int row = node->m_nRow;
    tree.SetSelectedRow(row);
    tree.m_nFocusColumn = 3; // the name
    Key(grid.get(), Qt::Key_Return);
    auto* edit = qobject_cast<CListEditCtrl*>(grid->ActiveEditor());
    ASSERT_NE(edit, nullptr);
    Pump();
    EXPECT_EQ(edit->text().toStdString(), node->m_pInfo->GetSubItem(2));
    // CellRect counts from the viewport's corner, but the editor's geometry counts from the
    // grid's. The viewport's own x position makes up the difference.
    EXPECT_EQ(edit->geometry().left(), grid->CellRect(row, 3).left() + grid->viewport()->x());
    // The editor opens with its whole text selected, so typing replaces the old name instead of
    // adding to it.
    TypeText(edit, "Flur");
    EXPECT_EQ(edit->text(), "Flur");
    Key(edit, Qt::Key_Return);
    Pump();
    // This is a reference to the sink's list, so the records of the later edits show up in it
    // without fetching it again.
    auto& ended = grid->DefaultEditSink().m_Ended;
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].nRow, row);
    EXPECT_EQ(ended[0].nColumn, 3);
    EXPECT_EQ(ended[0].nControlId, IDC_CELL_EDIT);
    ASSERT_TRUE(ended[0].text.has_value());
    EXPECT_EQ(*ended[0].text, "Flur");
    EXPECT_EQ(grid->ActiveEditor(), nullptr);

    // Esc ends the edit too, without a text.
    Key(grid.get(), Qt::Key_Return);
    edit = qobject_cast<CListEditCtrl*>(grid->ActiveEditor());
    ASSERT_NE(edit, nullptr);
    Pump();
    TypeText(edit, "X");
    Key(edit, Qt::Key_Escape);
    Pump();
    ASSERT_EQ(ended.size(), 2u);
    EXPECT_EQ(ended[1].nRow, row);
    EXPECT_FALSE(ended[1].text.has_value());

    // A letter in the lower-limit column is dropped with a beep.
    gTVS.g_ViewState[2].dwVisibleColumns |= (1u << 13) | (1u << 14);
    tree.m_nFocusColumn = 14;
    Key(grid.get(), Qt::Key_Return);
    edit = qobject_cast<CListEditCtrl*>(grid->ActiveEditor());
    ASSERT_NE(edit, nullptr);
    Pump();
    edit->setText("1");
    // The beep counter keeps running across edits, so the test compares it with its value just
    // before the key press and not with zero.
    const int beeps = EditorBeepCount();
    TypeText(edit, "a");
    EXPECT_EQ(edit->text(), "1");
    EXPECT_EQ(EditorBeepCount(), beeps + 1);
    Key(edit, Qt::Key_Tab); // Tab ends the edit and moves on
    Pump();
    ASSERT_EQ(ended.size(), 3u);
    // Tab commits like Return does: the record carries a text, here the "1" that was left after
    // the letter was refused.
    EXPECT_EQ(*ended[2].text, "1");
    EXPECT_EQ(tree.m_nFocusColumn, 15);

    // A column hidden by the view's mask gets no editor; a root row is not handled.
    EXPECT_EQ(grid->StartCellEdit(row, 4), nullptr);
    tree.SetSelectedRow(roots[2]->m_nRow);
    tree.m_nFocusColumn = 3;
    Key(grid.get(), Qt::Key_Return);
    EXPECT_EQ(grid->ActiveEditor(), nullptr);
}

// Control type, list and text are stored under sub-item 14, while the editor is opened on column
// 15. The result carries the chosen text and also its index in the list.
TEST_F(GridWidgetTest, ComboOpensAtOnceAndReportsTheChoice) {
    MakeGrid();
    auto roots = BuildSampleTree(tree, 30);
    Show(3);
    CTreeItem* node = Child(roots[2], 0);
    node->m_pInfo->SetControlType(14, CItemInfo::COMBOBOX);
    node->m_pInfo->SetColumnList(14, {"Aus", "Mail Alarm", "SMS Alarm"});
    node->m_pInfo->SetSubItem(14, "mail");
    tree.RefreshRow(node);
    // The combo box is deleted once the choice has ended. The QPointer then becomes null, which
    // lets the test check the deletion without touching a dead object.
    QPointer<CComboInListView> combo = qobject_cast<CComboInListView*>(grid->StartComboEdit(node->m_nRow, 15));
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->count(), 3);
    EXPECT_EQ(combo->currentIndex(), 1); // the entry that begins with the text, any case
    combo->setCurrentIndex(2);
    combo->hidePopup(); // closing the list gives the focus back and ends the choice
    Pump();
    EXPECT_TRUE(combo.isNull());
    auto& ended = grid->DefaultEditSink().m_Ended;
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].nControlId, IDC_CELL_COMBO);
    EXPECT_EQ(ended[0].nMask, LVIF_TEXT | LVIF_PARAM);
    EXPECT_EQ(*ended[0].text, "SMS Alarm");
    // The index of "SMS Alarm" in the list of three, counted from 0.
    EXPECT_EQ(ended[0].lParam, 2);
}

// Esc must leave a record without a text here too, as it does in the text editor.
TEST_F(GridWidgetTest, DateEditorOfATimerRow) {
    MakeGrid();
    auto roots = BuildSampleTree(tree, 30);
    Show(3);
    CTreeItem* timer = Child(roots[1], 0); // node 1: type 161 (weekly)
    ASSERT_EQ(tree.GetItemType(timer), 161);
    // The first timer node belongs to node number 1. The whole part of a weekly time is the
    // weekday counted from Monday as 0, and the fraction is the time of day: 5 is Saturday and 6.0
    // / 24 is 06:00.
    gTVS.aKalendroNodes[0].adTimer[0] = 5.0 + 6.0 / 24; // Saturday 06:00
    auto* editor = qobject_cast<CMyDateTimeCtrl*>(grid->StartDateTimeEdit(timer->m_nRow, 14));
    ASSERT_NE(editor, nullptr);
    Pump();
    EXPECT_EQ(editor->displayFormat(), "ddd, HH:mm");
    // The editor works with a day number two higher than the stored weekday: 5.25 becomes 7.25.
    // The fraction stays as it is, so the time is still 06:00.
    EXPECT_NEAR(editor->GetCurrentTime(), 7.25, 1e-6);
    EXPECT_EQ(editor->dateTime().time(), QTime(6, 0));
    Key(editor, Qt::Key_Escape);
    Pump();
    ASSERT_EQ(grid->DefaultEditSink().m_Ended.size(), 1u);
    EXPECT_FALSE(grid->DefaultEditSink().m_Ended[0].text.has_value());
}

// A wheel notch steps an in-place editor as one press of an arrow key does, one step however
// far the wheel turned: the slider and the text field step as their Down and Left keys do on a
// turn away from the user, the list and the date as their Up keys do.
TEST_F(GridWidgetTest, WheelNotchStepsTheEditorOnce) {
    // The last two cases sit at the ends of the range 0 to 200, where a further step must change
    // nothing.
    struct {
        int start;
        int delta;
        int expected;
    } sliderCases[] = {
        {10, 120, 9}, {10, -120, 11}, {10, -360, 11}, {0, 120, 0}, {200, -120, 200},
    };
    for (const auto& c : sliderCases) {
        CSliderInListView slider(0, 6, c.start, 200, nullptr);
        // The spy is connected after the constructor has set the starting position, so it counts
        // changes made by the wheel. At an end of the range that is none.
        QSignalSpy moved(&slider, &QSlider::valueChanged);
        Wheel(&slider, c.delta);
        EXPECT_EQ(slider.value(), c.expected) << "slider from " << c.start << " by " << c.delta;
        EXPECT_EQ(moved.count(), c.expected != c.start ? 1 : 0);
    }

    // An index of -1 means that nothing is chosen yet. A turn towards the user then picks the
    // first entry, and a turn away leaves the list without a choice.
    struct {
        int start;
        int delta;
        int expected;
    } comboCases[] = {
        {1, 120, 0}, {1, -360, 2}, {2, -120, 2}, {0, 120, 0}, {-1, -120, 0}, {-1, 120, -1},
    };
    for (const auto& c : comboCases) {
        CComboInListView combo(0, 15, {"Aus", "Mail Alarm", "SMS Alarm"}, nullptr);
        combo.setCurrentIndex(c.start);
        // QComboBox sends activated for a user's choice and not for setCurrentIndex. The wheel
        // step must therefore count as a choice by the user, but a turn that changes nothing must
        // not.
        QSignalSpy chosen(&combo, &QComboBox::activated);
        Wheel(&combo, c.delta);
        EXPECT_EQ(combo.currentIndex(), c.expected) << "list from " << c.start << " by " << c.delta;
        EXPECT_EQ(chosen.count(), c.expected != c.start ? 1 : 0);
    }

    // The step applies to the day, the first section of the format set below. Away from the user
    // goes from the 18th to the 19th, and three notches the other way still go back one day, to
    // the 17th.
    struct {
        int delta;
        QDate expected;
    } dateCases[] = {
        {120, QDate(2006, 10, 19)},
        {-360, QDate(2006, 10, 17)},
    };
    for (const auto& c : dateCases) {
        CMyDateTimeCtrl date(0, 14, "", nullptr);
        date.SetFormat("dd.MM.yyyy");
        date.SetTime(DateTimeToDays(QDateTime(QDate(2006, 10, 18), QTime(10, 0))));
        Wheel(&date, c.delta);
        EXPECT_EQ(date.date(), c.expected) << "date by " << c.delta;
    }

    // In these cases only a turn away from the user moves the cursor, one place to the left. With
    // the whole text selected the cursor stands at 5, so it goes to 4 and the selection is
    // dropped. A turn towards the user leaves both cursor and selection as they were.
    struct {
        int cursor; // -1: the whole text selected, as the editor opens
        int delta;
        int expectedCursor;
        bool expectedSelection;
    } textCases[] = {
        {-1, 120, 4, false}, {-1, -120, 5, true}, {3, 120, 2, false}, {3, -360, 3, false}, {0, 120, 0, false},
    };
    for (const auto& c : textCases) {
        CListEditCtrl edit(0, 3, "12345", nullptr, 2);
        // Setting the cursor also removes the selection the editor opens with. It is skipped for
        // -1 so that this case keeps it.
        if (c.cursor >= 0)
            edit.setCursorPosition(c.cursor);
        Wheel(&edit, c.delta);
        EXPECT_EQ(edit.text(), "12345");
        EXPECT_EQ(edit.cursorPosition(), c.expectedCursor) << "text from " << c.cursor << " by " << c.delta;
        EXPECT_EQ(edit.hasSelectedText(), c.expectedSelection) << "text from " << c.cursor << " by " << c.delta;
    }
}

// The first click on a heading sorts by it in the current direction, and a second click on the
// same heading reverses the direction. The direction is kept both in the tree and in the global
// option, and the two must agree after each click.
TEST_F(GridWidgetTest, HeaderClickSortsAndKeepsCollapsedCategories) {
    MakeGrid();
    EXPECT_TRUE(IsOptionSet(OPT_SORT_ASCENDING)); // a new grid starts ascending
    auto roots = BuildSampleTree(tree, 80);
    Show(2);
    tree.Collapse(roots[3]); // Ping
    QHeaderView* header = grid->GridHeader();
    // Ten pixels inside the section, to stay off the divider at its left edge, where a press could
    // start a resize instead of a sort.
    const QPoint at(header->sectionViewportPosition(3) + 10, header->height() / 2);
    Click(header->viewport(), at);
    EXPECT_EQ(tree.m_nSortColumn, 3);
    EXPECT_EQ(tree.m_bSortAscending, 1);
    EXPECT_EQ(grid->GridHeader()->SortArrowColumn(), 3);
    EXPECT_TRUE(IsOptionSet(OPT_SORT_ASCENDING));
    // Sorting must not open what the user has closed: Ping stays collapsed and Info stays open.
    EXPECT_EQ(tree.IsCategoryCollapsed(CAT_PING), 1);
    EXPECT_EQ(tree.IsCategoryCollapsed(CAT_INFO), 0);
    // Rows of a root are in name order now.
    CTreeItem* info = nullptr;
    // The root is looked up by its category, so the check does not depend on where sorting has put
    // it.
    for (int i = 0; i < tree.GetRootCount(); ++i)
        if (tree.GetCategory(tree.GetRoot(i)) == CAT_INFO)
            info = tree.GetRoot(i);
    ASSERT_NE(info, nullptr);
    // Comparing each row with the one before it is enough to prove the order of the whole list.
    for (int i = 1; i < info->GetChildCount(); ++i)
        EXPECT_LE(Child(info, i - 1)->m_pInfo->GetSubItem(2), Child(info, i)->m_pInfo->GetSubItem(2));
    Click(header->viewport(), at);
    EXPECT_EQ(tree.m_bSortAscending, 0);
    EXPECT_FALSE(IsOptionSet(OPT_SORT_ASCENDING));
    for (int i = 1; i < info->GetChildCount(); ++i)
        EXPECT_GE(Child(info, i - 1)->m_pInfo->GetSubItem(2), Child(info, i)->m_pInfo->GetSubItem(2));
    // View 5 ignores heading clicks.
    gTVS.nViewType = 5;
    Click(header->viewport(), QPoint(header->sectionViewportPosition(6) + 5, 5));
    EXPECT_EQ(tree.m_nSortColumn, 3);
}

// The tracking handlers answer whether the header may go on with a resize, so false means that the
// drag is refused. The width limit applies to visible columns only: 20 is refused for column 3 but
// accepted for the hidden column 4.
TEST_F(GridWidgetTest, HeaderColumnRules) {
    MakeGrid();
    BuildSampleTree(tree, 30);
    Show(2);
    EXPECT_FALSE(grid->OnHdnTrack(3, 20, true)); // a visible column stays at 30 at least
    EXPECT_TRUE(grid->OnHdnTrack(3, 30, true));
    EXPECT_TRUE(grid->OnHdnTrack(4, 20, true)); // a hidden one may be pulled open
    EXPECT_TRUE(grid->OnHdnBeginTrack(4, true));
    EXPECT_TRUE(grid->OnHdnBeginTrack(1, true));  // hidden (the ID is not in view 2)
    EXPECT_FALSE(grid->OnHdnBeginTrack(0, true)); // columns 0..2 stay put in the views
    EXPECT_FALSE(grid->OnHdnBeginTrack(5, false));
    grid->OnHdnDividerDblclick(15);
    EXPECT_EQ(grid->GridHeader()->sectionSize(15), 200);
    // A double click on the divider must not resize column 0, so its width is compared with the
    // one it had before.
    const int before = grid->GridHeader()->sectionSize(0);
    grid->OnHdnDividerDblclick(0);
    EXPECT_EQ(grid->GridHeader()->sectionSize(0), before);
    // The bar column takes the room left, at least 56 pixels; view 4 hides it.
    EXPECT_GE(grid->GridHeader()->sectionSize(9), kMinBarWidth);
    gTVS.nViewType = 4;
    grid->ApplyViewColumns(4);
    EXPECT_EQ(grid->GridHeader()->sectionSize(9), 0);
    // The extent for printing.
    gTVS.nViewType = 2;
    QRect rc;
    const int orientation = grid->GetListExtent(&rc);
    EXPECT_EQ(rc.height(), tree.GetRowCount() * grid->RowHeight());
    EXPECT_EQ(rc.width(), grid->GetColumnsWidth(2, true));
    // The result is 1 when the list is both narrower than it is high and less than 1200 wide,
    // otherwise 2. For example, 800 by 900 gives 1, while 800 by 600 and 1300 by 2000 both give 2.
    EXPECT_EQ(orientation, rc.width() < rc.height() && rc.width() < 1200 ? 1 : 2);
}

// Switching a column on must reach three places: the mask of the view, the stored setting and the
// width in the header.
TEST_F(GridWidgetTest, ColumnChooserTogglesAndStoresTheMask) {
    MakeGrid();
    BuildSampleTree(tree, 20);
    Show(2);
    auto menu = grid->BuildColumnChooser(false);
    const auto actions = menu->actions();
    ASSERT_GE(actions.size(), 3);
    EXPECT_EQ(actions[0]->text(), "Hilfe");
    bool sawName = false;
    for (QAction* a : actions) {
        // The chooser must not offer column 2 at all, whether checked or not.
        EXPECT_NE(a->data().toInt(), 2);
        if (a->data().toInt() == 3) {
            sawName = true;
            EXPECT_TRUE(a->isChecked());
            EXPECT_EQ(a->text(), "Name");
        }
    }
    EXPECT_TRUE(sawName);
    EXPECT_EQ(grid->GridHeader()->sectionSize(4), 0);
    grid->ApplyChooserCommand(4, 4);
    // Column 4 has bit 3 in the mask, one less than its column number. The stored value must equal
    // the complete mask, not just this bit.
    EXPECT_TRUE(gTVS.g_ViewState[2].dwVisibleColumns & (1u << 3));
    EXPECT_EQ(GetRegIntValue(-10, "VCN2", nullptr), static_cast<int>(gTVS.g_ViewState[2].dwVisibleColumns));
    EXPECT_GT(grid->GridHeader()->sectionSize(4), 0);
}

// A click on the sign changes the row and also records the state for the view, in memory and in
// the settings. A second click on the same spot must undo the first.
TEST_F(GridWidgetTest, SignClickTogglesAndRemembersTheCategory) {
    MakeGrid();
    auto roots = BuildSampleTree(tree, 40);
    Show(2);
    CTreeItem* root = roots[2]; // Info, category 2
    const QRect bounds = grid->RowRect(root->m_nRow);
    // QRect's right and bottom are the last pixels inside the rectangle. One is added to each to
    // get the edges just outside, which are the ones passed on here.
    const SRect sign = GetSignRect(1, SRect{bounds.left(), bounds.top(), bounds.right() + 1, bounds.bottom() + 1},
                                   tree.m_nSignWidth, tree.m_nSignHeight);
    const QPoint at((sign.left + sign.right) / 2, (sign.top + sign.bottom) / 2);
    Click(grid->viewport(), at);
    EXPECT_TRUE(root->m_bCollapsed);
    EXPECT_TRUE(gTVS.g_ViewState[2].dwCollapsed1 & (1u << 3));
    // The stored value is the same mask as in the view state. Only the bit for Info is set, which
    // gives 8.
    EXPECT_EQ(GetRegIntValue(-10, "CR1_2", nullptr), 1 << 3);
    Click(grid->viewport(), at);
    EXPECT_FALSE(root->m_bCollapsed);
    EXPECT_FALSE(gTVS.g_ViewState[2].dwCollapsed1 & (1u << 3));
    // A click beside the sign selects the row and sets the focus column.
    const QRect cell = grid->CellRect(root->m_nRow + 1, 6);
    Click(grid->viewport(), cell.center());
    EXPECT_EQ(tree.GetSelectedItem(), root->m_nRow + 1);
    EXPECT_EQ(tree.m_nFocusColumn, 6);
}

// Space works on the selected row whatever column has the focus, and it moves the focus back to
// column 0. Setting the check saves the flags and asks the parent for the line chart, whereas
// clearing it posts no such message.
TEST_F(GridWidgetTest, SpaceSwitchesTheCheckBox) {
    MakeGrid();
    auto roots = BuildSampleTree(tree, 30);
    grid->EnableCheckBoxes(true);
    Show(2);
    std::vector<std::string> saved;
    SGridServices services;
    services.SaveItemCell = [&](CTabulorixTree&, CTreeItem*, int subItem, const std::string& text) {
        saved.push_back(std::to_string(subItem) + ":" + text);
    };
    SetGridServices(services);
    CTreeItem* node = Child(roots[2], 0);
    // Some sample rows come checked already, depending on their seed. Clearing the flags makes
    // sure that the first key press sets the check.
    node->m_pInfo->m_nFlags = 0;
    tree.SetSelectedRow(node->m_nRow);
    tree.m_nFocusColumn = 6;
    Key(grid.get(), Qt::Key_Space);
    Pump();
    EXPECT_TRUE(node->m_pInfo->IsChecked());
    EXPECT_EQ(tree.m_nFocusColumn, 0);
    EXPECT_EQ(recorder.Count(UM_TOGGLE_LINE_CHART), 1);
    ASSERT_EQ(saved.size(), 1u);
    // The check state has no column of its own, so it is saved under sub-item -1.
    EXPECT_EQ(saved[0], "-1:10000000");
    Key(grid.get(), Qt::Key_Space);
    Pump();
    EXPECT_FALSE(node->m_pInfo->IsChecked());
    EXPECT_EQ(recorder.Count(UM_TOGGLE_LINE_CHART), 1); // clearing posts nothing
    // The offline group has no check box to switch.
    CTreeItem* offline = tree.InsertRootItem(SampleRoot("Offline"));
    CTreeItem* lost = tree.InsertItem(offline, SampleRow(1, 0, 0x10, 3), true);
    int row = offline->m_nRow;
    tree.ExpandAll(offline, row);
    tree.Expand(offline, offline->m_nRow);
    // The row must be in the list before it can be selected. Otherwise Space would act on
    // something else, and the unchanged check below would prove nothing.
    ASSERT_GE(lost->m_nRow, 0);
    lost->m_pInfo->m_nFlags = 0;
    tree.SetSelectedRow(lost->m_nRow);
    Key(grid.get(), Qt::Key_Space);
    EXPECT_FALSE(lost->m_pInfo->IsChecked());
    // The installed callback writes to the local list saved through a reference. The services are
    // global, so they are replaced by empty ones before that list goes out of scope.
    SetGridServices({});
}

// The clipboard gets the column headings together with the selected row, so the test looks for one
// text from each.
TEST_F(GridWidgetTest, CtrlCCopiesHeadingsAndRow) {
    MakeGrid();
    auto roots = BuildSampleTree(tree, 20);
    Show(2);
    CTreeItem* node = Child(roots[2], 0);
    tree.SetSelectedRow(node->m_nRow);
    Key(grid.get(), Qt::Key_C, Qt::ControlModifier);
    const QString text = QGuiApplication::clipboard()->text();
    EXPECT_TRUE(text.contains("Kategorie"));
    EXPECT_TRUE(text.contains(QString::fromStdString(node->m_pInfo->GetSubItem(2))));
}

// The three drag calls are used in sequence, as the mouse would cause them: BeginRowDrag on the
// selected row, DragMove to find a target and DragDrop to finish. A drop without a target must
// also end the drag, because a new one is started right after it.
TEST_F(GridWidgetTest, DragASwitchOntoATimerRow) {
    MakeGrid();
    auto roots = BuildSampleTree(tree, 100);
    Show(2);
    CTreeItem* tarvelin = roots[0];
    CTreeItem* temperature = nullptr;
    CTreeItem* sw = nullptr;
    // The loop does not stop at a match, so it ends with the last switch and the last temperature
    // row. A switch with children is passed over.
    for (const auto& c : tarvelin->m_Children) {
        const int type = tree.GetItemType(c.get());
        if (type == KIND_RELAY && !c->HasChildren())
            sw = c.get();
        if (type == KIND_THERMOMETER_S)
            temperature = c.get();
    }
    ASSERT_NE(sw, nullptr);
    ASSERT_NE(temperature, nullptr);
    CTreeItem* timer = Child(roots[1], 0);
    // A temperature row is no drag source.
    tree.SetSelectedRow(temperature->m_nRow);
    EXPECT_FALSE(grid->BeginRowDrag(temperature->m_nRow));
    // Dropping onto a row that is no timer does nothing.
    tree.SetSelectedRow(sw->m_nRow);
    ASSERT_TRUE(grid->BeginRowDrag(sw->m_nRow));
    grid->DragMove(grid->RowRect(temperature->m_nRow).center(), Qt::LeftButton);
    // A value of -1 means that there is no valid target under the mouse, and the drop that follows
    // then has no effect.
    EXPECT_EQ(grid->m_nDropTargetRow, -1);
    grid->DragDrop();
    EXPECT_EQ(temperature->GetChildCount(), 0);
    // Onto a timer row: a copy below the timer, the switch stays.
    const int children = timer->GetChildCount();
    const int rows = tree.GetRowCount();
    tree.SetSelectedRow(sw->m_nRow);
    ASSERT_TRUE(grid->BeginRowDrag(sw->m_nRow));
    EXPECT_TRUE(grid->IsDragging());
    grid->DragMove(grid->RowRect(timer->m_nRow).center(), Qt::LeftButton);
    EXPECT_EQ(grid->m_nDropTargetRow, timer->m_nRow);
    grid->DragDrop();
    EXPECT_FALSE(grid->IsDragging());
    ASSERT_EQ(timer->GetChildCount(), children + 1);
    EXPECT_EQ(Child(timer, children)->m_pInfo->m_strText, sw->m_pInfo->m_strText);
    // An unchanged parent shows that the row was copied and not moved.
    EXPECT_EQ(sw->m_pParent, tarvelin);
    EXPECT_EQ(tree.GetSelectedItem(), timer->m_nRow);
    EXPECT_GE(tree.GetRowCount(), rows);
    ExpectModelMirrorsList();
}

// The small window cannot hold all the columns of view 3, so reaching column 20 needs scrolling.
// Column 21 follows directly and is then in view already, so the scroll position must not change
// for it.
TEST_F(GridWidgetTest, EnsureColumnVisibleScrollsTheColumnToTheLeftEdge) {
    MakeGrid();
    BuildSampleTree(tree, 20);
    grid->resize(400, 300);
    Show(3);
    grid->EnsureColumnVisible(20);
    Pump();
    EXPECT_EQ(grid->GridHeader()->sectionViewportPosition(20), 0);
    EXPECT_GT(grid->horizontalScrollBar()->value(), 0);
    const int value = grid->horizontalScrollBar()->value();
    grid->EnsureColumnVisible(21); // already visible: no scrolling
    EXPECT_EQ(grid->horizontalScrollBar()->value(), value);
}

TEST_F(GridWidgetTest, SliderWritesTheRequestWordOfTheRowsChannelRecord) {
    // The plain grid stores the request itself: 1-Wire rows in their adapter's node record;
    // a USB-I/O row whose board buffer does not exist changes nothing, not even its value.
    SNodeInfo nodes[32] = {};
    gTVS.g_TLNAdapters[0].pNodes = nodes;
    // The control keeps working on this tree, so the tree is declared first. It is then destroyed
    // after the control.
    CTabulorixTree plainTree;
    CTabulorixCtrl plain(plainTree);
    InsertSampleColumns(plainTree);
    CTreeItem* tarvelin = plainTree.InsertRootItem(SampleRoot("Tarvelin 1"));
    CTreeItem* pot = plainTree.InsertItem(tarvelin, SampleRow(3, 0, 0x2C, 1));
    CTreeItem* usb = plainTree.InsertRootItem(SampleRoot("USB-I/O 0"));
    CTreeItem* output = plainTree.InsertItem(usb, SampleRow(2, 0, 0xE4, 2));
    int row = 0;
    plainTree.ExpandAll(tarvelin, row);
    plainTree.ExpandAll(usb, row);
    // Both rows get the same scale and the same starting text, so the only difference that matters
    // is whether the buffer for their request exists.
    for (CTreeItem* node : {pot, output}) {
        CItemInfo* info = node->GetInfo();
        info->SetSubItem(5, "old");
        info->SetSubItem(7, "0");
        info->SetSubItem(9, "100");
        info->SetSubItem(10, "0");
        info->SetSubItem(11, "100");
        info->SetSubItem(12, "255");
    }
    plainTree.SetSelectedRow(pot->m_nRow);
    plain.OnHScrollSlider(51);
    // Node numbers start at 1, so node 3 uses record 2. The scale rises from 0 to 100, so the
    // slider position is stored as it is.
    EXPECT_EQ(nodes[2].OutputRequest(), 51);
    // A span of 255 for an end value of 100 gives 2.55 steps per unit, and 51 / 2.55 = 20.
    EXPECT_EQ(pot->GetInfo()->GetSubItem(5), "20.00");
    plainTree.SetSelectedRow(output->m_nRow);
    plain.OnHScrollSlider(51);
    EXPECT_EQ(output->GetInfo()->GetSubItem(5), "old");
    gTVS.g_TLNAdapters[0].pNodes = nullptr;
}

// The scale runs downwards here, so the slider position is mirrored before it is stored. The cell
// shows the value worked out from the stored request, not from the position.
TEST_F(GridWidgetTest, SliderStoresTheOutputRequestAndShowsTheValue) {
    MakeGrid();
    auto roots = BuildSampleTree(tree, 30);
    Show(2);
    CTreeItem* node = Child(roots[0], 0); // 1-Wire node 1: the adapter's first node record
    SNodeInfo& record = SampleAdapterNodes()[0];
    // The node records are static and shared by the tests of this program, so a request left by an
    // earlier test is cleared first.
    record.SetOutputRequest(0);
    CItemInfo* info = node->m_pInfo.get();
    info->SetSubItem(7, "100"); // the scale runs from 100 down to 0
    info->SetSubItem(9, "0");
    info->SetSubItem(10, "0");
    info->SetSubItem(11, "50");
    info->SetSubItem(12, "200");
    tree.SetSelectedRow(node->m_nRow);
    QPointer<CSliderInListView> slider =
        qobject_cast<CSliderInListView*>(grid->StartSliderEdit(node->m_nRow, 6, 10, 200));
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(CSliderInListView::Shown(), slider.data());
    EXPECT_EQ(gTVS.nSliderRow, node->m_nRow);
    slider->setValue(40);
    // The scale start of 100 is above its end of 0, so the request is 200 - 40 = 160.
    EXPECT_EQ(record.OutputRequest(), 160);    // range minus position
    EXPECT_EQ(info->GetSubItem(5), "40.0000"); // 160 / (200 / 50) + 0
    EXPECT_EQ(tree.GetRowText(node->m_nRow, 6), "40.0000");
    // The slider ends its edit when it loses the focus. Pump then lets the pending deletion run,
    // after which the QPointer is null.
    grid->setFocus();
    slider->clearFocus();
    Pump();
    EXPECT_TRUE(slider.isNull());
    auto& ended = grid->DefaultEditSink().m_Ended;
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].nControlId, IDC_CELL_SLIDER);
    // The record carries the slider's own position, not the mirrored request of 160.
    EXPECT_EQ(ended[0].lParam, 40);
    ASSERT_TRUE(ended[0].text.has_value());
    // The text is present but empty, which tells a finished slider edit apart from a cancelled
    // one, where there is no text at all.
    EXPECT_TRUE(ended[0].text->empty());
    EXPECT_EQ(CSliderInListView::Shown(), nullptr);
    // With no slider open, the global row goes back to -1.
    EXPECT_EQ(gTVS.nSliderRow, -1);
}

TEST_F(GridWidgetTest, DoubleClickAndReturnOnCells) {
    MakeGrid();
    auto roots = BuildSampleTree(tree, 40);
    Show(2);
    CTreeItem* node = Child(roots[2], 1);
    const int row = node->m_nRow;
    // A first click selects the row and the column, the double click edits it.
    const QPoint name = grid->CellRect(row, 3).center();
    Click(grid->viewport(), name);
    EXPECT_EQ(tree.GetSelectedItem(), row);
    EXPECT_EQ(tree.m_nFocusColumn, 3);
    SendMouse(grid->viewport(), QEvent::MouseButtonDblClick, name, Qt::LeftButton);
    auto* edit = qobject_cast<CListEditCtrl*>(grid->ActiveEditor());
    ASSERT_NE(edit, nullptr);
    // The editor is closed first so that the Return below goes to the grid and not into a text
    // field.
    Key(edit, Qt::Key_Escape);
    Pump();
    // Return on the value column opens the row's instrument outside the configuration view.
    tree.m_nFocusColumn = 6;
    Key(grid.get(), Qt::Key_Return);
    ASSERT_EQ(grid->m_Instruments.size(), 1u);
    EXPECT_EQ(grid->m_Instruments[0], std::make_pair(row, 6));
    // A double click on a root's label toggles it.
    const int rootRow = roots[3]->m_nRow;
    const QPoint label = grid->CellRect(rootRow, 0).center();
    Click(grid->viewport(), label);
    // The click before must only select the root. If it toggled the row as well, the double click
    // would open it again and the last check would fail.
    SendMouse(grid->viewport(), QEvent::MouseButtonDblClick, label, Qt::LeftButton);
    EXPECT_TRUE(roots[3]->m_bCollapsed);
}

// The cursor shape tells the user where a cell can be edited. The mouse moves are sent without a
// button, as when the pointer just passes over the cells.
TEST_F(GridWidgetTest, CursorOverEditableAndValueCells) {
    MakeGrid();
    auto roots = BuildSampleTree(tree, 30);
    Show(2);
    CTreeItem* node = Child(roots[2], 0);
    const QPoint scaleStart = grid->CellRect(node->m_nRow, 8).center();
    SendMouse(grid->viewport(), QEvent::MouseMove, scaleStart, Qt::NoButton);
    EXPECT_EQ(grid->viewport()->cursor().shape(), Qt::PointingHandCursor);
    const QPoint minimumTime = grid->CellRect(node->m_nRow, 19).center(); // not editable
    SendMouse(grid->viewport(), QEvent::MouseMove, minimumTime, Qt::NoButton);
    EXPECT_EQ(grid->viewport()->cursor().shape(), Qt::ArrowCursor);
}

// A heading can be edited in view 3 and from column 3 on. The same text editor is used as for
// cells, but with its own control id.
TEST_F(GridWidgetTest, HeadingRenameInTheConfigurationView) {
    MakeGrid();
    BuildSampleTree(tree, 20);
    Show(2);
    grid->OnHdnItemDblclick(5); // only in view 3
    EXPECT_EQ(grid->ActiveEditor(), nullptr);
    gTVS.nViewType = 3;
    grid->OnHdnItemDblclick(2); // columns below 3 keep their headings
    EXPECT_EQ(grid->ActiveEditor(), nullptr);
    // The column is noted even though no editor was opened for it.
    EXPECT_EQ(tree.m_nEditHeaderColumn, 2);
    grid->OnHdnItemDblclick(5);
    auto* edit = qobject_cast<CListEditCtrl*>(grid->ActiveEditor());
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->text(), "Ort");
    EXPECT_EQ(tree.m_nEditHeaderColumn, 5);
    // The double click also makes this heading the sort column.
    EXPECT_EQ(tree.m_nSortColumn, 5);
    Pump();
    TypeText(edit, "Raum");
    Key(edit, Qt::Key_Return);
    Pump();
    auto& ended = grid->DefaultEditSink().m_Ended;
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].nControlId, IDC_HEADER_EDIT);
    // The record names no cell, so row and column are both -1. The heading that was edited is
    // found in the tree's m_nEditHeaderColumn.
    EXPECT_EQ(ended[0].nRow, -1);
    EXPECT_EQ(ended[0].nColumn, -1);
    EXPECT_EQ(*ended[0].text, "Raum");
}

TEST_F(GridWidgetTest, CellRectFromPointAndEnsureVisible) {
    MakeGrid();
    BuildSampleTree(tree, 200);
    grid->resize(500, 300);
    Show(2);
    const QRect cell = grid->CellRect(3, 6);
    QRect rc;
    // The starting value is neither a valid sub-item nor -1, so a call that failed to set it would
    // be noticed.
    int subItem = -9;
    EXPECT_EQ(grid->CellRectFromPoint(cell.center(), &rc, &subItem), 3);
    // The point lies in column 6, and the function reports the sub-item, which is one less.
    EXPECT_EQ(subItem, 5);
    EXPECT_EQ(rc.left(), cell.left());
    // The returned rectangle is cut off at the right edge of the viewport, even when the cell
    // itself reaches further.
    EXPECT_LE(rc.right(), grid->viewport()->width() - 1);
    EXPECT_EQ(grid->CellRectFromPoint(QPoint(5, grid->viewport()->height() + 50), &rc, &subItem), -1);
    grid->EnsureVisible(150, false);
    Pump();
    // The rectangle is taken after scrolling, because its position is relative to the viewport.
    // The row must then lie within the visible height.
    const QRect r = grid->RowRect(150);
    EXPECT_GE(r.top(), 0);
    EXPECT_LE(r.bottom(), grid->viewport()->height());
}

} // namespace
