/*
 * Moves the GSM settings between a grid of widgets and the settings functions. The constructor
 * only builds empty controls; OnInitDialog must run before the page is used, because it loads the
 * values and fills both combo boxes. On confirmation ReadControls gathers the widgets into one
 * SGsmPageValues, which must pass the check as a whole before it is stored. GsmConfigPageEntry
 * hands the options dialog a factory that builds and fills the page in that order.
 */
#include "phone/qt/GsmConfigDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>

#include "core/foundation/StringTable.h"
#include "core/help/WinHelp.h"
#include "phone/GsmModem.h"

namespace {

QString Q(int id) {
    return QString::fromStdString(Str(id));
}

// The validator limits the number of digits, not the value: with maxDigits 4 the pattern is
// [0-9]{0,4}, so an empty field passes too. Ranges are left to CheckGsmPageValues.
QLineEdit* DigitsField(QWidget* parent, int maxDigits) {
    auto* field = new QLineEdit(parent);
    field->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,%1}").arg(maxDigits)), field));
    return field;
}

// An empty field gives -1, which typed digits cannot produce, so it stays distinct from an entered
// 0.
int FieldNumber(const QLineEdit* field) {
    bool ok = false;
    const int v = field->text().toInt(&ok);
    return ok ? v : -1;
}

} // namespace

CGSM_ConfigDialog::CGSM_ConfigDialog(QWidget* parent) : QWidget(parent) {
    auto* grid = new QGridLayout(this);
    int row = 0;
    // The optional label pointer is for labels that UpdateEnabled greys together with their field.
    // Rows placed without this helper must advance row themselves.
    auto add = [&](int labelId, QWidget* field, QLabel** label = nullptr) {
        auto* l = new QLabel(Q(labelId), this);
        if (label)
            *label = l;
        grid->addWidget(l, row, 0);
        grid->addWidget(field, row, 1);
        ++row;
    };
    m_pSimPin = DigitsField(this, 4);
    add(24760, m_pSimPin);
    m_pSmsPause = DigitsField(this, 4);
    add(24761, m_pSmsPause);
    // add() has already moved on, so row - 1 puts this text beside the SMS pause field.
    grid->addWidget(new QLabel(Q(24762), this), row - 1, 2);
    m_pAccessCode = DigitsField(this, 4);
    add(24763, m_pAccessCode);
    m_pMail = new QLineEdit(this);
    add(24764, m_pMail);
    m_pCountry = new QComboBox(this);
    add(24765, m_pCountry);
    m_pSca = new QLineEdit(this);
    add(24766, m_pSca);
    m_pStatusSms = new QCheckBox(Q(24767), this);
    grid->addWidget(m_pStatusSms, row++, 0, 1, 2);
    m_pShorten = new QCheckBox(this);
    add(24768, m_pShorten, &m_pShortenLabel);
    m_pFixed = new QCheckBox(Q(24769), this);
    grid->addWidget(m_pFixed, row++, 0, 1, 2);
    m_pPort = DigitsField(this, 3);
    add(24770, m_pPort, &m_pPortLabel);
    m_pBaud = new QComboBox(this);
    add(24771, m_pBaud, &m_pBaudLabel);
    m_pSmsNumbers = new QLineEdit(this);
    add(24772, m_pSmsNumbers);
    m_pError = new QLabel(this);
    grid->addWidget(m_pError, row++, 0, 1, 3);
    m_pHelp = new QPushButton(Q(20125), this);
    grid->addWidget(m_pHelp, row++, 2);

    // Clicks change only what they are about: typed entries stay.
    connect(m_pFixed, &QCheckBox::toggled, this, [this] { UpdateEnabled(); });
    connect(m_pStatusSms, &QCheckBox::toggled, this, [this] { UpdateEnabled(); });
    connect(m_pHelp, &QPushButton::clicked, this, [this] { OnHelp(); });
}

// Both combo boxes are cleared first, so a repeated call does not duplicate their entries.
void CGSM_ConfigDialog::OnInitDialog() {
    const SGsmPageValues v = LoadGsmPageValues();
    m_pSimPin->setText(QString::number(v.nSimPin));
    m_pSmsPause->setText(QString::number(v.nSmsPause));
    m_pAccessCode->setText(QString::number(v.nAccessCode));
    m_pMail->setText(QString::fromStdString(v.strMail));
    m_pBaud->clear();
    for (int rate : GsmBaudRates())
        m_pBaud->addItem(QString::number(rate));
    // The setting is a position in GsmBaudRates(), not a rate, so it can be selected only after
    // the list is filled in that order.
    m_pBaud->setCurrentIndex(v.nBaudIndex);
    m_pCountry->clear();
    for (int i = 0; i < kGsmCountries; ++i)
        m_pCountry->addItem(QString::fromStdString(CountryListText(i)));
    m_pCountry->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont)); // the codes line up
    m_pCountry->setCurrentIndex(v.nCountry);
    m_pStatusSms->setChecked(v.bStatusSms);
    m_pShorten->setChecked(v.bShorten);
    m_pFixed->setChecked(v.bFixed);
    m_pPort->setText(QString::number(v.nPort));
    m_pSca->setText(QString::fromStdString(v.strSca));
    m_pSmsNumbers->setText(QString::fromStdString(v.strSmsNumbers));
    // UpdateEnabled leaves these three alone, so their state holds until the page is filled again.
    m_pSimPin->setEnabled(v.bImeiKnown);
    m_pCountry->setEnabled(v.bImeiKnown);
    m_pSca->setEnabled(v.bImeiKnown);
    m_pError->clear();
    // Needed although toggled is connected: the signal comes only when a box changes. A box that
    // starts unchecked and is loaded as unchecked sends nothing, and its dependent fields would
    // stay enabled.
    UpdateEnabled();
}

void CGSM_ConfigDialog::UpdateEnabled() {
    const bool fixed = m_pFixed->isChecked();
    m_pPortLabel->setEnabled(fixed);
    m_pPort->setEnabled(fixed);
    m_pBaudLabel->setEnabled(fixed);
    m_pBaud->setEnabled(fixed);
    const bool status = m_pStatusSms->isChecked();
    m_pShorten->setEnabled(status);
    m_pShortenLabel->setEnabled(status);
}

// Disabled controls are read as well, so their values reach the check and the store like the
// others.
SGsmPageValues CGSM_ConfigDialog::ReadControls() const {
    SGsmPageValues v;
    v.nSimPin = FieldNumber(m_pSimPin);
    v.nSmsPause = FieldNumber(m_pSmsPause);
    v.nAccessCode = FieldNumber(m_pAccessCode);
    v.strMail = m_pMail->text().trimmed().toStdString();
    v.nCountry = m_pCountry->currentIndex();
    v.strSca = m_pSca->text().trimmed().toStdString();
    v.bStatusSms = m_pStatusSms->isChecked();
    v.bShorten = m_pShorten->isChecked();
    v.bFixed = m_pFixed->isChecked();
    v.nPort = FieldNumber(m_pPort);
    v.nBaudIndex = m_pBaud->currentIndex();
    v.strSmsNumbers = m_pSmsNumbers->text().trimmed().toStdString();
    return v;
}

bool CGSM_ConfigDialog::OnOK() {
    const SGsmPageValues v = ReadControls();
    if (const auto error = CheckGsmPageValues(v)) {
        // The placeholders are replaced as text, not formatted. The range is matched as one piece,
        // so the string must contain exactly "%d bis %d"; limits 1 and 9 turn it into "1 bis 9".
        m_pError->setText(
            Q(24773)
                .replace(QStringLiteral("%s"), QString::fromStdString(error->strField))
                .replace(QStringLiteral("%d bis %d"), QStringLiteral("%1 bis %2").arg(error->nMin).arg(error->nMax)));
        return false;
    }
    m_pError->clear();
    StoreGsmPageValues(v);
    // Runs last, since the hook may close the dialog that holds this page.
    if (m_confirmed)
        m_confirmed();
    return true;
}

void CGSM_ConfigDialog::OnHelp() {
    MyWinHelp(kHelpTopic, 1, 0);
}

SOptionsPageEntry GsmConfigPageEntry() {
    return {2, 502, [](QWidget* parent) -> QWidget* {
                auto* page = new CGSM_ConfigDialog(parent);
                page->OnInitDialog();
                return page;
            }};
}
