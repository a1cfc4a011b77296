/*
 * Builds the option pages as Qt widgets and carries values between the controls, gTVS, the option
 * flags and the settings. Constructors create and connect the controls, OnInitDialog() fills them,
 * and OnOK() reads them back, so filling must come before committing. The start, categories and
 * holidays pages leave their rules to the functions of OptionsModel, while the notices page leaves
 * its position to CNoticesScroll. The installed hooks are shared by the pages and should be set
 * before the start page fills its language list. The mail, webcam and notices pages end the dialog
 * by its path without a commit.
 */
#include "ui/options/OptionsPages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <atomic>

#include "core/update/UpdateCheck.h"
#include "core/codes/Categories.h"
#include "core/codes/WindowMessages.h"
#include "core/foundation/GlobalState.h"
#include "core/foundation/MessageBox.h"
#include "core/foundation/StringTable.h"
#include "core/help/WinHelp.h"
#include "core/platform/Paths.h"
#include "core/service/Service.h"
#include "core/settings/Registry.h"
#include "core/settings/StartupSettings.h"
#include "core/system/KeyState.h"
#include "core/system/SysInfo.h"
#include "phone/qt/GsmConfigDialog.h"
#include "ui/MainFrame.h"
#include "widgets/Shortcut.h"
#include "widgets/qt/HyperLink.h"
#include "widgets/qt/ProgramMessage.h"

namespace {

// The members may be empty and are tested before use, so the pages also work without an installed
// application.
SOptionsHooks g_hooks;
// Not owned. While it is set, the start pages use it in place of the system host, so it must
// outlive them or be reset to null.
IStartPageHost* g_testHost = nullptr;

QString Q(int id) {
    return QString::fromStdString(Str(id));
}
QString U(const char* text) {
    return QString::fromUtf8(text);
}

// The control number becomes the object name in decimal, which lets findChild() reach a control by
// its number. The pointer is returned so that a creation can be wrapped in the call.
template <typename W> W* Named(W* w, int id) {
    w->setObjectName(QString::number(id));
    return w;
}

// One of the two sources is enough. queryKeyboardModifiers() asks for the present key state rather
// than the state of the last event Qt handled.
bool ShiftDown() {
    return IsModifierKeyDown(MODKEY_SHIFT) || (QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier);
}

// An installed hook takes the command alone; otherwise it goes to the main frame, and without a
// frame it is dropped.
void RouteCommand(int id) {
    if (g_hooks.routeCommand) {
        g_hooks.routeCommand(id);
        return;
    }
    // Without a parent the command still goes the main window's way, which reaches the view.
    if (CMainFrame* frame = ProgramMainFrame())
        frame->PostCommand(id);
}

QCheckBox* Box(QWidget* parent, const QString& text, int id) {
    return Named(new QCheckBox(text, parent), id);
}

} // namespace

void SetOptionsHooks(SOptionsHooks hooks) {
    // Replaces the whole set: a hook left empty in the new set is gone, even if it was installed
    // before.
    g_hooks = std::move(hooks);
}
// ---- page 0 ----

CSystemStartHost::CSystemStartHost(QWidget* notify, int folderId)
    : m_pNotify(notify), m_nFolder(folderId >= 0           ? folderId
                                   : IsUserAdministrator() ? CSIDL_COMMON_STARTUP
                                                           : CSIDL_STARTUP),
      m_pShortcut(std::make_unique<CShortcut>()) {}

// Defined here because the unique_ptr needs the complete CShortcut type to delete it.
CSystemStartHost::~CSystemStartHost() = default;

bool CSystemStartHost::IsAdministrator() {
    return IsOptionSet(OPT_ADMINISTRATOR) != 0;
}
// Looking, creating and deleting use the same title and the folder fixed in the constructor: the
// given one or, for a negative id, the common startup folder for an administrator and the user's
// own otherwise.
bool CSystemStartHost::ShortcutExists() {
    return m_pShortcut->ShortCutExists(GetProductTitle(), m_nFolder) == 1;
}
bool CSystemStartHost::CreateShortcut() {
    return m_pShortcut->CreateShortCut("_this", GetProductTitle(), m_nFolder, "", "", 0) == 1;
}
bool CSystemStartHost::DeleteShortcut() {
    return m_pShortcut->DeleteShortCut(GetProductTitle(), m_nFolder) == 1;
}
bool CSystemStartHost::ServiceInstalled() {
    return TheService().IsInstalled();
}
bool CSystemStartHost::RunningAsService() {
    return TheService().IsRunningAsService();
}
bool CSystemStartHost::InstallService() {
    return TheService().InstallService();
}
bool CSystemStartHost::RemoveService() {
    return TheService().RemoveService();
}
bool CSystemStartHost::CopySettingsForService() {
    return CopyRunningSettingsForService();
}
void CSystemStartHost::ShowMessage(int id, unsigned style) {
    MessageBox(Str(id), GetProductTitle(), style);
}
void CSystemStartHost::RestyleInstruments() {
    // Without a target nothing is sent. The -2 travels as the unsigned 0xFFFFFFFE.
    if (m_pNotify)
        SendProgramMessage(m_pNotify, UM_LOAD_DASHBOARD, 0, static_cast<std::uint32_t>(-2));
}

CStartDialog::CStartDialog(QWidget* parent) : COptionsPage(kPageStart, parent) {
    auto* layout = new QVBoxLayout(this);
    auto* storage = new QGroupBox(U("Speicherzeitraum / Speicherbedarf"), this);
    auto* sl = new QHBoxLayout(storage);
    m_pStorage = Named(new QComboBox(storage), 1019);
    // The text is a placeholder until filling the storage list triggers the first estimate.
    m_pEstimate = Named(new QLabel(QStringLiteral("14,8 MB"), storage), 1020);
    sl->addWidget(m_pStorage);
    sl->addWidget(m_pEstimate);
    layout->addWidget(storage);
    auto* language = new QGroupBox(U("Sprache"), this);
    auto* ll = new QHBoxLayout(language);
    m_pLanguage = Named(new QComboBox(language), 1021);
    ll->addWidget(m_pLanguage);
    layout->addWidget(language);
    m_pStartMode = Named(new QComboBox(this), 1103);
    layout->addWidget(m_pStartMode);
    // Texts and control numbers run parallel to kStartSwitches, because the fill, the commit and
    // this loop share one index. A new or moved switch has to change in all three arrays.
    const char* texts[5] = {"Nachtdesign", "Instrumenten-Anordnung automatisch laden", "3D-Instrumente",
                            "Nur eine Instanz", "Jederzeit neue Sensoren erkennen"};
    const int ids[5] = {1051, 1048, 1053, 1093, 1094};
    for (std::size_t i = 0; i < 5; ++i) {
        m_apSwitches[i] = Box(this, U(texts[i]), ids[i]);
        layout->addWidget(m_apSwitches[i]);
    }
    m_pWebPortGroup = Named(new QGroupBox(U("Webserver-Port"), this), 1074);
    auto* wl = new QHBoxLayout(m_pWebPortGroup);
    m_pWebPort = Named(new QComboBox(m_pWebPortGroup), 1059);
    wl->addWidget(m_pWebPort);
    layout->addWidget(m_pWebPortGroup);
    layout->addStretch(1);

    connect(m_pStorage, &QComboBox::currentIndexChanged, this, [this](int i) {
        // Not guarded by m_bFilling, since the fill relies on it for the first estimate. An index
        // of -1, as after clear(), gives an empty text. The number of stores is read at this
        // moment, so the estimate changes only with the selection.
        m_pEstimate->setText(QString::fromStdString(StorageEstimateText(i, gTVS.nLiveStores.load())));
    });
    connect(m_pLanguage, &QComboBox::currentIndexChanged, this, [this](int i) {
        // A language is switched at once, without waiting for OK. The command is formed from the
        // list position, so the hook's entries must stand in command order: the third entry sends
        // ID_LANGUAGE_FIRST + 2.
        if (!m_bFilling && i >= 0 && g_hooks.selectLanguage)
            g_hooks.selectLanguage(ID_LANGUAGE_FIRST + i);
    });
    connect(m_pStartMode, &QComboBox::currentIndexChanged, this, [this](int i) {
        // Filling also emits this signal; without the guard, opening the page would count as a
        // change by the user.
        if (!m_bFilling && i >= 0)
            OnStartModeChanged(i);
    });
}

CStartDialog::~CStartDialog() = default;

void CStartDialog::SetHostForTests(IStartPageHost* host) {
    g_testHost = host;
}

// The system host is created on first use and keeps the notification widget known at that time, so
// m_pNotify has to be set before the first call.
IStartPageHost& CStartDialog::Host() {
    if (g_testHost)
        return *g_testHost;
    if (!m_pSystemHost)
        m_pSystemHost = std::make_unique<CSystemStartHost>(m_pNotify);
    return *m_pSystemHost;
}

void CStartDialog::OnInitDialog() {
    // Clearing, adding and selecting emit change signals. The flag stays set until the end of the
    // fill, or opening the page would switch the language and mark the start mode as touched.
    m_bFilling = true;
    IStartPageHost& host = Host();
    m_pStartMode->clear();
    // The three texts must stand in the order of START_NONE, START_AUTOSTART and START_SERVICE,
    // because the list index is used directly as the mode.
    for (int id = 25010; id <= 25012; ++id)
        m_pStartMode->addItem(Q(id));
    const bool shortcut = host.ShortcutExists();
    // An existing shortcut already decides the mode, so the short circuit spares the two service
    // queries.
    m_nStartMode =
        InitialStartMode(shortcut, !shortcut && host.RunningAsService(), !shortcut && host.ServiceInstalled());
    m_pStartMode->setCurrentIndex(m_nStartMode);
    m_bTouched = false;

    m_languages = g_hooks.languages ? g_hooks.languages() : std::vector<SLanguageMenuEntry>{};
    // Without a hook, or with an empty answer from it, German alone is offered, so the list always
    // has an entry to select.
    if (m_languages.empty())
        m_languages.push_back({ID_LANGUAGE_FIRST, LANG_GERMAN, CLNGS::GetLanguageName(LANG_GERMAN), true});
    m_pLanguage->clear();
    int selected = 0;
    for (std::size_t i = 0; i < m_languages.size(); ++i) {
        m_pLanguage->addItem(QString::fromStdString(m_languages[i].strText));
        // Only the low 16 bits of the language value are compared. When nothing matches, the first
        // entry stays selected.
        if (m_languages[i].nLanguage == (gTVS.wLanguage & 0xFFFF))
            selected = static_cast<int>(i);
    }
    m_pLanguage->setCurrentIndex(selected);

    m_pStorage->clear();
    for (int id = 25000; id <= 25006; ++id)
        m_pStorage->addItem(Q(id));
    // The entry of the period the program really keeps (a missing value keeps 7 days).
    const int index = StorageDaysIndex(GetRegIntValue(REG_APPLICATION, "DAYS", nullptr));
    // Adding items already selects entry 0, and setting an unchanged index emits nothing. Going
    // through -1 makes the next line emit its signal for entry 0 too, so the estimate is computed.
    m_pStorage->setCurrentIndex(-1);
    m_pStorage->setCurrentIndex(index);

    m_pWebPort->clear();
    for (int port : kWebPorts)
        m_pWebPort->addItem(QString::number(port));
    m_pWebPort->setCurrentIndex(WebPortIndex(GetRegIntValue(CAT_WEBSERVER, "TLN-PORT", nullptr)));

    for (std::size_t i = 0; i < 5; ++i)
        m_apSwitches[i]->setChecked(IsOptionSet(kStartSwitches[i].nOption) != 0);
    // Shift held while the page fills swaps the five switches for the web port group. The hidden
    // controls are filled all the same, because OnOK() reads both sets.
    const bool shift = ShiftDown();
    for (QCheckBox* b : m_apSwitches)
        b->setVisible(!shift);
    m_pWebPortGroup->setVisible(shift);
    m_bFilling = false;
}

void CStartDialog::OnStartModeChanged(int index) {
    m_bTouched = true;
    // m_nStartMode holds the last accepted mode and moves only here. Without administrator rights
    // a step from 0 to 2 is refused, and the list goes back to 0 below.
    if (StartModeChangeAllowed(m_nStartMode, index, Host().IsAdministrator())) {
        m_nStartMode = index;
        return;
    }
    Host().ShowMessage(25229, MB_OK);
    // Restoring the old entry emits change signals as well; the flag keeps them from calling this
    // method again.
    m_bFilling = true;
    m_pStartMode->clear();
    for (int id = 25010; id <= 25012; ++id)
        m_pStartMode->addItem(Q(id));
    m_pStartMode->setCurrentIndex(m_nStartMode);
    m_bFilling = false;
}

bool CStartDialog::OnOK() {
    SStartPageValues v;
    // A list without a selection reports -1, which is stored as entry 0.
    v.nStorageIndex = std::max(m_pStorage->currentIndex(), 0);
    // The mode comes from the last accepted value and not from the list.
    v.nStartMode = m_nStartMode;
    v.bModeTouched = m_bTouched;
    for (std::size_t i = 0; i < 5; ++i)
        v.abSwitches[i] = m_apSwitches[i]->isChecked();
    v.nWebPortIndex = std::max(m_pWebPort->currentIndex(), 0);
    CommitStartPage(v, Host());
    return true;
}

// ---- page 1 ----

CGPS_ConfigDialog::CGPS_ConfigDialog(QWidget* parent) : COptionsPage(kPageGps, parent) {
    auto* layout = new QVBoxLayout(this);
    auto* receiver = new QGroupBox(U("GPS-Empfänger"), this);
    auto* rl = new QGridLayout(receiver);
    m_pSubtractGeoid = Box(receiver, U("Höhe über Geoid subtrahieren"), 1312);
    m_pFixedPort = Box(receiver, U("GPS-Empfänger voranmelden"), 1313);
    rl->addWidget(m_pSubtractGeoid, 0, 0, 1, 2);
    rl->addWidget(m_pFixedPort, 1, 0, 1, 2);
    auto* portLabel = Named(new QLabel(U("COM-Port"), receiver), 1314);
    m_apEdits[GPS_EDIT_PORT] = Named(new QLineEdit(receiver), 1315);
    auto* baudLabel = Named(new QLabel(U("Baudrate"), receiver), 1316);
    m_pBaud = Named(new QComboBox(receiver), 1317);
    rl->addWidget(portLabel, 2, 0);
    rl->addWidget(m_apEdits[GPS_EDIT_PORT], 2, 1);
    rl->addWidget(baudLabel, 3, 0);
    rl->addWidget(m_pBaud, 3, 1);
    // EnableGroups() switches these four together with the fixed-port box.
    m_portControls = {portLabel, m_apEdits[GPS_EDIT_PORT], baudLabel, m_pBaud};
    layout->addWidget(receiver);

    auto* position = new QGroupBox(U("Geo-Koordinaten für Sonnenstand und Luftdruck-Korrektur auf NN"), this);
    auto* pl = new QGridLayout(position);
    m_pFixedPosition = Box(position, U("Koordinaten vorgeben"), 1321);
    pl->addWidget(m_pFixedPosition, 0, 0, 1, 3);
    // Ties a label to its start and end edit, so that one loop can build the three rows and sort
    // their controls into the right groups.
    struct SRow {
        int nLabel;
        const char* pszLabel;
        EGpsEdit start, end;
    };
    const SRow rows[3] = {{1325, "Höhe (m)", GPS_EDIT_ALTITUDE, GPS_EDIT_ALTITUDE_END},
                          {1081, "Längengrad (-180..0..180)", GPS_EDIT_LONGITUDE, GPS_EDIT_LONGITUDE_END},
                          {1083, "Breitengrad (-90..0..90)", GPS_EDIT_LATITUDE, GPS_EDIT_LATITUDE_END}};
    auto* speedLabel = Named(new QLabel(U("Geschwindigkeit"), position), 1322);
    m_pSpeedStart = Named(new QLineEdit(position), 1323);
    // Display only: this edit is not part of m_apEdits, so Validate() does not read it.
    m_pSpeedStart->setEnabled(false);
    m_apEdits[GPS_EDIT_SPEED_END] = Named(new QLineEdit(position), 1324);
    auto* startHead = Named(new QLabel(U("Skalenanfang"), position), 1318);
    auto* endHead = Named(new QLabel(U("Skalenende"), position), 1319);
    pl->addWidget(startHead, 1, 1);
    pl->addWidget(endHead, 1, 2);
    pl->addWidget(speedLabel, 2, 0);
    pl->addWidget(m_pSpeedStart, 2, 1);
    pl->addWidget(m_apEdits[GPS_EDIT_SPEED_END], 2, 2);
    // Indexed by EGpsEdit value and not by table row, so the numbers must follow the order of that
    // enumeration.
    const int editIds[GPS_EDITS] = {1315, 1326, 1084, 1086, 1324, 1327, 1085, 1087};
    for (int r = 0; r < 3; ++r) {
        auto* label = Named(new QLabel(U(rows[r].pszLabel), position), rows[r].nLabel);
        m_apEdits[rows[r].start] = Named(new QLineEdit(position), editIds[rows[r].start]);
        m_apEdits[rows[r].end] = Named(new QLineEdit(position), editIds[rows[r].end]);
        pl->addWidget(label, 3 + r, 0);
        pl->addWidget(m_apEdits[rows[r].start], 3 + r, 1);
        pl->addWidget(m_apEdits[rows[r].end], 3 + r, 2);
        // Label and start edit follow the fixed-position box. The end edit belongs to the scale
        // layout and is hidden without it.
        m_positionControls.push_back(label);
        m_positionControls.push_back(m_apEdits[rows[r].start]);
        m_scaleOnly.push_back(m_apEdits[rows[r].end]);
    }
    m_pSeaLevel = Box(position, U("Korrektur auf NN"), 1328);
    pl->addWidget(m_pSeaLevel, 6, 0, 1, 3);
    layout->addWidget(position);
    auto* units = Named(new QGroupBox(U("Maßeinheit"), this), 1172);
    auto* ul = new QHBoxLayout(units);
    m_pSpeedUnit = Named(new QComboBox(units), 1049);
    m_pAltitudeUnit = Named(new QComboBox(units), 1050);
    ul->addWidget(m_pSpeedUnit);
    ul->addWidget(m_pAltitudeUnit);
    layout->addWidget(units);
    m_pSetClock = Box(this, U("PC-Uhr nach dem GPS-Empfänger stellen"), 1330);
    layout->addWidget(m_pSetClock);
    m_pError = new QLabel(this);
    layout->addWidget(m_pError);
    layout->addStretch(1);
    // The rest of what only the scale layout shows. Hiding the units group also hides the two
    // lists inside it.
    m_scaleOnly.insert(m_scaleOnly.end(),
                       {speedLabel, m_pSpeedStart, m_apEdits[GPS_EDIT_SPEED_END], startHead, endHead, units});

    connect(m_pFixedPort, &QCheckBox::toggled, this, [this] { EnableGroups(); });
    connect(m_pFixedPosition, &QCheckBox::toggled, this, [this] { EnableGroups(); });
    // The sea-level correction applies at once, even when the dialog is then cancelled.
    connect(m_pSeaLevel, &QCheckBox::clicked, this, [](bool on) {
        // Bound to clicked, which setChecked() does not emit, so filling the page leaves the
        // option alone.
        if (on)
            SetOption(OPT_PRESSURE_SEA_LEVEL);
        else
            ClearOption(OPT_PRESSURE_SEA_LEVEL);
    });
}

void CGPS_ConfigDialog::OnInitDialog() {
    // The Shift state is sampled only here. The loaded values are kept, and their bScaleLayout
    // later steers EnableGroups() and Validate(), even after the key is released.
    m_values = LoadGpsPageValues(ShiftDown());
    const SGpsPageValues& v = m_values;
    m_pSubtractGeoid->setChecked(v.bSubtractGeoid);
    m_pFixedPort->setChecked(v.bFixedPort);
    m_pFixedPosition->setChecked(v.bFixedPosition);
    m_pSeaLevel->setChecked(v.bReduceToSeaLevel);
    m_pSetClock->setChecked(v.bSetClock);
    m_pBaud->clear();
    for (int b : kGpsBauds)
        m_pBaud->addItem(QString::number(b));
    m_pBaud->setCurrentIndex(v.nBaudIndex);
    m_pSpeedUnit->clear();
    for (int id : {20237, 20674, 20935})
        m_pSpeedUnit->addItem(Q(id));
    m_pSpeedUnit->setCurrentIndex(v.nSpeedUnit);
    m_pAltitudeUnit->clear();
    for (int id : {20934, 20933})
        m_pAltitudeUnit->addItem(Q(id));
    m_pAltitudeUnit->setCurrentIndex(v.nAltitudeUnit);
    m_pSpeedStart->setText(QString::number(v.dSpeedStart));
    // Ten significant digits are asked for because the text is read back on OK. The default of six
    // would turn 11.5754321 into 11.5754 just by opening and confirming the page.
    for (int i = 0; i < GPS_EDITS; ++i)
        m_apEdits[i]->setText(QString::number(v.adEdits[i], 'g', 10));
    if (v.bScaleLayout) {
        m_pSeaLevel->hide();
    } else {
        // Without the scale layout the same check box stands for the simulated receiver, and the
        // controls for the end of the scale disappear.
        m_pFixedPosition->setText(U("GPS simulieren"));
        for (QWidget* w : m_scaleOnly)
            w->hide();
    }
    m_pError->clear();
    // Called directly because toggled is emitted only on a change: a box that was unchecked and
    // stays so would leave its controls enabled.
    EnableGroups();
}

void CGPS_ConfigDialog::EnableGroups() {
    for (QWidget* w : m_portControls)
        w->setEnabled(m_pFixedPort->isChecked());
    // In the scale layout the position edits are left alone and do not depend on the
    // fixed-position box.
    if (!m_values.bScaleLayout)
        for (QWidget* w : m_positionControls)
            w->setEnabled(m_pFixedPosition->isChecked());
}

bool CGPS_ConfigDialog::Validate() {
    std::string texts[GPS_EDITS];
    for (int i = 0; i < GPS_EDITS; ++i)
        texts[i] = m_apEdits[i]->text().toStdString();
    double values[GPS_EDITS];
    // The check works on a copy that starts from the present values. A rejected edit therefore
    // leaves m_values untouched, and an entry the check does not write keeps its value.
    std::copy(std::begin(m_values.adEdits), std::end(m_values.adEdits), values);
    // The result is the index of the rejected edit and serves both the range table and the edit
    // array, so the message, focus and selection point at the same field.
    if (const std::optional<int> bad = CheckGpsEdits(texts, m_values.bScaleLayout, values)) {
        const SGpsEditRange& r = kGpsEditRanges[*bad];
        m_pError->setText(U("Bitte einen Wert zwischen %1 und %2 eingeben.").arg(r.dMin).arg(r.dMax));
        m_apEdits[*bad]->setFocus();
        m_apEdits[*bad]->selectAll();
        return false;
    }
    // From here on all edits have passed; only now are the numbers and the states of the boxes and
    // lists taken over together.
    std::copy(std::begin(values), std::end(values), m_values.adEdits);
    m_values.bSubtractGeoid = m_pSubtractGeoid->isChecked();
    m_values.bFixedPort = m_pFixedPort->isChecked();
    m_values.bFixedPosition = m_pFixedPosition->isChecked();
    m_values.bReduceToSeaLevel = m_pSeaLevel->isChecked();
    m_values.bSetClock = m_pSetClock->isChecked();
    m_values.nBaudIndex = std::max(m_pBaud->currentIndex(), 0);
    m_values.nSpeedUnit = std::max(m_pSpeedUnit->currentIndex(), 0);
    m_values.nAltitudeUnit = std::max(m_pAltitudeUnit->currentIndex(), 0);
    m_pError->clear();
    return true;
}

bool CGPS_ConfigDialog::OnOK() {
    // Leaves before the commit, so a rejected value stores nothing.
    if (!Validate())
        return false;
    for (const SPageMessage& m : CommitGpsPage(m_values)) {
        // The commit has already run when the loop starts; without a target only its messages are
        // dropped. Those that do go out keep their order, and bPost chooses between the post and
        // the send call.
        if (!m_pNotify)
            break;
        if (m.bPost)
            PostProgramMessage(m_pNotify, m.nMessage, m.wParam, m.lParam);
        else
            SendProgramMessage(m_pNotify, m.nMessage, m.wParam, m.lParam);
    }
    return true;
}

// ---- page 2 ----

CFactoryPage::CFactoryPage(int page, std::function<QWidget*(QWidget*)> make, QWidget* parent)
    : COptionsPage(page, parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The factory receives this page as parent and may be empty or return null. In both cases the
    // label below takes its place, so m_pInner is never null after construction.
    if (make)
        m_pInner = make(this);
    if (!m_pInner) // the subsystem has no page yet
        m_pInner = new QLabel(U("Diese Einstellungen sind noch nicht verfügbar."), this);
    layout->addWidget(m_pInner);
}

bool CFactoryPage::OnOK() {
    // The cast gives null for the placeholder label or another kind of page, and OK then succeeds
    // with nothing to commit.
    if (auto* gsm = qobject_cast<CGSM_ConfigDialog*>(m_pInner))
        return gsm->OnOK();
    return true;
}

void CFactoryPage::OnHelp() {
    // The GSM page answers help itself; other contents fall back to the page's own help.
    if (auto* gsm = qobject_cast<CGSM_ConfigDialog*>(m_pInner))
        gsm->OnHelp();
    else
        COptionsPage::OnHelp();
}

// ---- pages 3 and 4 ----

namespace {
QWidget* TextPage(COptionsPage* page, const QString& first, const QString& second, int buttonId,
                  const QString& button) {
    auto* layout = new QVBoxLayout(page);
    // The two paragraphs become separate word-wrapped labels above the button, and the stretch at
    // the end holds them at the top.
    for (const QString& t : {first, second}) {
        auto* l = new QLabel(t, page);
        l->setWordWrap(true);
        layout->addWidget(l);
    }
    auto* b = Named(new QPushButton(button, page), buttonId);
    // As the default button it also answers Enter in the dialog.
    b->setDefault(true);
    layout->addWidget(b, 0, Qt::AlignLeft);
    layout->addStretch(1);
    return b;
}
} // namespace

CMail_ConfigDialog::CMail_ConfigDialog(QWidget* parent) : COptionsPage(kPageMail, parent) {
    // The cast is valid because TextPage() returns the QPushButton it created, only typed as
    // QWidget.
    auto* b = static_cast<QPushButton*>(TextPage(
        this,
        U("Bei Grenzwertverletzungen kann, neben anderen Aktionen, auch automatisch eine E-Mail an eine frei "
          "wählbare E-Mail-Adresse mit einem frei definierbaren Text gesendet werden."),
        U("Hierzu müssen zunächst einmal die notwendigen Einstellungen für das E-Mail-Konto eingegeben werden, "
          "von dem aus die E-Mails versendet werden soll."),
        1057, U("E-Mail konfigurieren")));
    connect(b, &QPushButton::clicked, this, [this] { OnConfigure(); });
}

void CMail_ConfigDialog::OnConfigure() {
    // The dialog is ended before the command goes out, and by the path without a commit, so
    // leaving for the mail settings does not store the other pages.
    if (m_pDialog)
        m_pDialog->EndWithoutCommit();
    RouteCommand(32844);
}

bool CMail_ConfigDialog::OnOK() {
    // OK does the same as the button: the page has no values of its own to store.
    OnConfigure();
    return true;
}

CWebcam_ConfigDialog::CWebcam_ConfigDialog(QWidget* parent) : COptionsPage(kPageWebcam, parent) {
    // The non-breaking spaces keep the product name on one line when the label wraps.
    const QString name = U("TarvelinNet\u00A0-\u00A0Explorer");
    auto* b = static_cast<QPushButton*>(
        TextPage(this,
                 U("%1 legt Textdateien an, mit denen eine geeignete Webcam-Software Informationen wie Temperatur oder "
                   "Windrichtung in das Webcam-Bild einblenden kann.")
                     .arg(name),
                 U("Welche Texte und Werte %1 dafür bereitstellt, ist frei einstellbar.").arg(name), 1058,
                 U("Webcam konfigurieren")));
    connect(b, &QPushButton::clicked, this, [this] { OnConfigure(); });
}

void CWebcam_ConfigDialog::OnConfigure() {
    if (m_pDialog)
        m_pDialog->EndWithoutCommit();
    MyWinHelp(32845, 1, 0);
}

bool CWebcam_ConfigDialog::OnOK() {
    OnConfigure();
    return true;
}

// ---- page 5 ----

CCategoriesDialog::CCategoriesDialog(QWidget* parent) : COptionsPage(kPageCategories, parent) {
    auto* layout = new QVBoxLayout(this);
    auto* categories = new QGroupBox(U("Kategorien"), this);
    auto* cl = new QGridLayout(categories);
    for (std::size_t i = 0; i < 11; ++i) {
        m_apCategories[i] = Box(categories, U(kCategoryBoxes[i].pszText), kCategoryBoxes[i].nControl);
        // Three boxes to a row: the last one, index 10, lands in row 3, column 1.
        cl->addWidget(m_apCategories[i], static_cast<int>(i) / 3, static_cast<int>(i) % 3);
    }
    layout->addWidget(categories);
    auto* codes = new QGroupBox(U("Powerline X10 HausCodes"), this);
    auto* hl = new QGridLayout(codes);
    for (int k = 0; k < 16; ++k) {
        // Letter, control number and place all come from k: 9 gives J with number 1162 in row 1,
        // column 1.
        m_apHouseCodes[static_cast<std::size_t>(k)] = Box(codes, QString(QChar('A' + k)), 1153 + k);
        hl->addWidget(m_apHouseCodes[static_cast<std::size_t>(k)], k / 8, k % 8);
    }
    layout->addWidget(codes);
    m_pUnusedUnits = Box(this, U("Unbenutzte UnitCodes einblenden"), 1169);
    layout->addWidget(m_pUnusedUnits);
    layout->addStretch(1);
}

void CCategoriesDialog::OnInitDialog() {
    // The facts are kept in the page, so OnOK() judges the boxes by the devices that were shown
    // and not by a later count.
    m_facts.nMfcCards = gTVS.nMfcCards;
    m_facts.nRS485 = gTVS.nRS485Adapters;
    m_facts.nS0 = gTVS.nS0Adapters;
    m_facts.nGsm = gTVS.nGsmDevices;
    // Read atomically through atomic_ref, as the field itself is a plain integer. Relaxed order is
    // enough, because only the number is used.
    m_facts.nGps = std::atomic_ref<std::int32_t>(gTVS.nGpsDevices).load(std::memory_order_relaxed);
    m_facts.nMeters = gTVS.nMeters;
    // A board the start found has its bit in one of the two masks.
    m_facts.bUsbIoBoards = gTVS.dwK8055BoardMask.load() != 0 || gTVS.dwK8061BoardMask.load() != 0;
    m_facts.bSerialOneWire = HasFact(0x20);
    const SCategoriesView v =
        CategoriesViewFor(gTVS.dwCategories, gTVS.dwX10HouseCodes, IsOptionSet(OPT_X10_UNIT_ROWS) != 0, m_facts);
    // Written back at once: bits forced by a serial adapter apply from the moment the page opens,
    // even if the dialog is then cancelled.
    gTVS.dwCategories = v.dwCategories;
    for (std::size_t i = 0; i < 11; ++i) {
        m_apCategories[i]->setChecked(v.aCategories[i].bChecked);
        m_apCategories[i]->setEnabled(v.aCategories[i].bEnabled);
    }
    for (std::size_t k = 0; k < 16; ++k)
        m_apHouseCodes[k]->setChecked(v.abHouseCodes[k]);
    m_pUnusedUnits->setChecked(v.bUnusedUnits);
    // Index 1 is the Tarvelin row of kCategoryBoxes; its fixed text gives way to the one from the
    // string table. Moving that row means changing this index.
    m_apCategories[1]->setText(Q(22109));
}

bool CCategoriesDialog::OnOK() {
    // isChecked() also reports disabled boxes, so categories that were checked and locked for a
    // found device are stored with the rest.
    std::array<bool, 11> boxes{};
    std::array<bool, 16> codes{};
    for (std::size_t i = 0; i < 11; ++i)
        boxes[i] = m_apCategories[i]->isChecked();
    for (std::size_t k = 0; k < 16; ++k)
        codes[k] = m_apHouseCodes[k]->isChecked();
    const SCategoriesCommit c = CategoriesCommitFor(boxes, codes, m_facts);
    // Only the house-code bits are replaced; the other bits of the field keep their values.
    gTVS.dwX10HouseCodes = (gTVS.dwX10HouseCodes & ~dword{X10_HOUSE_CODES}) | c.dwHouseCodes;
    if (m_pUnusedUnits->isChecked())
        SetOption(OPT_X10_UNIT_ROWS);
    else
        ClearOption(OPT_X10_UNIT_ROWS);
    gTVS.dwCategories = c.dwCategories;
    // The cast keeps the bit pattern, so a mask with the S0 bit 31 is stored as a negative number:
    // S0 alone becomes -2147483648.
    SetRegIntValue(REG_APPLICATION, "TLN_AC", nullptr, static_cast<int>(c.dwCategories));
    SetRegIntValue(REG_APPLICATION, "TLN_AC2", nullptr, static_cast<int>(gTVS.dwCategories2));
    SetRegIntValue(REG_APPLICATION, "TLN_HC", nullptr, static_cast<int>(c.dwHouseCodes));
    // Comes last, so that the receiver finds the new masks in gTVS and in the settings.
    if (m_pNotify)
        PostProgramMessage(m_pNotify, UM_REINIT, 0, 0);
    return true;
}

// ---- page 6 ----

CHolidaysDialog::CHolidaysDialog(QWidget* parent) : COptionsPage(kPageHolidays, parent) {
    auto* layout = new QGridLayout(this);
    for (std::size_t i = 0; i < 20; ++i) {
        m_apBoxes[i] = Box(this, U(kHolidayBoxes[i].pszText), kHolidayBoxes[i].nControl);
        // Relies on the table holding ten fixed days and then ten Easter days: index 13 goes to
        // row 3 of the right column.
        layout->addWidget(m_apBoxes[i], static_cast<int>(i % 10), kHolidayBoxes[i].bEaster ? 1 : 0);
    }
    // The empty row 10 takes the spare height, which keeps the ten rows of boxes together at the
    // top.
    layout->setRowStretch(10, 1);
}

void CHolidaysDialog::OnInitDialog() {
    // A value never stored arrives as -1 and checks all boxes of its column.
    const std::array<bool, 20> boxes = HolidayBoxesFor(GetRegIntValue(REG_APPLICATION, "HOLIDAYS", nullptr),
                                                       GetRegIntValue(REG_APPLICATION, "E_HOLIDAYS", nullptr));
    for (std::size_t i = 0; i < 20; ++i)
        m_apBoxes[i]->setChecked(boxes[i]);
}

bool CHolidaysDialog::OnOK() {
    std::array<bool, 20> boxes{};
    for (std::size_t i = 0; i < 20; ++i)
        boxes[i] = m_apBoxes[i]->isChecked();
    const auto [fixed, easter] = HolidayMasksFor(boxes);
    // With no box checked, 0 is stored. That is a value of its own and reads back as no holidays,
    // unlike a missing entry.
    SetRegIntValue(REG_APPLICATION, "HOLIDAYS", nullptr, fixed);
    SetRegIntValue(REG_APPLICATION, "E_HOLIDAYS", nullptr, easter);
    return true;
}

// ---- the found-hardware panel (page 7 and the About dialog) ----

namespace {

// The product picture: drawn here, so the program ships no image of anyone else's.
QPixmap ProductPicture() {
    QPixmap pm(96, 96);
    // A new pixmap has undefined contents, so the corners outside the rounded square must be
    // cleared first.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, 0, 96);
    g.setColorAt(0, QColor(0x2A, 0x6F, 0xB0));
    g.setColorAt(1, QColor(0x12, 0x3A, 0x66));
    p.setBrush(g);
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRectF(4, 4, 88, 88), 14, 14);
    p.setPen(QPen(QColor(0xF0, 0xF4, 0xF8), 3));
    // A bus line with three sensors on it.
    p.drawLine(16, 62, 80, 62);
    for (int x : {26, 48, 70}) {
        // The stem ends at y 44, while the circle around y 38 with radius 7 reaches down to 45, so
        // the two touch without a gap.
        p.drawLine(x, 62, x, 44);
        p.setBrush(QColor(0xF5, 0xA6, 0x23));
        p.drawEllipse(QPointF(x, 38), 7, 7);
    }
    // Back to a thin pen for the lettering; the bus line used a width of 3.
    p.setPen(QColor(0xF0, 0xF4, 0xF8));
    QFont f = p.font();
    f.setBold(true);
    f.setPixelSize(14);
    p.setFont(f);
    p.drawText(QRectF(4, 68, 88, 20), Qt::AlignCenter, QStringLiteral("TN"));
    return pm;
}

// A link, or a plain text when the target is not set.
QLabel* LinkOrText(QWidget* parent, const QString& text, const QString& target, int id) {
    QLabel* l = target.isEmpty() ? new QLabel(text, parent) : new CHyperLink(text, target, parent);
    return Named(l, id);
}

// The maker's support mail address ("SUPPORT_MAIL", Application), when it looks like one.
QString MakerMailTarget() {
    std::string address;
    // The text comes back through the last argument, and the integer result is not used.
    GetRegIntValue(REG_APPLICATION, "SUPPORT_MAIL", nullptr, 0, 0, &address);
    // Refused characters could end the address inside a link or start further mail fields. A
    // refused address gives an empty target, which LinkOrText() shows as plain text.
    const bool sane = !address.empty() && address.size() < 200 && address.find('@') != std::string::npos &&
                      address.find_first_of(" \t\r\n?&<>\"'") == std::string::npos;
    if (!sane)
        return {};
    // Both arguments go into one arg() call, which fills the places in a single pass. With chained
    // calls the %20 put in for a space could itself be taken for a place marker.
    return QStringLiteral("mailto:%1?subject=%2")
        .arg(QString::fromStdString(address), QString::fromStdString(GetProductTitle()).replace(' ', "%20"));
}

} // namespace

CHardwareInfoPanel::CHardwareInfoPanel(QWidget* parent) : QWidget(parent) {
    auto* layout = new QGridLayout(this);
    auto* group = new QGroupBox(U("Gefundene Hardware an Port 1...256"), this);
    auto* gl = new QGridLayout(group);
    gl->addWidget(new QLabel(U("Anzahl"), group), 0, 1);
    gl->addWidget(new QLabel(U("Port"), group), 0, 2);
    // A row takes its caption from pszText or, when that is null, from the string table through
    // nText. The first three numbers name its link, count and port controls.
    struct SRow {
        int nLink, nCount, nPorts, nText, nTopic;
        const char* pszText;
    };
    // The order must match the rows of SHardwareSummary, since Fill() pairs them by index: X10
    // comes before NMEA although its control numbers are higher.
    const SRow rows[4] = {{1032, 1028, 1024, 22107, 19190, nullptr},
                          {1033, 1029, 1025, 0, 19191, "GSM-Geräte"},
                          {1035, 1031, 1027, 0, 19184, "X10-Interface"},
                          {1034, 1030, 1026, 0, 19194, "NMEA-Geräte"}};
    for (int r = 0; r < 4; ++r) {
        const QString text = rows[r].pszText ? U(rows[r].pszText) : Q(rows[r].nText);
        // The help topic is handed to the link as its target, written as a decimal number.
        m_apRowLinks[r] = Named(new CHyperLink(text, QString::number(rows[r].nTopic), group), rows[r].nLink);
        m_apCount[r] = Named(new QLabel(group), rows[r].nCount);
        m_apPorts[r] = Named(new QLabel(group), rows[r].nPorts);
        m_apPorts[r]->setWordWrap(true);
        gl->addWidget(m_apRowLinks[r], r + 1, 0);
        gl->addWidget(m_apCount[r], r + 1, 1);
        gl->addWidget(m_apPorts[r], r + 1, 2);
    }
    gl->setColumnStretch(2, 1);
    layout->addWidget(group, 0, 0, 1, 2);
    m_pPicture = Named(new QLabel(this), 1001);
    m_pPicture->setPixmap(ProductPicture());
    // The picture spans the three rows that hold the product link, the maker link and the version
    // on its right.
    layout->addWidget(m_pPicture, 1, 0, 3, 1, Qt::AlignTop);
    const QString support = QString::fromStdString(GetSupportURL());
    // Without a support address the product title is shown instead, and the empty target makes it
    // plain text.
    m_pProductLink =
        LinkOrText(this, support.isEmpty() ? QString::fromStdString(GetProductTitle()) : support, support, 1015);
    m_pMakerLink = LinkOrText(this, U("Brivantel, Deutschland"), MakerMailTarget(), 1016);
    m_pVersion = Named(new QLabel(this), 1100);
    layout->addWidget(m_pProductLink, 1, 1);
    layout->addWidget(m_pMakerLink, 2, 1);
    layout->addWidget(m_pVersion, 3, 1);
    layout->setColumnStretch(1, 1);
    layout->setRowStretch(4, 1);
}

void CHardwareInfoPanel::Fill(const SHardwareSnapshot& snapshot, bool listMhz19) {
    // All eight labels are overwritten, so the panel can be filled again with a newer snapshot.
    // The version line is set separately by SetVersionText().
    const SHardwareSummary s = BuildHardwareSummary(snapshot, listMhz19);
    for (int r = 0; r < 4; ++r) {
        m_apCount[r]->setText(QString::fromStdString(s.aRows[r].strCount));
        m_apPorts[r]->setText(QString::fromStdString(s.aRows[r].strPorts));
    }
}

void CHardwareInfoPanel::SetVersionText(const QString& text) {
    m_pVersion->setText(text);
}

// ---- page 7 ----

CInfoDlg::CInfoDlg(QWidget* parent) : COptionsPage(kPageInfo, parent) {
    auto* layout = new QVBoxLayout(this);
    m_pPanel = new CHardwareInfoPanel(this);
    layout->addWidget(m_pPanel);
}

void CInfoDlg::OnInitDialog() {
    // The snapshot is taken when the page is filled; devices found later do not appear until the
    // next fill. The false leaves out the MH-Z19 ports.
    m_pPanel->Fill(SnapshotHardware(), false);
}

// ---- page 8 ----

std::vector<std::string> NoticeTexts() {
    // The constructor of the notices page makes one label of each entry. The strings must be
    // UTF-8, because fromStdString() reads them as such.
    return {
        "TarvelinNet - Explorer\n© Brivantel. Alle Rechte vorbehalten.",
        "Das Programm wird so bereitgestellt, wie es ist, ohne jede ausdrückliche oder stillschweigende "
        "Gewährleistung. Für Schäden, die aus der Benutzung entstehen, wird keine Haftung übernommen, soweit das "
        "Gesetz dies zulässt.",
        "Die Messwerte dienen der Information. Für Steuer-, Abrechnungs- oder Sicherheitszwecke sind geeichte "
        "Geräte zu verwenden.",
        "Genannte Marken- und Produktnamen, auch die von Routenplanern und Globusprogrammen, an die das Programm "
        "Daten übergeben kann, gehören ihren jeweiligen Inhabern.",
        "Das Programm verwendet freie Bibliotheken, jede unter ihrer eigenen Lizenz: Qt (LGPL 3), SQLite "
        "(gemeinfrei), zlib (zlib-Lizenz), libpng (libpng-Lizenz), libusb (LGPL 2.1), hidapi (BSD), libmodbus "
        "(LGPL 2.1), ALSA (LGPL 2.1), libudev (LGPL 2.1), libcurl (curl-Lizenz), jQuery und jQuery Sparklines "
        "(MIT).",
        "KMZ-Dateien schreibt das Programm mit libzip (BSD-Lizenz), © Dieter Baron und Thomas Klausner. Die "
        "Quellen gibt es unter libzip.org.",
    };
}

CCopyrightDialog::CCopyrightDialog(QWidget* parent) : COptionsPage(kPageNotices, parent) {
    // The text is a child widget taller than the page. The page clips it, so scrolling only means
    // moving this widget up and down.
    m_pText = new QWidget(this);
    auto* layout = new QVBoxLayout(m_pText);
    for (const std::string& t : NoticeTexts()) {
        auto* l = new QLabel(QString::fromStdString(t), m_pText);
        l->setWordWrap(true);
        l->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        layout->addWidget(l);
        // A stretch after each paragraph spreads the paragraphs over the three page heights.
        layout->addStretch(1);
    }
}

void CCopyrightDialog::OnInitDialog() {
    // For a height of 400 the maximum is (1200 - 400) / 5 = 160 units. At that position the text
    // starts at -800 and its lower edge meets the bottom of the page.
    m_scroll.SetClientHeight(height());
    PlaceText();
}

void CCopyrightDialog::resizeEvent(QResizeEvent* e) {
    // Setting the height also puts the position back to 0, so a resize returns to the top of the
    // text.
    m_scroll.SetClientHeight(e->size().height());
    PlaceText();
    QWidget::resizeEvent(e);
}

void CCopyrightDialog::PlaceText() {
    // Position 10 moves the text to y -50. The height of three pages must agree with the one
    // CNoticesScroll assumes, or the end would be missed or overrun.
    m_pText->setGeometry(0, -m_scroll.Position() * CNoticesScroll::kUnit, width(), 3 * height());
}

void CCopyrightDialog::OnVScroll(int request, int thumb) {
    // The step is already clamped; 0 means the text stands at its limit and need not be placed
    // again.
    if (m_scroll.Scroll(request, thumb) != 0)
        PlaceText();
}

void CCopyrightDialog::wheelEvent(QWheelEvent* e) {
    const int delta = e->angleDelta().y();
    // One event moves one line of 5 pixels, however large its turn is; a purely horizontal turn
    // moves nothing.
    if (delta != 0)
        OnVScroll(delta > 0 ? SCROLL_LINE_UP : SCROLL_LINE_DOWN);
    // Accepted even at the ends of the text, so the turn is not passed on to the parent widget.
    e->accept();
}

bool CCopyrightDialog::OnOK() {
    // OK on the notices only closes the dialog, by the path without a commit.
    if (m_pDialog)
        m_pDialog->EndWithoutCommit();
    return true;
}
