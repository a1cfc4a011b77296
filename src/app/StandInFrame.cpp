/*
 * Builds a plain main window whose menu entries lead to the application object. The constructor
 * fills the help menu through AddCommand, which leaves out what the application reports as
 * unavailable, and adds a language submenu that is rebuilt from the application's list. A command
 * action carries its number as data and passes the same number to OnCommand when triggered, so the
 * window holds no command logic itself.
 */
#include "StandInFrame.h"

#include <QAction>
#include <QActionGroup>
#include <QMenuBar>
#include <QUrl>

#include "core/app/App.h"
#include "core/app/Language.h"
#include "core/foundation/StringTable.h"
#include "core/app/UpdateCheck.h"

CStandInFrame::CStandInFrame(CTabulorixApp& app, QWidget* parent) : QMainWindow(parent), m_app(app) {
    setWindowTitle(QString::fromStdString(Str(57344)));
    QMenu* help = menuBar()->addMenu("&?");
    AddCommand(help, ID_APP_ABOUT, "Inf&o ...", QKeySequence("Ctrl+O"));
    AddCommand(help, ID_UPDATE_CHECK, "Update-&Check...", QKeySequence("Ctrl+U"));
    AddCommand(help, ID_ORDER_STARTER_SET, "&Starter-Set bestellen...", QKeySequence("Ctrl+B"));
    AddCommand(help, ID_ORDER_ACCESSORIES, "&Zubehör bestellen...", QKeySequence("Alt+B"));
    AddCommand(help, ID_GSM_LOCATION_CHECK, "&GSM/Standort-Check", QKeySequence("Ctrl+G"));
    // The support item names the maker's site: the host of its address.
    const QUrl support(QString::fromStdString(GetSupportURL()));
    AddCommand(help, ID_SUPPORT_PAGE, support.host(), QKeySequence("Ctrl+W"));
    AddCommand(help, ID_CONTEXT_HELP, "&Kontexthilfe", QKeySequence("Shift+F1"));
    AddCommand(help, ID_HELP, QString::fromStdString(Str(20125)), QKeySequence(Qt::Key_F1));
    m_pLanguageMenu = help->addMenu("&Sprache");
    m_pLanguageMenu->menuAction()->setData(ID_LANGUAGE_MENU);
    // The list is built each time the menu opens, so new modules show up at once.
    connect(m_pLanguageMenu, &QMenu::aboutToShow, this, &CStandInFrame::FillLanguageMenu);
    // Filled once here as well, so the entries and the enabled state are right before the first
    // opening.
    FillLanguageMenu();
}

void CStandInFrame::AddCommand(QMenu* menu, int id, const QString& text, const QKeySequence& keys) {
    if (!m_app.IsCommandAvailable(id))
        return; // a page without an address has no command
    QAction* a = menu->addAction(text);
    a->setData(id);
    a->setShortcut(keys);
    connect(a, &QAction::triggered, this, [this, id] { m_app.OnCommand(id); });
}

void CStandInFrame::FillLanguageMenu() {
    m_pLanguageMenu->clear();
    auto* group = new QActionGroup(m_pLanguageMenu);
    for (const auto& entry : m_app.Languages().BuildLanguageMenu()) {
        QAction* a = m_pLanguageMenu->addAction(QString::fromStdString(entry.strText));
        a->setCheckable(true);
        a->setChecked(entry.bChecked);
        a->setData(entry.nCommand);
        // The group is exclusive by default, so checking one language unchecks the others.
        group->addAction(a);
        // The lambda runs long after the loop, when entry no longer exists, so it captures a copy
        // of the number.
        const int command = entry.nCommand;
        connect(a, &QAction::triggered, this, [this, command] { m_app.OnCommand(command); });
    }
    m_pLanguageMenu->setEnabled(!m_pLanguageMenu->isEmpty());
}

// A minimised window still counts as visible in Qt, so that state is tested first; show() alone is
// for a hidden window.
void CStandInFrame::BringForward() {
    if (isMinimized())
        showNormal();
    else if (!isVisible())
        show();
    raise();
    activateWindow();
}
