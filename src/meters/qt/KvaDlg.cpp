/*
 * Lets the user edit a meter's transformer factors and its two display flags beside a grid of its
 * registers. The constructor copies the values from the shared meter record and puts the dialog's
 * own read interval into it; edits and clicks go straight back to the record, and the grid fetches
 * the current choice through CurrentView. OnSave also writes the values to the settings, while
 * OnOk stores nothing there and leaves the edited values in the record. Both put the old interval
 * back, and m_bClosing lets only the first of them act.
 */
#include "meters/qt/KvaDlg.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <charconv>

#include "core/codes/Categories.h"
#include "core/codes/Options.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/StringTable.h"
#include "core/settings/Registry.h"
#include "meters/MeterAccess.h"
#include "widgets/qt/ScreenFit.h"

namespace {

constexpr const char* kCaption = "TarvelinNet - Geräte-Manager";

// Icon 159, the register manager's picture: an electricity meter (grey case, dark register
// window with three digits, a red disc mark), drawn at the sizes the window manager asks for.
QIcon RegisterManagerIcon() {
    // Drawn once, on the first call. A pixmap needs the running GUI application, so the icon must
    // not become a namespace-level static.
    static const QIcon icon = [] {
        QIcon i;
        for (int size : {16, 24, 32, 48}) {
            QPixmap pm(size, size);
            pm.fill(Qt::transparent);
            QPainter p(&pm);
            p.setRenderHint(QPainter::Antialiasing);
            // The picture is laid out on a 16 x 16 grid and u is one grid unit: at size 32 it is
            // 2, and the case starts at (3, 1) and measures 26 x 30.
            const qreal u = size / 16.0;
            p.setPen(QPen(QColor(0x40, 0x40, 0x40), u));
            p.setBrush(QColor(0xD8, 0xD8, 0xD0));
            p.drawRoundedRect(QRectF(1.5 * u, 0.5 * u, 13 * u, 15 * u), 2 * u, 2 * u);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0x20, 0x30, 0x40));
            p.drawRect(QRectF(3.5 * u, 3 * u, 9 * u, 4 * u));
            p.setBrush(QColor(0x80, 0xFF, 0x80));
            for (int d = 0; d < 3; ++d)
                p.drawRect(QRectF((4.5 + 3 * d) * u, 4 * u, 1.5 * u, 2 * u));
            p.setBrush(QColor(0xC0, 0x20, 0x20));
            p.drawEllipse(QRectF(5.5 * u, 9.5 * u, 5 * u, 4 * u));
            // Painting has to end before the icon takes the pixmap, since a pixmap should not be
            // copied while a painter is active on it.
            p.end();
            i.addPixmap(pm);
        }
        return i;
    }();
    return icon;
}

// A whole number in the text, or nothing.
std::optional<int> WholeNumber(const QString& text) {
    const std::string s = text.trimmed().toStdString();
    int value = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), value);
    // The number must fill the whole trimmed text: " 20 " gives 20, while "12.5", "20x", "+5", an
    // empty text and a number too large for int give nothing.
    if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size())
        return std::nullopt;
    return value;
}

} // namespace

// The clamp keeps the index that Meter() uses within 0 to 63: -1 opens meter 0 and 64 opens meter
// 63.
CKvaDlg::CKvaDlg(QWidget* parent, int meter)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint), m_nMeter(std::clamp(meter, 0, 63)) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    SEDLMeter& m = Meter();

    // The members from the meter record; the read interval of the dialog's lifetime.
    const std::uint32_t flags = std::atomic_ref<std::uint32_t>(m.dwFlags).load(std::memory_order_relaxed);
    m_bRelative = (flags & EDL_FLAG_USE_RELATIVE) ? 1 : 0;
    m_bUseFactor = (flags & EDL_FLAG_USE_W_FACTOR) ? 1 : 0;
    m_nUFactor = LoadMeterInt(m.nUFactor);
    m_nIFactor = LoadMeterInt(m.nIFactor);
    // Read before the dialog's interval is stored below; the other way round, OnSave and OnOk
    // would put back the dialog's own interval.
    m_nSavedInterval = LoadMeterInt(m.nIntervalMs);
    const std::string id = GetEDLMeterId(m);
    const int delay = GetMeterSetting(id, "DlgDelay");
    StoreMeterInt(m.nIntervalMs, delay > 0 ? delay : 0);

    setWindowIcon(RegisterManagerIcon());
    setWindowTitle(QString::fromUtf8(kCaption) + " " + QString::fromStdString(Str(20033)) + "-ID " +
                   QString::fromStdString(id));

    SKvaGridHost host;
    host.readView = [this] { return CurrentView(); };
    host.close = [this] { OnOk(); };
    // The member is looked at when an export runs, not here, so a replacement set after
    // construction still takes effect.
    host.chooseExportPath = [this](const std::string& suggested) {
        return chooseExportPath ? chooseExportPath(suggested) : ChooseExportPathWithDialog(suggested);
    };
    m_pGrid = new CMyKvaGrid(m_tree, std::move(host), this);
    m_pGrid->setMinimumSize(612, 488); // the placeholder frame's 408 x 300 dialog units

    auto* factors = new QGroupBox(QString::fromUtf8("Wandlerfaktor"), this);
    auto* factorLayout = new QVBoxLayout(factors);
    auto edit = [&](const char* label, QLineEdit*& target) {
        auto* row = new QHBoxLayout;
        auto* text = new QLabel(QString::fromUtf8(label), factors);
        text->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        target = new QLineEdit(factors);
        target->setMaximumWidth(60);
        row->addWidget(text);
        row->addWidget(target);
        factorLayout->addLayout(row);
    };
    edit("U:", m_pUEdit);
    edit("I:", m_pIEdit);
    m_pUseFactor = new QCheckBox(QString::fromUtf8("verwenden"), factors);
    factorLayout->addWidget(m_pUseFactor);
    m_pRelative = new QCheckBox(QString::fromUtf8("Relativ"), this);
    m_pSave = new QPushButton(QString::fromUtf8("Speichern"), this);
    m_pOk = new QPushButton(QString::fromUtf8("Ok"), this);
    m_pOk->setDefault(true);

    auto* side = new QVBoxLayout;
    side->addStretch(1);
    side->addWidget(factors);
    side->addStretch(3);
    side->addWidget(m_pRelative);
    side->addWidget(m_pSave);
    side->addWidget(m_pOk);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(m_pGrid, 1);
    layout->addLayout(side);

    // Filling the controls from code does not call the handlers connected below: clicked and
    // textEdited report user actions only. Speichern therefore stays disabled until something is
    // changed.
    m_pUEdit->setText(QString::number(m_nUFactor));
    m_pIEdit->setText(QString::number(m_nIFactor));
    m_pRelative->setChecked(m_bRelative != 0);
    m_pUseFactor->setChecked(m_bUseFactor != 0);
    m_pSave->setEnabled(false);

    connect(m_pRelative, &QCheckBox::clicked, this, [this] { OnCheck(m_pRelative, EDL_FLAG_USE_RELATIVE); });
    connect(m_pUseFactor, &QCheckBox::clicked, this, [this] { OnCheck(m_pUseFactor, EDL_FLAG_USE_W_FACTOR); });
    connect(m_pUEdit, &QLineEdit::textEdited, this, [this] { OnFactorEdited(); });
    connect(m_pIEdit, &QLineEdit::textEdited, this, [this] { OnFactorEdited(); });
    connect(m_pSave, &QPushButton::clicked, this, [this] { OnSave(); });
    connect(m_pOk, &QPushButton::clicked, this, [this] { OnOk(); });

    // The grid's readView callback reads the edits and boxes, so the first fill has to wait until
    // they exist and hold their values.
    m_pGrid->FillKvaGrid(m_nMeter);

    // Centred on the screen.
    adjustSize();
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        CenterWindowOnScreen(*this, screen->geometry().center());
}

// Deleting a child widget also takes it off its parent's list, so the base class does not delete
// the grid a second time.
CKvaDlg::~CKvaDlg() {
    // The grid goes before its tree (a member, gone before the base class deletes children).
    delete m_pGrid;
}

SEDLMeter& CKvaDlg::Meter() const {
    return gTVS.g_EDLMeters[m_nMeter];
}

int CKvaDlg::DoModal() {
    return exec();
}

void CKvaDlg::ReadFactors() {
    // With 20 as the factor so far, "5000" becomes 1000, and "20x" or an empty text brings back
    // 20. The text is set only when it differs, because setText moves the cursor to the end.
    for (auto [edit, member] : {std::pair{m_pUEdit, &m_nUFactor}, std::pair{m_pIEdit, &m_nIFactor}}) {
        const std::optional<int> value = WholeNumber(edit->text());
        if (value)
            *member = ClampKvaFactor(*value);
        const QString shown = QString::number(*member);
        if (edit->text() != shown)
            edit->setText(shown);
    }
}

void CKvaDlg::OnFactorEdited() {
    ReadFactors();
    SEDLMeter& m = Meter();
    // Only a real change reaches the record and enables Speichern. A member of 0 or less is not
    // written; the constructor takes the record's factors over unclamped.
    for (auto [word, member] : {std::pair{&m.nUFactor, m_nUFactor}, std::pair{&m.nIFactor, m_nIFactor}}) {
        if (member > 0 && member != LoadMeterInt(*word)) {
            StoreMeterInt(*word, member);
            m_pSave->setEnabled(true);
        }
    }
}

void CKvaDlg::OnCheck(QCheckBox* box, std::uint32_t bit) {
    int& member = box == m_pRelative ? m_bRelative : m_bUseFactor;
    member = box->isChecked() ? 1 : 0;
    // The other bits of the word belong to other settings. The atomic or/and changes one bit in a
    // single step, so a change made to another bit by a different thread at that moment is not
    // lost.
    std::atomic_ref<std::uint32_t> flags(Meter().dwFlags);
    if (member)
        flags.fetch_or(bit, std::memory_order_relaxed);
    else
        flags.fetch_and(~bit, std::memory_order_relaxed);
    m_pSave->setEnabled(true);
}

SKvaView CKvaDlg::CurrentView() {
    // Takes over the text of the edits first, but the factors handed out come from the record,
    // clamped once more; the two switches come from the boxes.
    ReadFactors();
    SEDLMeter& m = Meter();
    SKvaView view;
    view.bRelative = m_pRelative->isChecked();
    view.bUseFactor = m_pUseFactor->isChecked();
    view.nUFactor = ClampKvaFactor(LoadMeterInt(m.nUFactor));
    view.nIFactor = ClampKvaFactor(LoadMeterInt(m.nIFactor));
    return view;
}

void CKvaDlg::OnSave() {
    if (m_bClosing)
        return;
    m_bClosing = true;
    ReadFactors();
    SEDLMeter& m = Meter();
    const std::string id = GetEDLMeterId(m);
    // With an id shorter than three characters nothing goes to the settings, yet the record is
    // still updated and the dialog closes as accepted.
    if (id.size() >= 3) {
        const std::uint32_t flags = std::atomic_ref<std::uint32_t>(m.dwFlags).load(std::memory_order_relaxed);
        SetRegIntValue(CAT_EDL, "UFactor", id.c_str(), m_nUFactor);
        SetRegIntValue(CAT_EDL, "IFactor", id.c_str(), m_nIFactor);
        SetRegIntValue(CAT_EDL, "UseRelative", id.c_str(), (flags & EDL_FLAG_USE_RELATIVE) ? 1 : 0);
        // The key strings, this spelling included, must stay as they are, or values stored earlier
        // are no longer found.
        SetRegIntValue(CAT_EDL, "UseWFaktor", id.c_str(), (flags & EDL_FLAG_USE_W_FACTOR) ? 1 : 0);
    }
    StoreMeterInt(m.nUFactor, m_nUFactor);
    StoreMeterInt(m.nIFactor, m_nIFactor);
    StoreMeterInt(m.nIntervalMs, m_nSavedInterval);
    m_pGrid->RefreshTimer().stop();
    accept();
}

void CKvaDlg::OnOk() {
    if (m_bClosing)
        return;
    m_bClosing = true;
    // Only the interval is put back: factors and flags changed in the dialog remain in the record
    // without being stored in the settings.
    StoreMeterInt(Meter().nIntervalMs, m_nSavedInterval);
    m_pGrid->RefreshTimer().stop();
    reject();
}

std::string CKvaDlg::ChooseExportPathWithDialog(const std::string& suggested) {
    QFileDialog dialog(this, QString::fromStdString(Str(22044)), QString::fromStdString(suggested),
                       QString::fromUtf8("XLS Files (*.xls)"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix("xls");
    // An empty string stands for a cancelled dialog.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().front().toStdString();
}

int OpenMeterRegisterManager(QWidget* parent, int meter) {
    SetOption(OPT_NO_LOG_NO_WEB);
    const int viewType = gTVS.nViewType;
    int result = 0;
    {
        // The inner block destroys the dialog, and its grid with it, before the view type and the
        // option are set back.
        CKvaDlg dialog(parent, meter);
        result = dialog.DoModal();
    }
    gTVS.nViewType = viewType;
    ClearOption(OPT_NO_LOG_NO_WEB);
    return result;
}
