#pragma once
// The GSM settings page of the options dialog: SIM PIN, SMS pause, access code of SMS commands,
// status mail recipient, country of the ring-back, service centre, status by SMS, shortening
// SMS, a fixed port and baud rate, and the numbers allowed to command, to be answered and to be
// called. It shows and forwards; reading, checking and storing are GsmSettings.h.

#include <QWidget>
#include <functional>

#include "phone/GsmSettings.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

class CGSM_ConfigDialog : public QWidget {
    Q_OBJECT
public:
    explicit CGSM_ConfigDialog(QWidget* parent = nullptr);

    // Fills the page from GSM_Info and the settings.
    void OnInitDialog();
    // Checks and stores the page; false (with the range named in the error label) when a value is
    // outside its range. Afterwards the confirmed hook runs (the options dialog closes).
    bool OnOK();
    // Opens the page's help topic.
    void OnHelp();

    // Called after a confirmation was stored (the options dialog closes itself).
    void SetConfirmedHook(std::function<void()> hook) { m_confirmed = std::move(hook); }

    static constexpr int kHelpTopic = 131372;

    // The controls, for the options dialog's layout and for tests.
    QLineEdit* m_pSimPin = nullptr;
    QLineEdit* m_pSmsPause = nullptr;
    QLineEdit* m_pAccessCode = nullptr;
    QLineEdit* m_pMail = nullptr;
    QComboBox* m_pCountry = nullptr;
    QLineEdit* m_pSca = nullptr;
    QCheckBox* m_pStatusSms = nullptr;
    QLabel* m_pShortenLabel = nullptr;
    QCheckBox* m_pShorten = nullptr;
    QCheckBox* m_pFixed = nullptr;
    QLabel* m_pPortLabel = nullptr;
    QLineEdit* m_pPort = nullptr;
    QLabel* m_pBaudLabel = nullptr;
    QComboBox* m_pBaud = nullptr;
    QLineEdit* m_pSmsNumbers = nullptr;
    QLabel* m_pError = nullptr;
    QPushButton* m_pHelp = nullptr;

private:
    void UpdateEnabled();
    SGsmPageValues ReadControls() const;

    std::function<void()> m_confirmed;
};

// Registration for the options dialog's page factory: the page's position (2) and a function
// that makes it as a child of the given parent.
struct SOptionsPageEntry {
    int nPage;
    int nDialogId;
    std::function<QWidget*(QWidget* parent)> make;
};
SOptionsPageEntry GsmConfigPageEntry();
