#pragma once
// The mail settings dialog ("Mailversand konfigurieren"): server, port, encryption, sender,
// login and password, and a test mail. The password field starts empty and is stored only when
// the user typed in it. The test mail stores the entries and goes through the mail sender on a
// thread of its own; the result comes back to the dialog. Cancel puts back what a test mail
// stored. Reading, checking and storing the values are MailConfigDialogValues.h.

#include <QDialog>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "phone/qt/MailConfigDialogValues.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

class CMailConfigDialog : public QDialog {
    Q_OBJECT
public:
    // Sends one mail: body, subject, recipient; the mail sender's result.
    using MailFunction = std::function<int(const std::string&, const std::string&, const std::string&)>;

    // `send` replaces the mail sender (tests); null means SendMailViaBlat.
    explicit CMailConfigDialog(QWidget* parent = nullptr, MailFunction send = nullptr);
    ~CMailConfigDialog() override;

    void accept() override;
    void reject() override;

    // Starts the test mail (the button's handler).
    void OnTestMail();

    // The controls, for tests.
    QLineEdit* m_pServer = nullptr;
    QSpinBox* m_pPort = nullptr;
    QComboBox* m_pTls = nullptr;
    QLineEdit* m_pSender = nullptr;
    QLineEdit* m_pLogin = nullptr;
    QLineEdit* m_pPassword = nullptr;
    QPushButton* m_pTest = nullptr;
    QLabel* m_pMessage = nullptr;

private:
    SMailConfigValues ReadControls() const;
    std::optional<std::string> TypedPassword() const;
    // Checks and stores the entries; false (with the reason shown) when they were not stored.
    bool CheckAndStore();
    void OnTestMailDone(int result);

    MailFunction m_send;
    bool m_bPasswordEdited = false;
    bool m_bPasswordStored = false;
    // What was stored when the dialog opened, put back on Cancel after a test mail stored.
    SMailConfigValues m_original;
    std::string m_strOriginalPassword;
    bool m_bStoredByTest = false;
    std::jthread m_sender;
};

// Command 32844: with "MailSetupTool" empty the mail settings dialog, otherwise the named
// set-up program in the folder SMS of the program folder.
void RunMailSetupCommand(QWidget* parent);
