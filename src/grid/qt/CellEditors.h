#pragma once
// The in-place cell editors of the tree grid: a line edit for texts and numbers, a combo box
// that opens at once, a date-time editor for timer rows and a slider for set values. Each lies
// over its cell while it has the keyboard focus; when it loses the focus it reports the end of
// the edit to its grid (row, column, the final text or none after Esc) and deletes itself.
// Esc and Enter give the focus back to the grid, which is what ends an edit.

#include <QComboBox>
#include <QDateTimeEdit>
#include <QLineEdit>
#include <QPointer>
#include <QSlider>
#include <string>
#include <vector>

#include "grid/CellEditEnd.h"
#include "grid/EditMasks.h"

// What an editor needs of its grid.
class ICellEditorOwner {
public:
    virtual ~ICellEditorOwner() = default;
    // The grid window (parent of the editors, receiver of the focus).
    virtual QWidget* EditorGrid() = 0;
    // The end of an edit.
    virtual void EditorEnded(const SEndLabelEdit& edit) = 0;
    // The slider moved (the grid turns it into an output request).
    virtual void EditorSliderMoved(int /*position*/) {}
    // Tab in an editor: once the edit has ended, the grid's focus cell moves to the next cell.
    virtual void EditorNextCell() {}
};

// The warning beep of the editors; tests count it.
void EditorBeep();
int EditorBeepCount();

// Days since 30 December 1899 (the date-time value of the editors) and back, in local time.
double DateTimeToDays(const QDateTime& t);
QDateTime DaysToDateTime(double days);

class CListEditCtrl : public QLineEdit {
    Q_OBJECT
public:
    CListEditCtrl(int iItem, int iSubItem, const QString& initText, ICellEditorOwner* owner, int viewType,
                  int controlId = IDC_CELL_EDIT);
    int m_iItem;
    int m_iSubItem;
    QString m_strInitText;
    int m_bEscape = 0;
    QChar m_chDecimal = '.';
    QChar m_chMinus = '-';

protected:
    bool event(QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;

private:
    SEditRules Rules() const;
    void Finish();
    ICellEditorOwner* m_pOwner;
    int m_nViewType;
    int m_nControlId;
    bool m_bEnded = false;
};

class CComboInListView : public QComboBox {
    Q_OBJECT
public:
    CComboInListView(int iItem, int iSubItem, const std::vector<std::string>& choices, ICellEditorOwner* owner);
    // Drops the list down and selects the first entry beginning with text (ignoring case).
    void Start(const QString& cellText);
    int m_iItem;
    int m_iSubItem;
    std::vector<std::string> m_lstChoices;
    int m_bEscape = 0;

    void hidePopup() override;

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;

private:
    // The next enabled choice that way (-1 up, 1 down), as Up and Down choose it: the list does
    // not wrap.
    void StepChoice(int step);
    void Finish();
    ICellEditorOwner* m_pOwner;
    bool m_bEnded = false;
};

class CMyDateTimeCtrl : public QDateTimeEdit {
    Q_OBJECT
public:
    CMyDateTimeCtrl(int iItem, int iSubItem, const QString& initText, ICellEditorOwner* owner);
    void SetTime(double days);
    void SetFormat(const QString& format);
    double GetCurrentTime() const { return m_CurrentTime; }
    int m_iItem;
    int m_iSubItem;
    QString m_strInitText;
    int m_bEscape = 0;
    double m_CurrentTime;
    double m_PrevTime;

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;

private:
    void OnDateTimeChange(const QDateTime& t);
    void Finish();
    ICellEditorOwner* m_pOwner;
    bool m_bEnded = false;
    bool m_bSetting = false;
};

class CSliderInListView : public QSlider {
    Q_OBJECT
public:
    CSliderInListView(int iItem, int iSubItem, int initValue, int maximum, ICellEditorOwner* owner);
    ~CSliderInListView() override;
    // The slider editor shown now (the last one created that has not ended), or null.
    static const CSliderInListView* Shown();
    int m_iItem;
    int m_iSubItem;
    int m_nInitValue;
    int m_bEscape = 0;

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;

private:
    void Finish();
    void Unpublish();
    ICellEditorOwner* m_pOwner;
    bool m_bEnded = false;
};
