/*
 * Edits the mail settings and lets the user try them with a real mail before confirming. The
 * constructor loads the stored values and keeps them in m_original; OK and the test both write
 * through CheckAndStore. Once a test has stored its entries, m_bStoredByTest makes reject write
 * the earlier ones back. The mail is sent on m_sender, and its result is queued to the dialog's
 * thread for OnTestMailDone. While the test button is disabled a mail is under way, and neither OK
 * nor Cancel closes the dialog.
 */
#include "phone/qt/MailConfigDialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <filesystem>

#include "core/foundation/StrFormat.h"
#include "core/foundation/StringTable.h"
#include "core/log/DebugOut.h"
#include "core/platform/Paths.h"
#include "core/settings/Registry.h"
#include "phone/MailSender.h"

namespace {

enum : int {
    IDS_TITLE = 39740,
    IDS_SERVER = 39741,
    IDS_PORT = 39742,
    IDS_TLS = 39743,
    IDS_TLS_NONE = 39744,
    IDS_TLS_STARTTLS = 39745,
    IDS_TLS_IMPLICIT = 39746,
    IDS_SENDER = 39747,
    IDS_LOGIN = 39748,
    IDS_PASSWORD = 39749,
    IDS_PASSWORD_STORED = 39750,
    IDS_TEST = 39751,
    IDS_TEST_RUNNING = 39752,
    IDS_TOOL_NOT_FOUND = 39767,
    IDS_NOT_STORED = 39768,
};

QString MailText(int id) {
    return QString::fromStdString(Str(id));
}

} // namespace

CMailConfigDialog::CMailConfigDialog(QWidget* parent, MailFunction send)
    : QDialog(parent), m_send(send ? std::move(send) : MailFunction(SendMailViaBlat)) {
    setWindowTitle(MailText(IDS_TITLE));
    m_pServer = new QLineEdit(this);
    m_pPort = new QSpinBox(this);
    // The spin box keeps its value inside these limits, so ReadControls cannot deliver a port
    // outside them.
    m_pPort->setRange(1, 65535);
    m_pTls = new QComboBox(this);
    // Index = the value of "MailTls".
    m_pTls->addItems({MailText(IDS_TLS_NONE), MailText(IDS_TLS_STARTTLS), MailText(IDS_TLS_IMPLICIT)});
    m_pSender = new QLineEdit(this);
    m_pLogin = new QLineEdit(this);
    m_pPassword = new QLineEdit(this);
    m_pPassword->setEchoMode(QLineEdit::Password);
    m_pTest = new QPushButton(MailText(IDS_TEST), this);
    m_pMessage = new QLabel(this);
    m_pMessage->setWordWrap(true);

    auto* form = new QFormLayout;
    form->addRow(MailText(IDS_SERVER), m_pServer);
    form->addRow(MailText(IDS_PORT), m_pPort);
    form->addRow(MailText(IDS_TLS), m_pTls);
    form->addRow(MailText(IDS_SENDER), m_pSender);
    form->addRow(MailText(IDS_LOGIN), m_pLogin);
    form->addRow(MailText(IDS_PASSWORD), m_pPassword);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->addButton(m_pTest, QDialogButtonBox::ActionRole);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(m_pMessage);
    layout->addWidget(buttons);

    connect(buttons, &QDialogButtonBox::accepted, this, &CMailConfigDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CMailConfigDialog::reject);
    connect(m_pTest, &QPushButton::clicked, this, &CMailConfigDialog::OnTestMail);
    // textEdited reports changes by the user only, not setText or clear. CheckAndStore can
    // therefore empty the field without marking the password as typed.
    connect(m_pPassword, &QLineEdit::textEdited, this, [this] { m_bPasswordEdited = true; });

    m_original = ReadMailConfig();
    m_pServer->setText(QString::fromStdString(m_original.strServer));
    m_pPort->setValue(m_original.nPort);
    m_pTls->setCurrentIndex(m_original.nTls);
    m_pSender->setText(QString::fromStdString(m_original.strSender));
    m_pLogin->setText(QString::fromStdString(m_original.strLogin));
    m_bPasswordStored = m_original.bPasswordStored;
    if (m_bPasswordStored)
        m_pPassword->setPlaceholderText(MailText(IDS_PASSWORD_STORED));
}

// The thread uses this and m_send, so it has to end before the members are destroyed. A result
// still queued is discarded by Qt, because the dialog is its context object.
CMailConfigDialog::~CMailConfigDialog() {
    // A test mail under way ends within the mail sender's time limit; its result is dropped.
    if (m_sender.joinable())
        m_sender.join();
}

SMailConfigValues CMailConfigDialog::ReadControls() const {
    SMailConfigValues v;
    v.strServer = m_pServer->text().trimmed().toStdString();
    v.nPort = m_pPort->value();
    v.nTls = m_pTls->currentIndex();
    v.strSender = m_pSender->text().trimmed().toStdString();
    // Unlike server and sender, the login is not trimmed: blanks around it are kept.
    v.strLogin = m_pLogin->text().toStdString();
    v.bPasswordStored = m_bPasswordStored;
    return v;
}

// No value means "leave the stored password alone". A field that was typed in and emptied again
// gives an empty string instead, which replaces the stored password with an empty one.
std::optional<std::string> CMailConfigDialog::TypedPassword() const {
    if (!m_bPasswordEdited)
        return std::nullopt;
    return m_pPassword->text().toStdString();
}

bool CMailConfigDialog::CheckAndStore() {
    const SMailConfigValues values = ReadControls();
    std::optional<std::string> password = TypedPassword();
    auto wipe = [&] {
        if (password)
            std::fill(password->begin(), password->end(), '\0');
    };
    if (const int error = CheckMailConfig(values, password)) {
        wipe();
        m_pMessage->setText(MailText(error));
        return false;
    }
    const int stored = StoreMailConfig(values, password);
    if (password) {
        // Stored now: the field goes back to "unchanged" and keeps no copy.
        m_bPasswordStored = !password->empty();
        m_bPasswordEdited = false;
        m_pPassword->clear();
        m_pPassword->setPlaceholderText(m_bPasswordStored ? MailText(IDS_PASSWORD_STORED) : QString());
    }
    wipe();
    if (!stored) {
        m_pMessage->setText(MailText(IDS_NOT_STORED));
        return false;
    }
    return true;
}

void CMailConfigDialog::accept() {
    // joinable() alone is not enough: a finished thread stays joinable until it is joined. The
    // button, enabled again by OnTestMailDone, tells a finished test from a running one.
    if (m_sender.joinable() && !m_pTest->isEnabled())
        return; // a test mail is under way
    if (CheckAndStore())
        QDialog::accept();
}

void CMailConfigDialog::reject() {
    if (m_sender.joinable() && !m_pTest->isEnabled())
        return;
    if (m_bStoredByTest) {
        // Without a value StoreMailConfig does not touch the password, so the other settings go
        // back first. The password follows separately in the coded form in which it was read.
        std::optional<std::string> none;
        StoreMailConfig(m_original, none);
        RestoreStoredMailPassword(m_strOriginalPassword);
    }
    QDialog::reject();
}

void CMailConfigDialog::OnTestMail() {
    if (!m_pTest->isEnabled())
        return;
    // Read only while no test has stored anything; a second test would otherwise remember the
    // password written by the first, and Cancel would restore the wrong one.
    if (!m_bStoredByTest)
        m_strOriginalPassword = ReadStoredMailPassword();
    if (!CheckAndStore())
        return;
    m_bStoredByTest = true;
    if (m_sender.joinable())
        m_sender.join(); // the thread of the previous test mail has posted its result already
    m_pTest->setEnabled(false);
    m_pMessage->setText(MailText(IDS_TEST_RUNNING));
    // The test mail goes to the sender's own address.
    const std::string to = ReadControls().strSender;
    // Recipient, body and subject are copied in, so the thread reads no widgets.
    m_sender = std::jthread([this, to, body = TestMailBody(), subject = TestMailSubject()] {
        const int result = m_send(body, subject, to);
        // Widgets may be touched only in the GUI thread, so the result is posted to the dialog's
        // event loop instead of being shown from here.
        QMetaObject::invokeMethod(
            this, [this, result] { OnTestMailDone(result); }, Qt::QueuedConnection);
    });
}

void CMailConfigDialog::OnTestMailDone(int result) {
    m_pMessage->setText(QString::fromStdString(MailResultText(result)));
    m_pTest->setEnabled(true);
}

// An unreadable or empty "MailSetupTool" opens the built-in dialog. A named program that is
// rejected or not found is only traced, while one that fails to start brings up a message box.
void RunMailSetupCommand(QWidget* parent) {
    std::string tool;
    if (GetRegIntValue(REG_APPLICATION, "MailSetupTool", nullptr, 0, 0, &tool) != 0 || tool.empty()) {
        CMailConfigDialog dialog(parent);
        dialog.exec();
        return;
    }
    const std::string program = GetExePath();
    const std::string folder = std::filesystem::path(program).parent_path().string();
    const std::string path = MailSetupToolPath(tool, folder);
    // With an error code, a file system error counts as "not found" instead of throwing.
    std::error_code ec;
    if (path.empty() || !std::filesystem::is_regular_file(path, ec)) {
        DebugOut("Not found: %s\n", path.empty() ? tool.c_str() : path.c_str());
        return;
    }
    const std::string smsFolder = std::filesystem::path(path).parent_path().string();
    if (ShellExecOpen(path, smsFolder, {}, 1, 0, false) != 0)
        QMessageBox::warning(parent, QString::fromStdString(GetProgramName(2)),
                             QString::fromStdString(FormatText(Str(IDS_TOOL_NOT_FOUND).c_str(), path.c_str())));
}
