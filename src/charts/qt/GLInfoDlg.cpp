/*
 * Shows an SGLInformation record as selectable texts in two groups, one for the GL library and one
 * for GLU. The constructor builds the widgets with placeholder texts; Fill replaces them and
 * prepares the text that OnDetails shows in a message box. The dialog makes no OpenGL calls
 * itself, so the caller gathers the record first.
 */
#include "charts/qt/GLInfoDlg.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "charts/InstrumentScene.h"

namespace {
// The text stays until Fill replaces it, so an unfilled dialog reads the same as a failed query.
// Selection by mouse lets the user copy a value.
QLabel* ValueLabel() {
    auto* label = new QLabel("Not Available");
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}
QPlainTextEdit* ExtensionList() {
    auto* edit = new QPlainTextEdit;
    edit->setReadOnly(true);
    // Without wrapping, an extension keeps to one line however long its name is.
    edit->setLineWrapMode(QPlainTextEdit::NoWrap);
    return edit;
}
QString Text(const std::string& s) {
    return QString::fromStdString(s);
}
} // namespace

COGLInfoDlg::COGLInfoDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle("OpenGL Informationen...");
    m_pVendor = ValueLabel();
    m_pRenderer = ValueLabel();
    m_pVersion = ValueLabel();
    m_pAcceleration = ValueLabel();
    m_pGluVersion = ValueLabel();
    m_pGLExtensions = ExtensionList();
    m_pGluExtensions = ExtensionList();

    // The widgets here start without a parent; they get one when their layout belongs to a group
    // box or the dialog, and Qt then deletes them with it.
    auto* gl = new QGroupBox("GL Library");
    auto* glGrid = new QGridLayout(gl);
    glGrid->addWidget(new QLabel("Company :"), 0, 0);
    glGrid->addWidget(m_pVendor, 0, 1);
    glGrid->addWidget(new QLabel("Renderer :"), 1, 0);
    glGrid->addWidget(m_pRenderer, 1, 1);
    glGrid->addWidget(new QLabel("Version :"), 2, 0);
    glGrid->addWidget(m_pVersion, 2, 1);
    glGrid->addWidget(new QLabel("Acceleration :"), 3, 0);
    glGrid->addWidget(m_pAcceleration, 3, 1);
    glGrid->addWidget(new QLabel("Extensions :"), 4, 0, Qt::AlignTop);
    glGrid->addWidget(m_pGLExtensions, 4, 1);

    auto* glu = new QGroupBox("GLU Library");
    auto* gluGrid = new QGridLayout(glu);
    gluGrid->addWidget(new QLabel("Version :"), 0, 0);
    gluGrid->addWidget(m_pGluVersion, 0, 1);
    gluGrid->addWidget(new QLabel("Extensions :"), 1, 0, Qt::AlignTop);
    gluGrid->addWidget(m_pGluExtensions, 1, 1);

    m_pDetails = new QPushButton("Details...");
    auto* ok = new QPushButton("&OK");
    ok->setDefault(true);
    connect(m_pDetails, &QPushButton::clicked, this, &COGLInfoDlg::OnDetails);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_pDetails);
    buttons->addStretch();
    buttons->addWidget(ok);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(gl);
    layout->addWidget(glu);
    layout->addLayout(buttons);
}

void COGLInfoDlg::Fill(const SGLInformation& info) {
    m_pVendor->setText(Text(info.strVendor));
    m_pRenderer->setText(Text(info.strRenderer));
    m_pAcceleration->setText(Text(info.strAcceleration));
    m_pVersion->setText(Text(info.strVersion));
    m_pGluVersion->setText(Text(info.strGluVersion));
    // One extension a line (the edit shows CR LF as one line break).
    // (Implementations end the list with a blank, which would give an empty last line.)
    const auto lines = [](const std::string& list) {
        return Text(ExtensionLines(Text(list).trimmed().toStdString())).remove('\r');
    };
    m_pGLExtensions->setPlainText(lines(info.strExtensions));
    m_pGluExtensions->setPlainText(lines(info.strGluExtensions));
    // Built now because the record itself is not kept; OnDetails then needs neither the record nor
    // a context.
    m_strDetails = GLBufferDetails(info);
}

void COGLInfoDlg::OnDetails() {
    // The box lives on the stack, and exec blocks until the user closes it.
    QMessageBox box(QMessageBox::Information, windowTitle(), Text(m_strDetails), QMessageBox::Ok, this);
    box.exec();
}
