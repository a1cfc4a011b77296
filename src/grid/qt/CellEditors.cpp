/*
 * Runs the life of an in-place cell editor from its creation over a cell to the one record it
 * hands back. The editors end on the loss of the keyboard focus: Esc, Enter and a closed drop-down
 * list merely push the focus to the grid, and the focus-out event that follows calls Finish.
 * Finish builds an SEndLabelEdit, passes it to the owner and disposes of the widget; m_bEnded lets
 * this happen once. Esc is remembered in m_bEscape and shows in the record as a text that was not
 * set. Shared with the rest of the program are gTVS.nFocusKind, cleared at each end, and the
 * slider's row in gTVS.nSliderRow.
 */
#include "grid/qt/CellEditors.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLocale>
#include <QTimer>
#include <QWheelEvent>
#include <atomic>
#include <cmath>

#include "core/log/DebugOut.h"
#include "core/foundation/GlobalState.h"

namespace {

// Counts the beeps asked for, whether or not the platform makes a sound.
std::atomic<int> g_nBeeps{0};

void FocusGrid(ICellEditorOwner* owner) {
    if (owner && owner->EditorGrid())
        owner->EditorGrid()->setFocus(Qt::OtherFocusReason);
}

// Esc and Enter give the focus back to the grid, which ends the edit; Esc also marks it as
// cancelled. True when the key was one of them and has been handled.
bool EndKey(QKeyEvent* e, int& bEscape, ICellEditorOwner* owner) {
    if (e->key() == Qt::Key_Escape) {
        // Set before the focus moves: setFocus delivers the focus-out event at once, so Finish
        // reads this flag while FocusGrid is still running.
        bEscape = 1;
        FocusGrid(owner);
        return true;
    }
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        FocusGrid(owner);
        return true;
    }
    return false;
}

// A wheel notch steps an editor once, as one press of an arrow key does, however far the wheel
// turned: true for a turn away from the user.
bool WheelTurnsUp(const QWheelEvent* e) {
    return e->angleDelta().y() > 0;
}

// The end record of an edit of a cell; the caller adds the text unless Esc cancelled the edit.
SEndLabelEdit EditEnd(int controlId, int mask, int row, int column) {
    SEndLabelEdit end;
    end.nControlId = controlId;
    end.nMask = mask;
    end.nRow = row;
    end.nColumn = column;
    return end;
}

// Sets up what all editors share: the grid's font, the focus, and self-deletion when closed.
void TakeFontAndFocus(QWidget* editor, ICellEditorOwner* owner) {
    if (owner && owner->EditorGrid())
        editor->setFont(owner->EditorGrid()->font());
    editor->setAttribute(Qt::WA_DeleteOnClose);
}

// Day 0 of the day numbers, local midnight; built on the first call and shared afterwards.
const QDateTime& Epoch() {
    static const QDateTime epoch(QDate(1899, 12, 30), QTime(0, 0), Qt::LocalTime);
    return epoch;
}

} // namespace

void EditorBeep() {
    ++g_nBeeps;
    QApplication::beep();
}

int EditorBeepCount() {
    return g_nBeeps.load();
}

// Whole days come from the calendar dates and the fraction from the clock reading. 18 October
// 2006, 10:00 gives 39008 + 36000000 / 86400000, about 39008.4167.
double DateTimeToDays(const QDateTime& t) {
    const QDate d = t.date();
    const double days = static_cast<double>(Epoch().date().daysTo(d));
    return days + t.time().msecsSinceStartOfDay() / 86400000.0;
}

QDateTime DaysToDateTime(double days) {
    // Rounding down, not towards zero, keeps the fraction a time of day before the epoch as well:
    // -0.25 splits into day -1 and 0.75, which is 29 December 1899, 18:00. DateTimeToDays turns
    // that back into -1 + 0.75.
    const double whole = std::floor(days);
    // Rounded to the nearest millisecond, since a fraction such as 10/24 has no exact binary form
    // and cutting it off could show 09:59:59.999.
    const qint64 ms = std::llround((days - whole) * 86400000.0);
    return QDateTime(Epoch().date().addDays(static_cast<qint64>(whole)), QTime(0, 0), Qt::LocalTime).addMSecs(ms);
}

// ============================================================================ CListEditCtrl

CListEditCtrl::CListEditCtrl(int iItem, int iSubItem, const QString& initText, ICellEditorOwner* owner, int viewType,
                             int controlId)
    : QLineEdit(owner ? owner->EditorGrid() : nullptr), m_iItem(iItem), m_iSubItem(iSubItem), m_strInitText(initText),
      m_pOwner(owner), m_nViewType(viewType), m_nControlId(controlId) {
    TakeFontAndFocus(this, owner);
    const QLocale locale;
    // An empty locale string has no first character to take, so the defaults '.' and '-' from the
    // class stay in force.
    if (!locale.decimalPoint().isEmpty())
        m_chDecimal = locale.decimalPoint().front();
    if (!locale.negativeSign().isEmpty())
        m_chMinus = locale.negativeSign().front();
    setText(initText);
    // With the whole text selected, the first character typed replaces the old cell text.
    selectAll();
    setFrame(true);
}

// Built anew for each use, so the rules follow the editor's present font and separators. The
// measuring function holds its own copy of the font and takes UTF-8, the form in which the texts
// are passed to the edit rules.
SEditRules CListEditCtrl::Rules() const {
    SEditRules r;
    r.nViewType = m_nViewType;
    r.nColumn = m_iSubItem;
    r.chDecimal = m_chDecimal.unicode();
    r.chMinus = m_chMinus.unicode();
    const QFont f = font();
    r.measure = [f](std::string_view s) {
        return QFontMetrics(f).horizontalAdvance(QString::fromUtf8(s.data(), static_cast<int>(s.size())));
    };
    return r;
}

// A key is checked twice. EditAcceptsChar sees the old text and may refuse the character before it
// is entered; then QLineEdit applies the key, with its selection and caret handling, and
// EditAfterChar may correct the result.
void CListEditCtrl::keyPressEvent(QKeyEvent* e) {
    if (EndKey(e, m_bEscape, m_pOwner))
        return;
    if (e->key() == Qt::Key_Tab) {
        if (m_pOwner && m_pOwner->EditorGrid())
            m_pOwner->EditorNextCell();
        FocusGrid(m_pOwner);
        return;
    }
    const SEditRules rules = Rules();
    const std::string t0 = text().toStdString();
    // Stays 0 for keys that enter no character, such as arrows, and for Ctrl combinations. These
    // skip the first check, but a text they change, as by pasting, still goes through
    // EditAfterChar with k = 0.
    char32_t k = 0;
    if (e->key() == Qt::Key_Backspace)
        k = kBackspace;
    else if (!e->text().isEmpty() && !(e->modifiers() & Qt::ControlModifier) && e->text().front().isPrint())
        k = e->text().toUcs4().value(0);
    if (k != 0) {
        bool beep = false;
        if (!EditAcceptsChar(t0, k, rules, beep)) {
            if (beep)
                EditorBeep();
            return;
        }
    }
    QLineEdit::keyPressEvent(e);
    const std::string t1 = text().toStdString();
    // Caret moves and refused input leave the text as it was, so there is nothing to correct.
    if (t1 == t0)
        return;
    const SEditOutcome out = EditAfterChar(t0, t1, k, rules);
    // Written back only when it differs, because setText also moves the caret to the end and
    // clears the undo history.
    if (out.text != t1)
        setText(QString::fromStdString(out.text));
    if (out.bCaretToEnd)
        end(false);
    if (out.bBeep)
        EditorBeep();
}

bool CListEditCtrl::event(QEvent* e) {
    // Tab reaches the editor itself (it ends the edit and moves on), not the focus chain.
    if (e->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(e);
        if (k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) {
            keyPressEvent(k);
            return true;
        }
    }
    return QLineEdit::event(e);
}

void CListEditCtrl::wheelEvent(QWheelEvent* e) {
    // Away from the user the caret moves one place back and the selection goes, as Left moves
    // it; towards the user it stays, as Down leaves a one-line field alone.
    if (WheelTurnsUp(e))
        cursorBackward(false);
    e->accept();
}

void CListEditCtrl::focusOutEvent(QFocusEvent* e) {
    QLineEdit::focusOutEvent(e);
    Finish();
}

void CListEditCtrl::Finish() {
    if (m_bEnded)
        return;
    // Set before the owner is called: its handler or hide() can cause another focus-out event,
    // which would otherwise report the same edit again.
    m_bEnded = true;
    SEndLabelEdit end = EditEnd(m_nControlId, LVIF_TEXT, m_iItem, m_iSubItem);
    if (!m_bEscape)
        end.text = EditFinalText(text().toStdString(), Rules());
    gTVS.nFocusKind = 0;
    if (m_pOwner)
        m_pOwner->EditorEnded(end);
    hide();
    // Deferred, because this runs inside the editor's own focus event and Qt still uses the object
    // after the handler returns.
    deleteLater();
}

// ============================================================================ CComboInListView

CComboInListView::CComboInListView(int iItem, int iSubItem, const std::vector<std::string>& choices,
                                   ICellEditorOwner* owner)
    : QComboBox(owner ? owner->EditorGrid() : nullptr), m_iItem(iItem), m_iSubItem(iSubItem), m_lstChoices(choices),
      m_pOwner(owner) {
    TakeFontAndFocus(this, owner);
    for (const auto& c : m_lstChoices)
        addItem(QString::fromStdString(c));
    setEditable(false);
}

// With the choices "Off" and "On", the cell text "on" selects index 1, while "o" selects index 0,
// the first that fits; an empty text fits the first entry. Without a match the index is -1, and if
// it stays so Finish reports nothing. The focus is taken before the list opens, so that its later
// loss can end the edit.
void CComboInListView::Start(const QString& cellText) {
    int found = -1;
    for (int i = 0; i < count() && found < 0; ++i)
        if (itemText(i).startsWith(cellText, Qt::CaseInsensitive))
            found = i;
    setCurrentIndex(found);
    setFocus(Qt::OtherFocusReason);
    showPopup();
}

// The focus change waits for the next turn of the event loop, so Qt can first finish the click or
// key that closed the list and take over the picked entry that Finish reads. With this as the
// timer's context, the call is dropped if the editor is deleted before then.
void CComboInListView::hidePopup() {
    QComboBox::hidePopup();
    // Closing the drop-down list gives the focus to the grid, which ends the choice.
    QTimer::singleShot(0, this, [this] { FocusGrid(m_pOwner); });
}

void CComboInListView::keyPressEvent(QKeyEvent* e) {
    if (!EndKey(e, m_bEscape, m_pOwner))
        QComboBox::keyPressEvent(e);
}

void CComboInListView::wheelEvent(QWheelEvent* e) {
    StepChoice(WheelTurnsUp(e) ? -1 : 1);
    e->accept();
}

void CComboInListView::StepChoice(int step) {
    const auto enabled = [this](int i) {
        return (model()->flags(model()->index(i, modelColumn(), rootModelIndex())) & Qt::ItemIsEnabled) != 0;
    };
    int i = currentIndex() + step;
    // Disabled entries are passed over: with entry 2 disabled, a step of 1 from entry 1 lands on
    // 3. Running off either end leaves the choice as it is.
    while (i >= 0 && i < count() && !enabled(i))
        i += step;
    if (i < 0 || i >= count() || i == currentIndex())
        return;
    setCurrentIndex(i);
    // setCurrentIndex does not send the signals of a user's choice, so they are sent here as a key
    // press would cause them.
    emit activated(i);
    emit textActivated(itemText(i));
}

void CComboInListView::focusOutEvent(QFocusEvent* e) {
    QComboBox::focusOutEvent(e);
    if (e->reason() == Qt::PopupFocusReason || (view() && view()->isVisible()))
        return; // our own drop-down list took the focus
    Finish();
}

void CComboInListView::Finish() {
    if (m_bEnded)
        return;
    m_bEnded = true;
    const int selected = currentIndex();
    gTVS.nFocusKind = 0;
    // With nothing selected the owner gets no record at all; the editor just goes away.
    if (selected >= 0) {
        SEndLabelEdit end = EditEnd(IDC_CELL_COMBO, LVIF_TEXT | LVIF_PARAM, m_iItem, m_iSubItem);
        if (!m_bEscape)
            end.text = currentText().toStdString();
        const QVariant data = itemData(selected);
        // Entries added by the constructor carry no data of their own, so the record holds the
        // entry's index. It is filled in after Esc too; only the missing text tells that the
        // choice was cancelled.
        end.lParam = data.isValid() ? data.toLongLong() : selected;
        if (m_pOwner)
            m_pOwner->EditorEnded(end);
    }
    hide();
    close(); // deletes the editor (WA_DeleteOnClose)
}

// ============================================================================ CMyDateTimeCtrl

CMyDateTimeCtrl::CMyDateTimeCtrl(int iItem, int iSubItem, const QString& initText, ICellEditorOwner* owner)
    : QDateTimeEdit(owner ? owner->EditorGrid() : nullptr), m_iItem(iItem), m_iSubItem(iSubItem),
      m_strInitText(initText), m_pOwner(owner) {
    TakeFontAndFocus(this, owner);
    const QDateTime now = QDateTime::currentDateTime();
    m_CurrentTime = now.isValid() ? DateTimeToDays(now) : [] {
        DebugOut("---CTCHDT\n");
        return DateTimeToDays(QDateTime(QDate(2006, 10, 18), QTime(10, 0), Qt::LocalTime));
    }();
    m_PrevTime = m_CurrentTime;
    setWindowTitle(initText);
    // Day 2.0 is 1 January 1900, 00:00, two days after the epoch.
    setMinimumDateTime(DaysToDateTime(2.0));
    setCalendarPopup(false);
    setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    setAlignment(Qt::AlignRight);
    // Connected last, so that no change made while setting up reaches OnDateTimeChange.
    connect(this, &QDateTimeEdit::dateTimeChanged, this, &CMyDateTimeCtrl::OnDateTimeChange);
}

void CMyDateTimeCtrl::SetTime(double days) {
    m_CurrentTime = days;
    show();
    // m_bSetting marks the change as the program's own; otherwise dateTimeChanged would run it
    // through the weekday rule as if the user had made it.
    m_bSetting = true;
    setDateTime(DaysToDateTime(days));
    m_bSetting = false;
}

void CMyDateTimeCtrl::SetFormat(const QString& format) {
    setDisplayFormat(format);
}

// Takes a change by the user as a day number and lets KeepWeekday judge it against the current and
// the previous time. When that returns true, m_CurrentTime is put back on display, with m_bSetting
// held so that this write does not come back here.
void CMyDateTimeCtrl::OnDateTimeChange(const QDateTime& t) {
    if (m_bSetting || !t.isValid())
        return;
    const double n = DateTimeToDays(t);
    if (KeepWeekday(n, m_CurrentTime, m_PrevTime)) {
        DebugOut("+m_CurrentTime %d\n", static_cast<int>(m_CurrentTime));
        m_bSetting = true;
        setDateTime(DaysToDateTime(m_CurrentTime));
        m_bSetting = false;
    }
}

void CMyDateTimeCtrl::keyPressEvent(QKeyEvent* e) {
    if (!EndKey(e, m_bEscape, m_pOwner))
        QDateTimeEdit::keyPressEvent(e);
}

void CMyDateTimeCtrl::wheelEvent(QWheelEvent* e) {
    // The current section one step up or down, as the Up and Down keys step it.
    const bool up = WheelTurnsUp(e);
    if (stepEnabled() & (up ? StepUpEnabled : StepDownEnabled))
        stepBy(up ? 1 : -1);
    e->accept();
}

void CMyDateTimeCtrl::focusOutEvent(QFocusEvent* e) {
    QDateTimeEdit::focusOutEvent(e);
    Finish();
}

void CMyDateTimeCtrl::Finish() {
    if (m_bEnded)
        return;
    m_bEnded = true;
    SEndLabelEdit end = EditEnd(IDC_CELL_DATETIME, LVIF_TEXT, m_iItem, m_iSubItem);
    // The text as displayed, thus in the format given to SetFormat, not the day number.
    if (!m_bEscape)
        end.text = text().toStdString();
    gTVS.nFocusKind = 0;
    if (m_pOwner)
        m_pOwner->EditorEnded(end);
    hide();
    deleteLater();
}

// ============================================================================ CSliderInListView

namespace {
// The slider editor shown now; a slider that ends clears it only while it is still its own.
const CSliderInListView* s_pShownSlider = nullptr;
} // namespace

const CSliderInListView* CSliderInListView::Shown() {
    return s_pShownSlider;
}

CSliderInListView::CSliderInListView(int iItem, int iSubItem, int initValue, int maximum, ICellEditorOwner* owner)
    : QSlider(Qt::Horizontal, owner ? owner->EditorGrid() : nullptr), m_iItem(iItem), m_iSubItem(iSubItem),
      m_nInitValue(initValue), m_pOwner(owner) {
    TakeFontAndFocus(this, owner);
    // The range has to come before the value: QSlider starts with 0..99 and clamps, so an initial
    // value of 200 with a maximum of 250 would end up as 99.
    setRange(0, maximum);
    setTickPosition(QSlider::TicksBelow);
    setTickInterval(10);
    setValue(initValue);
    raise();
    s_pShownSlider = this;
    gTVS.nSliderRow = iItem;
    // Connected after setValue, so the starting position is not reported as a move; later changes
    // go to the owner at once, while the edit is still running.
    connect(this, &QSlider::valueChanged, this, [this](int pos) {
        if (m_pOwner)
            m_pOwner->EditorSliderMoved(pos);
    });
}

CSliderInListView::~CSliderInListView() {
    Unpublish();
}

// If a newer slider has already taken over, its pointer and row are left alone. Finish and the
// destructor both call this, so a slider destroyed without a proper end leaves no dangling
// pointer.
void CSliderInListView::Unpublish() {
    if (s_pShownSlider == this) {
        s_pShownSlider = nullptr;
        gTVS.nSliderRow = -1;
    }
}

void CSliderInListView::keyPressEvent(QKeyEvent* e) {
    if (!EndKey(e, m_bEscape, m_pOwner))
        QSlider::keyPressEvent(e);
}

void CSliderInListView::wheelEvent(QWheelEvent* e) {
    // Away from the user one step as the Down key makes it, towards the user as Up.
    const bool downKey = WheelTurnsUp(e);
    // With normal controls a turn away from the user lowers the value, from 40 to 39 at a single
    // step of 1; inverted controls swap the two actions.
    triggerAction(downKey != invertedControls() ? SliderSingleStepSub : SliderSingleStepAdd);
    e->accept();
}

void CSliderInListView::focusOutEvent(QFocusEvent* e) {
    QSlider::focusOutEvent(e);
    Finish();
}

void CSliderInListView::Finish() {
    if (m_bEnded)
        return;
    m_bEnded = true;
    const int pos = value();
    if (pos == -1) {
        DebugOut("CB_ERR\n");
    } else {
        SEndLabelEdit end = EditEnd(IDC_CELL_SLIDER, LVIF_TEXT | LVIF_PARAM, m_iItem, m_iSubItem);
        // An empty text means a completed edit and an unset one a cancelled edit; the position
        // itself travels in lParam either way.
        if (!m_bEscape)
            end.text = std::string();
        end.lParam = pos;
        if (m_pOwner)
            m_pOwner->EditorEnded(end);
    }
    // Done here and not left to the destructor, so Shown() stops returning this slider as soon as
    // its edit has ended.
    Unpublish();
    gTVS.nFocusKind = 0;
    hide();
    close();
}
