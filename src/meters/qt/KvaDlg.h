#pragma once
// CKvaDlg: the meter-register manager of a mode-C meter with billing periods. It shows the
// meter's billing table in the register grid and lets the user set the transformer factors,
// choose between absolute values and period differences, and save both in the meter's settings.
// While it is open the meter is read at the "DlgDelay" interval; both ways of closing restore
// the interval it had before.

#include <QDialog>
#include <memory>
#include <string>

#include "meters/qt/KvaGrid.h"

class QCheckBox;
class QLineEdit;
class QPushButton;

class CKvaDlg : public QDialog {
    Q_OBJECT
public:
    CKvaDlg(QWidget* parent, int meter);
    ~CKvaDlg() override;

    // Runs the dialog modally: QDialog::Accepted after "Speichern", Rejected after "Ok".
    int DoModal();

    // Controls, for tests.
    QLineEdit* UFactorEdit() const { return m_pUEdit; }
    QLineEdit* IFactorEdit() const { return m_pIEdit; }
    QCheckBox* RelativeBox() const { return m_pRelative; }
    QCheckBox* UseFactorBox() const { return m_pUseFactor; }
    QPushButton* SaveButton() const { return m_pSave; }
    QPushButton* OkButton() const { return m_pOk; }
    CMyKvaGrid& Grid() { return *m_pGrid; }
    int SavedInterval() const { return m_nSavedInterval; }

    // "Speichern" and "Ok".
    void OnSave();
    void OnOk();

    // Where the grid's export goes (a file dialog unless replaced).
    std::function<std::string(const std::string& suggested)> chooseExportPath;

private:
    SEDLMeter& Meter() const;
    // Reads the two factor edits (a text that is no whole number puts the previous factor
    // back), clamps them to 1..1000 and shows the clamped values.
    void ReadFactors();
    void OnFactorEdited();
    void OnCheck(QCheckBox* box, std::uint32_t bit);
    SKvaView CurrentView();
    std::string ChooseExportPathWithDialog(const std::string& suggested);

    int m_nMeter = 0;
    int m_bRelative = 0;
    int m_bUseFactor = 0;
    int m_nUFactor = 1;
    int m_nIFactor = 1;
    int m_nSavedInterval = 0;
    bool m_bClosing = false;
    CKvaTree m_tree;
    CMyKvaGrid* m_pGrid = nullptr;
    QLineEdit* m_pUEdit = nullptr;
    QLineEdit* m_pIEdit = nullptr;
    QCheckBox* m_pRelative = nullptr;
    QCheckBox* m_pUseFactor = nullptr;
    QPushButton* m_pSave = nullptr;
    QPushButton* m_pOk = nullptr;
};

// The view's "DAV-Manager öffnen": runs the manager for a meter with the grids' web server and
// log objects switched off meanwhile, and restores the view type afterwards.
int OpenMeterRegisterManager(QWidget* parent, int meter);
