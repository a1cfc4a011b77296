/*
 * Asks the user for a replacement value in a modal dialog. RunAdjust fills both fields and runs
 * it; the save button leads to OnSave, which parses the text, checks the range and sets the result
 * code that RunAdjust turns into the returned value. Text that is no number keeps the dialog open,
 * while a number out of range ends it.
 */
#include "ui/AdjustValueDlg.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <cerrno>
#include <cstdlib>

#include "core/foundation/MessageBox.h"
#include "core/foundation/StrFormat.h"
#include "core/foundation/TextScan.h"

namespace {

// Cuts trailing zeros and then a bare point: 12.500000 becomes 12.5 and 100.000000 becomes 100.
// The point stops the loop, so the zeros of 100 itself survive.
std::string ValueText(double v) {
    std::string s = FormatText("%.6f", v);
    while (!s.empty() && s.back() == '0')
        s.pop_back();
    if (!s.empty() && s.back() == '.')
        s.pop_back();
    return s;
}

} // namespace

std::optional<double> ParseAdjustValue(const std::string& text) {
    std::string t(TrimSpace(text));
    // Each comma becomes a point, so 1,5 reads as 1.5. Text with a thousands separator fails:
    // 1.234,5 turns into 1.234.5, and strtod stops at the second point.
    for (char& c : t)
        if (c == ',')
            c = '.';
    if (t.empty())
        return std::nullopt;
    char* end = nullptr;
    // strtod sets errno only on a range error and never clears it, so an old value would reject a
    // good number.
    errno = 0;
    const double v = std::strtod(t.c_str(), &end);
    if (errno != 0 || !end || *end != '\0')
        return std::nullopt;
    return v;
}

// Both limits are included. NaN, which strtod accepts as text, fails both comparisons and so
// counts as out of range.
bool IsAdjustValueInRange(double value) {
    return value <= 999999.0 && value >= -999999.0;
}

CAdjustValueDlg::CAdjustValueDlg(QWidget* parent, double startValue)
    : QDialog(parent), m_dOldValue(startValue), m_dNewValue(startValue), m_dStart(startValue) {
    setWindowTitle("Wert angleichen");
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel("Alter Offset", this), 0, 0);
    m_pOld = new QLineEdit(this);
    m_pOld->setObjectName("Edit1113");
    m_pOld->setEnabled(false);
    grid->addWidget(m_pOld, 0, 1);
    grid->addWidget(new QLabel("Neuer Offset", this), 1, 0);
    m_pNew = new QLineEdit(this);
    m_pNew->setObjectName("Edit1114");
    m_pNew->setMaxLength(12);
    grid->addWidget(m_pNew, 1, 1);
    auto* buttons = new QHBoxLayout;
    m_pSave = new QPushButton("Speichern", this);
    m_pCancel = new QPushButton("Abbruch", this);
    // Without this, ENTER could trigger saving while the button has the focus; now it goes to the
    // default button.
    m_pSave->setAutoDefault(false);
    m_pCancel->setDefault(true);
    buttons->addWidget(m_pSave);
    buttons->addWidget(m_pCancel);
    grid->addLayout(buttons, 2, 0, 1, 2);
    connect(m_pSave, &QPushButton::clicked, this, [this] { OnSave(); });
    connect(m_pCancel, &QPushButton::clicked, this, &QDialog::reject);
}

bool CAdjustValueDlg::OnSave() {
    const auto v = ParseAdjustValue(m_pNew->text().toStdString());
    if (!v) {
        MessageBox("Bitte geben Sie eine Zahl ein.", windowTitle().toStdString(), MB_OK);
        return false; // the dialog stays open
    }
    // Stored before the range check, but RunAdjust hands it out only after IDOK.
    m_dNewValue = *v;
    if (!IsAdjustValueInRange(*v)) {
        MessageBox("This game is only for teen age people.", windowTitle().toStdString(), MB_OK);
        done(IDCANCEL);
        return true;
    }
    done(IDOK);
    return true;
}

int CAdjustValueDlg::RunAdjust(double& value) {
    m_dOldValue = value;
    m_pOld->setText(QString::fromStdString(ValueText(m_dOldValue)));
    m_pNew->setText(QString::fromStdString(ValueText(m_dNewValue)));
    // QDialog::reject gives 0, not IDCANCEL, so every result other than IDOK is mapped to it.
    const int result = exec() == IDOK ? IDOK : IDCANCEL;
    // The caller's variable is written on cancel too, with the start value from the constructor
    // rather than the value passed in.
    value = result == IDOK ? m_dNewValue : m_dStart;
    return result;
}
