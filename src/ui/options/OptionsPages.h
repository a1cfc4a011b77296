#pragma once
// The pages of the options dialog. Each shows and forwards; the values, checks and commits are
// in OptionsModel.h and GpsPageModel.h. Controls carry their dialog control id as object name.

#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "core/app/Language.h"
#include "ui/options/GpsPageModel.h"
#include "ui/options/HardwareSummary.h"
#include "ui/options/NoticesScroll.h"
#include "ui/options/SettingsDlg.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QScrollArea;
class CHyperLink;

// What the pages need of the application: its language list and the language choice, and the
// way a command reaches the main window's command routing.
struct SOptionsHooks {
    std::function<std::vector<SLanguageMenuEntry>()> languages;
    std::function<void(int command)> selectLanguage;
    std::function<void(int command)> routeCommand; // default: the main frame's command routing
};
void SetOptionsHooks(SOptionsHooks hooks);

// The start page's system: the autostart entry (a Desktop Entry named after the program in the
// autostart folder of every user when run as root, else in the user's), the service, messages.
class CShortcut;
class CSystemStartHost : public IStartPageHost {
public:
    // folderId: the autostart folder (CSIDL_...), -1 to choose it by the user.
    explicit CSystemStartHost(QWidget* notify, int folderId = -1);
    ~CSystemStartHost() override;
    bool IsAdministrator() override;
    bool ShortcutExists() override;
    bool CreateShortcut() override;
    bool DeleteShortcut() override;
    bool ServiceInstalled() override;
    bool RunningAsService() override;
    bool InstallService() override;
    bool RemoveService() override;
    bool CopySettingsForService() override;
    void ShowMessage(int stringId, unsigned style) override;
    void RestyleInstruments() override;

private:
    QWidget* m_pNotify;
    int m_nFolder;
    std::unique_ptr<CShortcut> m_pShortcut;
};

// Page 0: storage period, language, start mode, switches, web-server port.
class CStartDialog : public COptionsPage {
    Q_OBJECT
public:
    explicit CStartDialog(QWidget* parent = nullptr);
    ~CStartDialog() override;
    void OnInitDialog() override;
    bool OnOK() override;

    // The system the page changes (autostart, service, messages); tests give their own.
    static void SetHostForTests(IStartPageHost* host);

    QComboBox* m_pStorage = nullptr;          // 1019
    QLabel* m_pEstimate = nullptr;            // 1020
    QComboBox* m_pLanguage = nullptr;         // 1021
    QComboBox* m_pStartMode = nullptr;        // 1103
    std::array<QCheckBox*, 5> m_apSwitches{}; // in the order of kStartSwitches
    QGroupBox* m_pWebPortGroup = nullptr;     // 1074
    QComboBox* m_pWebPort = nullptr;          // 1059

private:
    IStartPageHost& Host();
    void OnStartModeChanged(int index);
    std::unique_ptr<IStartPageHost> m_pSystemHost;
    int m_nStartMode = 0;
    bool m_bTouched = false;
    bool m_bFilling = false;
    std::vector<SLanguageMenuEntry> m_languages;
};

// Page 1: the NMEA receiver.
class CGPS_ConfigDialog : public COptionsPage {
    Q_OBJECT
public:
    explicit CGPS_ConfigDialog(QWidget* parent = nullptr);
    void OnInitDialog() override;
    bool Validate() override;
    bool OnOK() override;

    QCheckBox* m_pSubtractGeoid = nullptr; // 1312
    QCheckBox* m_pFixedPort = nullptr;     // 1313
    QComboBox* m_pBaud = nullptr;          // 1317
    QCheckBox* m_pFixedPosition = nullptr; // 1321
    QCheckBox* m_pSeaLevel = nullptr;      // 1328
    QCheckBox* m_pSetClock = nullptr;
    QLineEdit* m_pSpeedStart = nullptr;   // 1323
    QLineEdit* m_apEdits[GPS_EDITS] = {}; // EGpsEdit order
    QComboBox* m_pSpeedUnit = nullptr;    // 1049
    QComboBox* m_pAltitudeUnit = nullptr; // 1050
    QLabel* m_pError = nullptr;

private:
    void EnableGroups();
    SGpsPageValues m_values;
    std::vector<QWidget*> m_scaleOnly;
    std::vector<QWidget*> m_portControls;
    std::vector<QWidget*> m_positionControls;
};

// Page 2 from its subsystem's page factory (or a stand-in page while there is none).
class CFactoryPage : public COptionsPage {
    Q_OBJECT
public:
    CFactoryPage(int page, std::function<QWidget*(QWidget*)> make, QWidget* parent = nullptr);
    bool OnOK() override;
    void OnHelp() override;
    QWidget* Inner() const { return m_pInner; }

private:
    QWidget* m_pInner = nullptr;
};

// Pages 3 and 4: a text and a button that ends the dialog and leads on.
class CMail_ConfigDialog : public COptionsPage {
    Q_OBJECT
public:
    explicit CMail_ConfigDialog(QWidget* parent = nullptr);
    bool OnOK() override;
    void OnConfigure(); // button 1057
};
class CWebcam_ConfigDialog : public COptionsPage {
    Q_OBJECT
public:
    explicit CWebcam_ConfigDialog(QWidget* parent = nullptr);
    bool OnOK() override;
    void OnConfigure(); // button 1058
};

// Page 5: categories, X10 house codes, unused unit codes.
class CCategoriesDialog : public COptionsPage {
    Q_OBJECT
public:
    explicit CCategoriesDialog(QWidget* parent = nullptr);
    void OnInitDialog() override;
    bool OnOK() override;

    std::array<QCheckBox*, 11> m_apCategories{}; // in the order of kCategoryBoxes
    std::array<QCheckBox*, 16> m_apHouseCodes{};
    QCheckBox* m_pUnusedUnits = nullptr; // 1169

private:
    SCategoryFacts m_facts;
};

// Page 6: the holidays.
class CHolidaysDialog : public COptionsPage {
    Q_OBJECT
public:
    explicit CHolidaysDialog(QWidget* parent = nullptr);
    void OnInitDialog() override;
    bool OnOK() override;
    std::array<QCheckBox*, 20> m_apBoxes{}; // in the order of kHolidayBoxes
};

// The found-hardware summary with the version, the links and the picture: the content of the
// information page and of the About dialog.
class CHardwareInfoPanel : public QWidget {
    Q_OBJECT
public:
    explicit CHardwareInfoPanel(QWidget* parent = nullptr);
    // Fills the rows from a snapshot (the About dialog lists the MH-Z19 sensors too).
    void Fill(const SHardwareSnapshot& snapshot, bool listMhz19);
    void SetVersionText(const QString& text);
    QLabel* m_apCount[4] = {};
    QLabel* m_apPorts[4] = {};
    CHyperLink* m_apRowLinks[4] = {};
    QLabel* m_pProductLink = nullptr; // 1015: a link when the support page is set
    QLabel* m_pMakerLink = nullptr;   // 1016: a link when the support mail address is set
    QLabel* m_pVersion = nullptr;     // 1100
    QLabel* m_pPicture = nullptr;     // 1001
};

// Page 7: the found hardware; holds option 10 while it exists.
class CInfoDlg : public COptionsPage {
    Q_OBJECT
public:
    explicit CInfoDlg(QWidget* parent = nullptr);
    void OnInitDialog() override;
    CHardwareInfoPanel* Panel() const { return m_pPanel; }

private:
    CInfoDialogMark m_mark;
    CHardwareInfoPanel* m_pPanel = nullptr;
};

// Page 8: the notices, scrolled in units of 5 pixels.
class CCopyrightDialog : public COptionsPage {
    Q_OBJECT
public:
    explicit CCopyrightDialog(QWidget* parent = nullptr);
    void OnInitDialog() override;
    bool OnOK() override;
    // A scroll request (EScrollRequest); moves the text.
    void OnVScroll(int request, int thumb = 0);
    const CNoticesScroll& Scroll() const { return m_scroll; }

protected:
    void resizeEvent(QResizeEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;

private:
    void PlaceText();
    QWidget* m_pText = nullptr;
    CNoticesScroll m_scroll;
};

// The texts of the notices page (ours), one paragraph each.
std::vector<std::string> NoticeTexts();
