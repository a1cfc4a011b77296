/*
 * Switches a chart window's caption, size limits and fixed place, and turns menu commands into
 * messages for the list and options kept in the registry. ToggleFixedLayout only flips and stores
 * the option. A window takes it up in ApplyFixedArrangement, which records the geometry that
 * moveEvent later compares with and restores.
 */
#include "charts/qt/ChartFrame.h"

#include <QAbstractScrollArea>
#include <QClipboard>
#include <QGuiApplication>
#include <QMoveEvent>
#include <QScreen>
#include <QTimer>
#include <algorithm>

#include "core/codes/Options.h"
#include "core/codes/WindowMessages.h"
#include "core/settings/Registry.h"
#include "grid/GridSelection.h"
#include "widgets/qt/ColorChooser.h"
#include "widgets/qt/ProgramMessage.h"

bool CChartFrame::ShowFrameCaption(bool show) {
    if (show == CaptionShown())
        return false;
    // Changing a window flag makes Qt hide the window, so its geometry and visibility are read
    // before the change and put back after it.
    const QRect g = geometry();
    const bool visible = isVisible();
    setWindowFlag(Qt::FramelessWindowHint, !show);
    setGeometry(g);
    // Qualified because the parameter show hides the member function of that name.
    if (visible)
        QWidget::show();
    return true;
}

void CChartFrame::LockSize(bool lock) {
    if (lock) {
        setFixedSize(size());
    } else {
        // setFixedSize sets both limits, so both must be lifted.
        setMinimumSize(0, 0);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    }
}

void CChartFrame::ApplyFixedArrangement() {
    const bool fixed = IsOptionSet(OPT_FRAME_STYLE);
    // The null rectangle is not valid, which switches off the check in moveEvent.
    m_fixedGeometry = fixed ? geometry() : QRect();
    LockSize(fixed);
}

void CChartFrame::moveEvent(QMoveEvent* e) {
    QWidget::moveEvent(e);
    // with the fixed arrangement a move of the window manager is undone
    if (IsOptionSet(OPT_FRAME_STYLE) && m_fixedGeometry.isValid() && geometry() != m_fixedGeometry)
        QTimer::singleShot(0, this, [this] {
            // Tested again because the arrangement may have been switched off before the timer
            // fires.
            if (IsOptionSet(OPT_FRAME_STYLE) && m_fixedGeometry.isValid())
                setGeometry(m_fixedGeometry);
        });
}

void CChartFrame::OpenColourChooserAt(QPoint at, COLORREF start, QSize screen) {
    if (m_pColorChooser)
        return;
    QPoint g = mapToGlobal(at);
    if (screen.isValid()) {
        // On a screen 1920 wide, x = 1850 becomes 1750.
        g.setX(std::min(g.x(), screen.width() - 170));
        g.setY(std::min(g.y(), screen.height() - 170));
    }
    m_pColorChooser = new CColorChooser(g.x(), g.y(), this, start);
}

void CChartFrame::CloseColourChooser() {
    if (m_pColorChooser)
        m_pColorChooser->deleteLater();
    // Cleared at once, although the deletion waits for the event loop, so another chooser can open
    // meanwhile.
    m_pColorChooser = nullptr;
}

QSize CChartFrame::PrimaryScreenSize() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry().size() : QSize();
}

void CListMessageTarget::Post(std::uint32_t message, std::uint32_t lParam) const {
    if (m_pGrid)
        m_pGrid->PostGridMessage(message, 0, lParam);
    else
        PostProgramMessage(m_pReceiver, message, 0, lParam);
}

void CChartFrame::LoadLayout(CListMessageTarget list, bool shift) {
    if (!shift)
        list.Post(UM_CLOSE_CHILD_WINDOWS, 0);
    list.Post(UM_LOAD_DASHBOARD, 0);
}

void CChartFrame::SaveLayout(CListMessageTarget list) {
    list.Post(UM_SAVE_DASHBOARD, 0);
}

void CChartFrame::ToggleAutoLayout() {
    SetRegIntValue(REG_APPLICATION, "DASH", nullptr, ToggleOption(OPT_DASHBOARD));
}

void CChartFrame::ToggleFixedLayout() {
    SetRegIntValue(REG_APPLICATION, "FD", nullptr, ToggleOption(OPT_FRAME_STYLE));
}

void CChartFrame::ToggleNightDesign() {
    SetRegIntValue(REG_APPLICATION, "NIGHTDESIGN", nullptr, ToggleOption(OPT_NIGHT_DESIGN));
}

void CChartFrame::ReloadLayout(CListMessageTarget list, QObject* main) {
    list.Post(UM_LOAD_DASHBOARD, static_cast<std::uint32_t>(-2));
    PostProgramMessage(main, UM_LOAD_DASHBOARD, 0, static_cast<std::uint32_t>(-2));
}

void CChartFrame::CopyToClipboard(const std::string& text) {
    if (QClipboard* clip = QGuiApplication::clipboard())
        clip->setText(QString::fromStdString(text));
}

QAbstractScrollArea* CChartFrame::ListWidget(IGridSelection* list) {
    // A cast across to an unrelated base: it succeeds only when the list object is also a scroll
    // area.
    return dynamic_cast<QAbstractScrollArea*>(list);
}
