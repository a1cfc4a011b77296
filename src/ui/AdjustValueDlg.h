#pragma once
// CAdjustValueDlg: brings a counter row's value into line with the real device ("Wert
// angleichen"). Shows the old value read-only and takes the new one (at most 12 characters, ','
// or '.' as decimal separator). "Abbruch" is the default button; a new value beyond ±999999 is
// refused with a message and the dialog ends as cancelled.

#include <QDialog>
#include <optional>
#include <string>

class QLineEdit;
class QPushButton;

// The new value a text stands for: a number with ',' or '.'; nothing for any other text.
[[nodiscard]] std::optional<double> ParseAdjustValue(const std::string& text);
// Whether a new value is taken: within -999999..999999.
bool IsAdjustValueInRange(double value);

class CAdjustValueDlg : public QDialog {
    Q_OBJECT
public:
    CAdjustValueDlg(QWidget* parent, double startValue);
    // Runs the dialog with the value shown as the old one; afterwards value is the new value
    // after IDOK, the start value otherwise. Returns IDOK (1) or IDCANCEL (2).
    int RunAdjust(double& value);

    QLineEdit* OldEdit() const { return m_pOld; }
    QLineEdit* NewEdit() const { return m_pNew; }
    QPushButton* SaveButton() const { return m_pSave; }
    QPushButton* CancelButton() const { return m_pCancel; }
    // "Speichern": reads the new value; true when the dialog ended (accepted or refused).
    bool OnSave();

    double m_dOldValue = 0;
    double m_dNewValue = 0;

private:
    QLineEdit* m_pOld = nullptr;
    QLineEdit* m_pNew = nullptr;
    QPushButton* m_pSave = nullptr;
    QPushButton* m_pCancel = nullptr;
    double m_dStart = 0;
};
