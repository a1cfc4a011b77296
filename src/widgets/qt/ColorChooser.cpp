/*
 * Shows a popup with a palette page and a web colour page, and reports the choice to its owner as
 * program messages. Clicks in a page go to OnPaletteNotify or OnWebNotify; keys and the wheel go
 * to the chooser itself, which moves the selection through Navigate, because its child widgets
 * take no focus. Each way of finishing ends in GiveFocusToOwner and CloseOnFocusLoss, which hides
 * the popup once and posts the closing message. The palette table is shared by all palette
 * windows, loaded when one is built and saved when it is destroyed, while the line width lives in
 * gTVS.
 */
#include "widgets/qt/ColorChooser.h"

#include <QApplication>
#include <QColorDialog>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTabBar>
#include <QTimer>
#include <QToolTip>
#include <QWheelEvent>
#include <algorithm>

#include "core/log/DebugOut.h"
#include "core/foundation/GlobalState.h"
#include "core/settings/Registry.h"
#include "core/settings/SettingsStore.h"
#include "core/foundation/StringTable.h"
#include "widgets/HelpHook.h"
#include "core/codes/WindowMessages.h"
#include "widgets/qt/ProgramMessage.h"
#include "widgets/qt/ScreenFit.h"

namespace {

constexpr int KIND_CUSTOM_COLORS = -9;
constexpr int HELP_COLOR_CHOOSER = 20327;
constexpr int STR_RIGHT_CLICK_HINT = 13114;
constexpr COLORREF GRID_GREY = 0x808080;

QColor ToQColor(COLORREF c) {
    return QColor(GetRValue(c), GetGValue(c), GetBValue(c));
}
COLORREF FromQColor(const QColor& q) {
    return RGB(q.red(), q.green(), q.blue());
}

// Function-local storage, shared by every palette window; while it is empty, EditUserColor opens
// the Qt dialog.
CPaletteWnd::ColorDialogFn& ColorDialogHook() {
    static CPaletteWnd::ColorDialogFn fn;
    return fn;
}

// The picture of the chosen line width in the chooser's top right corner (36 x 12 pixels):
// three line samples, 1, 2 and 3 pixels thick, the chosen one in black, the others grey.
void DrawLineWidthPicture(QPainter& p, int x, int y, int width) {
    for (int w = 1; w <= 3; ++w) {
        const QColor colour = w == width ? Qt::black : QColor(0xA0, 0xA0, 0xA0);
        const int left = x + (w - 1) * 12 + 2;
        // Centres the samples around y + 6: thickness 1 starts at y + 6, thicknesses 2 and 3 at y
        // + 5.
        const int top = y + 6 - w / 2;
        p.fillRect(left, top, 8, w, colour);
    }
}

// Draws one web entry: window colour (or the selection colour) as background, a swatch with a
// black outline from 2 pixels in to x = item height, and the name after it.
class CWebColorDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const QRect r = option.rect;
        const bool selected = (option.state & QStyle::State_Selected) != 0;
        const QPalette& pal = option.palette;
        p->save();
        p->fillRect(r, selected ? pal.color(QPalette::Highlight) : pal.color(QPalette::Base));
        const COLORREF c = index.data(Qt::UserRole).toUInt();
        const int h = r.height();
        const QRect swatch(r.left() + 2, r.top() + 1, h - 2, h - 2);
        // The black square is filled first and the colour one pixel inside it, which leaves the
        // outline.
        p->fillRect(swatch, Qt::black);
        p->fillRect(swatch.adjusted(1, 1, -1, -1), ToQColor(c));
        p->setPen(selected ? pal.color(QPalette::HighlightedText) : pal.color(QPalette::Text));
        // The swatch ends just before left + h, so starting at h + 1 leaves a one-pixel gap before
        // the name.
        const QRect text(r.left() + h + 1, r.top(), r.width() - h - 1, h);
        p->drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                    index.data(Qt::DisplayRole).toString());
        p->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        return {100, std::max(16, option.fontMetrics.height() + 2)};
    }
};

} // namespace

// --- palette -----------------------------------------------------------------------------------

std::array<COLORREF, PALETTE_CELLS>& CPaletteWnd::Table() {
    // Built on first use and handed out by reference, so a changed cell is seen by every later
    // reader.
    static std::array<COLORREF, PALETTE_CELLS> s_acrPalette = DefaultPalette();
    return s_acrPalette;
}

void CPaletteWnd::LoadUserColors() {
    auto& table = Table();
    for (int n = 0; n < PALETTE_USER_COLORS; ++n) {
        std::string text;
        const dword v = GetRegHexValue(KIND_CUSTOM_COLORS, UserColorValueName(n).c_str(), nullptr, 0, 0, &text);
        // 0xFFFFFFFF counts as no usable value and the text is not parsed then. Both that case and
        // unreadable text end as white below, so every user cell is overwritten on loading and the
        // fixed cells are left alone.
        const auto c = v == 0xFFFFFFFFu ? std::nullopt : ParseUserColor(text);
        table[UserColorCellIndex(n)] = c.value_or(COLOR_WHITE);
    }
}

void CPaletteWnd::SaveUserColors() {
    // A store that cannot be written keeps what it has; nothing to tell the user here.
    if (Settings().IsReadOnly())
        return;
    const auto& table = Table();
    for (int n = 0; n < PALETTE_USER_COLORS; ++n) {
        SetRegTextValue(KIND_CUSTOM_COLORS, UserColorValueName(n).c_str(), nullptr,
                        FormatUserColor(table[UserColorCellIndex(n)]));
    }
}

void CPaletteWnd::SetColorDialogHook(ColorDialogFn fn) {
    ColorDialogHook() = std::move(fn);
}

CPaletteWnd::CPaletteWnd(CColorChooser* chooser, QWidget* parent) : QWidget(parent), m_pChooser(chooser) {
    // Must come before the tooltip loop, whose texts are built from the table's current colours.
    LoadUserColors();
    setFixedSize(PALETTE_CLIENT_SIZE + 2 * BORDER, PALETTE_CLIENT_SIZE + 2 * BORDER);
    setFocusPolicy(Qt::NoFocus);
    // Without tracking, move events arrive only while a button is held, which is all that dragging
    // needs.
    setMouseTracking(false);
    // The tooltip texts are made once, with the colours of this moment.
    const QString hint = QString::fromStdString(Str(STR_RIGHT_CLICK_HINT));
    for (int i = 0; i < PALETTE_CELLS; ++i) {
        m_asTips[i] = QString::fromStdString(PaletteCellTip(Table()[i]));
        if (IsUserPaletteCell(i))
            m_asTips[i] += "\n" + hint;
    }
}

CPaletteWnd::~CPaletteWnd() {
    // EditUserColor changes only the table in memory; this is the step that carries the edits into
    // the settings.
    SaveUserColors();
}

int CPaletteWnd::CellAt(QPoint widgetPos) {
    // Widget coordinates include the border, while the hit test counts from the client area. A
    // point on the left or top border becomes negative and yields -1.
    return PaletteHitTest(widgetPos.x() - BORDER, widgetPos.y() - BORDER);
}

void CPaletteWnd::SelectCell(int index) {
    // Mouse handlers pass on the result of CellAt unchecked, so -1 has to be ignored here and
    // leaves the selection as it was.
    if (index < 0 || index >= PALETTE_CELLS)
        return;
    // The null test lets the very first selection through even if m_nSelected already equals the
    // index; otherwise no frame would be drawn for it.
    if (index == m_nSelected && !m_rcSelected.isNull())
        return;
    const SCellRect r = PaletteCellRect(index);
    m_nSelected = index;
    // This QRect constructor takes inclusive corners, so the exclusive right and bottom already
    // lie one pixel outside the cell. Cell 0 covers 1 to 16 and gets a frame from 0 to 17.
    m_rcSelected = QRect(QPoint(r.left - 1, r.top - 1), QPoint(r.right, r.bottom)); // grown by one pixel
    update();
}

void CPaletteWnd::SetColor(COLORREF c) {
    // A colour that no cell holds leaves the selection unchanged.
    if (const auto cell = FindPaletteCell(Table(), c))
        SelectCell(*cell);
}

bool CPaletteWnd::event(QEvent* e) {
    if (e->type() == QEvent::ToolTip) {
        auto* he = static_cast<QHelpEvent*>(e);
        const int cell = CellAt(he->pos());
        if (cell < 0) {
            QToolTip::hideText();
            return true;
        }
        const SCellRect r = PaletteCellRect(cell);
        const QRect area(r.left + BORDER, r.top + BORDER, PALETTE_CELL_SIZE, PALETTE_CELL_SIZE);
        // Passing the cell's area makes Qt hide the tip once the mouse leaves that cell, so the
        // next cell can show its own text. The tip lasts at most 9 seconds.
        QToolTip::showText(he->globalPos(), m_asTips[cell], this, area, 9000);
        return true;
    }
    return QWidget::event(e);
}

void CPaletteWnd::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::black); // the border
    p.translate(BORDER, BORDER);
    // This grey stays visible between the cells and forms the grid lines.
    p.fillRect(0, 0, PALETTE_CLIENT_SIZE, PALETTE_CLIENT_SIZE, ToQColor(GRID_GREY));
    const auto& table = Table();
    for (int i = 0; i < PALETTE_CELLS; ++i) {
        const SCellRect r = PaletteCellRect(i);
        p.fillRect(r.left, r.top, PALETTE_CELL_SIZE, PALETTE_CELL_SIZE, Qt::black);
        // One pixel less on each side keeps the black square below as the cell's outline.
        p.fillRect(r.left + 1, r.top + 1, PALETTE_CELL_SIZE - 2, PALETTE_CELL_SIZE - 2, ToQColor(table[i]));
    }
    if (!m_rcSelected.isNull()) {
        p.setPen(Qt::white);
        p.setBrush(Qt::NoBrush);
        // With a one-pixel pen drawRect covers one pixel more than the rectangle's width and
        // height; the adjustment puts the outline exactly on the edges of m_rcSelected, where the
        // corner points are drawn too.
        p.drawRect(m_rcSelected.adjusted(0, 0, -1, -1));
        // Rounded look: the four corner points in the grid colour.
        p.setPen(ToQColor(GRID_GREY));
        const QRect& s = m_rcSelected;
        p.drawPoint(s.left(), s.top());
        p.drawPoint(s.right(), s.top());
        p.drawPoint(s.left(), s.bottom());
        p.drawPoint(s.right(), s.bottom());
    }
}

void CPaletteWnd::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton)
        return;
    m_bTracking = true; // the press grabs the mouse until the release
    SelectCell(CellAt(e->position().toPoint()));
}

void CPaletteWnd::mouseMoveEvent(QMouseEvent* e) {
    if (m_bTracking)
        SelectCell(CellAt(e->position().toPoint()));
}

void CPaletteWnd::mouseReleaseEvent(QMouseEvent* e) {
    const int cell = CellAt(e->position().toPoint());
    if (e->button() == Qt::LeftButton) {
        // A release whose press did not start in this window chooses nothing.
        if (!m_bTracking)
            return;
        // Cleared before the cell is tested, so a release outside the cells ends the drag as well.
        m_bTracking = false;
        if (cell < 0)
            return; // released outside: nothing chosen
        SelectCell(cell);
        // The notification hides the chooser and posts its closing message, so it comes last.
        m_pChooser->OnPaletteNotify(Table()[cell]);
    } else if (e->button() == Qt::RightButton) {
        if (cell >= 0 && IsUserPaletteCell(cell)) {
            SelectCell(cell);
            EditUserColor(cell);
        }
    }
}

void CPaletteWnd::EditUserColor(int index) {
    auto& table = Table();
    std::array<COLORREF, 16> custom{};
    for (int k = 0; k < PALETTE_COLUMNS; ++k) {
        // The table runs column by column, but the dialog's list is filled row by row: for column
        // 2, cell 22 goes to entry 2 and cell 23 to entry 10.
        custom[k] = table[PaletteIndex(k, PALETTE_USER_ROW)];
        custom[8 + k] = table[PaletteIndex(k, PALETTE_USER_ROW + 1)];
    }
    // The dialog runs its own event loop, in which this window may be destroyed; the guarded
    // pointer then becomes null.
    QPointer<CPaletteWnd> self(this);
    // Tells OnFocusChanged that the focus is only lent to the dialog. Without it, opening the
    // dialog would close the chooser.
    m_bInColorDialog = true;
    std::optional<COLORREF> chosen;
    if (ColorDialogHook()) {
        chosen = ColorDialogHook()(custom);
    } else {
        for (int i = 0; i < 16; ++i)
            QColorDialog::setCustomColor(i, ToQColor(custom[i]));
        QColorDialog dlg(Qt::black, this);
        if (dlg.exec() == QDialog::Accepted)
            chosen = FromQColor(dlg.selectedColor());
    }
    // No member may be touched once the window is gone, not even to reset the flag.
    if (!self)
        return;
    m_bInColorDialog = false;
    if (chosen) {
        // Keeps the 24 colour bits only, as ParseUserColor rejects stored values above 0xFFFFFF. A
        // cancelled dialog leaves chosen empty and the cell as it was.
        table[index] = *chosen & 0xFFFFFF;
        update();
    }
}

// --- web list ----------------------------------------------------------------------------------

CWebColorWnd::CWebColorWnd(CColorChooser* chooser, QWidget* parent) : QListWidget(parent), m_pChooser(chooser) {
    setItemDelegate(new CWebColorDelegate(this));
    setFocusPolicy(Qt::NoFocus); // the chooser handles the keys
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setFrameShape(QFrame::Box);
    setLineWidth(1);
    // Items are added in table order, so a list row equals the index FindWebColor returns; the
    // chooser's constructor relies on that. Sorting the list would break it.
    for (const SWebColor& w : ::WebColors()) {
        auto* item = new QListWidgetItem(QString::fromLatin1(w.pszName), this);
        item->setData(Qt::UserRole, static_cast<uint>(w.cr));
    }
}

COLORREF CWebColorWnd::ColorAt(int row) const {
    const QListWidgetItem* it = item(row);
    // A row without an item, such as -1, gives 0, which is also black. Callers therefore make sure
    // of a valid row first.
    return it ? it->data(Qt::UserRole).toUInt() : 0;
}

void CWebColorWnd::mouseReleaseEvent(QMouseEvent* e) {
    QListWidget::mouseReleaseEvent(e);
    if (e->button() != Qt::LeftButton)
        return;
    const QListWidgetItem* it = itemAt(e->position().toPoint());
    // A click below the last entry hits no item and chooses nothing.
    if (!it)
        return;
    setCurrentItem(const_cast<QListWidgetItem*>(it));
    // The web bit tells the receiver, and a chooser opened later with this colour, that it came
    // from the web list.
    m_pChooser->OnWebNotify(ColorAt(row(it)) | WEB_COLOR_BIT);
}

void CWebColorWnd::wheelEvent(QWheelEvent* e) {
    // Hands the wheel to the chooser, so it moves the selection by one entry instead of scrolling
    // the list.
    QCoreApplication::sendEvent(m_pChooser, e);
}

// --- chooser -----------------------------------------------------------------------------------

CColorChooser::CColorChooser(int x, int y, QObject* owner, COLORREF crStart)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), m_pOwner(owner),
      m_crStart(crStart) {
    setFocusPolicy(Qt::StrongFocus);
    setFixedSize(WIDTH, HEIGHT);
    // At the point asked for, but whole on the screen (a click near an edge).
    move(KeepInsideArea(QRect(x, y, WIDTH, HEIGHT), AvailableAreaAt(QPoint(x, y))).topLeft());

    m_Palette = new CPaletteWnd(this, this);
    m_Palette->move(2, 24);
    m_Palette->hide();

    m_WebColors = new CWebColorWnd(this, this);
    // Takes the palette's size so both pages fill the same place; the palette must exist by now.
    m_WebColors->setGeometry(2, 24, m_Palette->width(), m_Palette->height());
    m_WebColors->hide();

    m_TabCtrl = new QTabBar(this);
    m_TabCtrl->setFocusPolicy(Qt::NoFocus);
    m_TabCtrl->setExpanding(false);
    m_TabCtrl->setDrawBase(false);
    m_TabCtrl->addTab(QStringLiteral("Palette"));
    m_TabCtrl->addTab(QStringLiteral("Web"));
    // The tabs stop 46 pixels before the right edge, clear of the line width picture that starts
    // 42 pixels before it.
    m_TabCtrl->setGeometry(1, 1, std::min(m_TabCtrl->sizeHint().width(), WIDTH - 46), 23);

    // Bit 30 alone decides the starting page. A web colour missing from the list still opens the
    // Web tab, with no entry selected.
    if (crStart & WEB_COLOR_BIT) {
        const int row = FindWebColor(crStart);
        if (row >= 0)
            m_WebColors->setCurrentRow(row);
        else
            m_WebColors->setCurrentRow(-1);
        m_TabCtrl->setCurrentIndex(1);
        m_pShownChild = m_WebColors;
    } else {
        m_WebColors->setCurrentRow(-1);
        m_Palette->SetColor(crStart);
        m_pShownChild = m_Palette;
    }
    m_pShownChild->show();
    if (m_WebColors->currentRow() >= 0)
        m_WebColors->scrollToItem(m_WebColors->currentItem());
    // Connected after the starting tab is set, so the constructor's own setCurrentIndex does not
    // run OnTabChanged.
    connect(m_TabCtrl, &QTabBar::currentChanged, this, &CColorChooser::OnTabChanged);
    // The signal covers the whole application; the connection is kept so the destructor can cut
    // it.
    m_focusConnection = connect(qApp, &QApplication::focusChanged, this, &CColorChooser::OnFocusChanged);

    show();
    raise();
    activateWindow();
    setFocus();
}

CColorChooser::~CColorChooser() {
    // Children going away move the focus; nothing of this object may react to that any more.
    disconnect(m_focusConnection);
}

int CColorChooser::CurrentTab() const {
    return m_TabCtrl->currentIndex();
}

bool CColorChooser::Contains(const QWidget* w) const {
    // A null widget counts as outside, so focus going to no widget at all is a loss. isAncestorOf
    // looks only within one window, so a dialog opened from the palette is outside too.
    return w && (w == this || isAncestorOf(w));
}

void CColorChooser::OnTabChanged(int tab) {
    if (m_pShownChild)
        m_pShownChild->hide();
    m_pShownChild = tab == 0 ? static_cast<QWidget*>(m_Palette) : static_cast<QWidget*>(m_WebColors);
    m_pShownChild->show();
}

void CColorChooser::OnPaletteNotify(COLORREF c) {
    // The colour is posted before the focus moves, so it precedes the closing message from
    // CloseOnFocusLoss.
    PostProgramMessage(m_pOwner, UM_COLOR_CHOSEN, SLOT_SERIES, c);
    GiveFocusToOwner();
}

void CColorChooser::OnWebNotify(COLORREF cWithWebBit) {
    // A web choice can post the closing message three times: here, after the colour, and from
    // CloseOnFocusLoss. The owner's handler must therefore accept it when the chooser is already
    // closed, and must not need an open chooser to take the colour.
    PostProgramMessage(m_pOwner, UM_CLOSE_COLOR_CHOOSER, 0, 0);
    PostProgramMessage(m_pOwner, UM_COLOR_CHOSEN, SLOT_SERIES, cWithWebBit);
    PostProgramMessage(m_pOwner, UM_CLOSE_COLOR_CHOOSER, 0, 0);
    GiveFocusToOwner();
    m_WebColors->hide();
}

void CColorChooser::GiveFocusToOwner() {
    // An owner that is gone or is not a widget gives null here; the chooser still closes.
    if (auto* w = qobject_cast<QWidget*>(m_pOwner.data())) {
        w->activateWindow();
        w->setFocus();
    }
    // The focus has left the chooser, whether or not the window system reported it yet.
    CloseOnFocusLoss();
}

void CColorChooser::OnFocusChanged(QWidget* old, QWidget* now) {
    // Only a move from inside the chooser to outside counts; changes elsewhere in the application,
    // or between its own widgets, are ignored.
    if (!Contains(old) || Contains(now))
        return;
    if (m_Palette->IsColorDialogOpen())
        return; // the palette's own colour dialog holds the focus for a while
    CloseOnFocusLoss();
}

void CColorChooser::CloseOnFocusLoss() {
    gTVS.nFocusKind = 0;
    // Moving the focus to the owner may already have come through OnFocusChanged, and
    // GiveFocusToOwner calls again afterwards; the flag keeps hiding and posting to one time.
    if (m_bClosed)
        return;
    // Set before hide(), because hiding can move the focus and lead back into this method.
    m_bClosed = true;
    // Only hidden here, not deleted, since callers such as OnWebNotify still use members after
    // this returns.
    hide();
    PostProgramMessage(m_pOwner, UM_CLOSE_COLOR_CHOOSER, 0, 0);
}

void CColorChooser::Navigate(ENavKey key) {
    const int next = MovePaletteIndex(m_Palette->Selected(), key);
    if (CurrentTab() == 0) {
        // Selecting by colour lands on the first cell holding it. Down from cell 5 reaches user
        // cell 6; if that is white, the selection goes to cell 0.
        m_Palette->SetColor(CPaletteWnd::Table()[next]);
    } else {
        // On the Web tab the palette selection moves the same way unseen (by cell, not by
        // colour), and the list moves one entry.
        m_Palette->SelectCell(next);
        // With no entry selected, any direction gives row 0; an empty list stays at -1.
        const int row = MoveListIndex(m_WebColors->currentRow(), key, m_WebColors->count());
        m_WebColors->setCurrentRow(row);
        if (row >= 0)
            m_WebColors->scrollToItem(m_WebColors->currentItem());
    }
}

bool CColorChooser::event(QEvent* e) {
    // Tab switches the tabs instead of moving the focus.
    if (e->type() == QEvent::KeyPress) {
        auto* ke = static_cast<QKeyEvent*>(e);
        // QWidget::event would use both keys for focus changes before keyPressEvent, so they are
        // caught here. With two tabs, forward and backward lead to the same one.
        if (ke->key() == Qt::Key_Tab || ke->key() == Qt::Key_Backtab) {
            m_TabCtrl->setCurrentIndex(CurrentTab() == 0 ? 1 : 0);
            return true;
        }
    }
    return QWidget::event(e);
}

void CColorChooser::keyPressEvent(QKeyEvent* e) {
    switch (e->key()) {
    case Qt::Key_F1:
        GridWinHelp(HELP_COLOR_CHOOSER, 1, 0);
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter: {
        // Stays empty on the Web tab without a selected entry; Enter then only closes the chooser.
        std::optional<COLORREF> c;
        if (CurrentTab() == 0)
            c = CPaletteWnd::Table()[m_Palette->Selected()];
        else if (m_WebColors->currentRow() >= 0)
            c = m_WebColors->ColorAt(m_WebColors->currentRow()) | WEB_COLOR_BIT;
        PostProgramMessage(m_pOwner, UM_CLOSE_COLOR_CHOOSER, 0, 0);
        if (c) {
            PostProgramMessage(m_pOwner, UM_COLOR_CHOSEN, SLOT_SERIES, *c);
            PostProgramMessage(m_pOwner, UM_CLOSE_COLOR_CHOOSER, 0, 0);
        }
        GiveFocusToOwner();
        return;
    }
    case Qt::Key_Escape:
        // No colour is posted. A line width clicked earlier stays in gTVS, as it was applied at
        // once.
        PostProgramMessage(m_pOwner, UM_CLOSE_COLOR_CHOOSER, 0, 0);
        GiveFocusToOwner();
        return;
    case Qt::Key_Up:
        Navigate(ENavKey::Up);
        return;
    case Qt::Key_Down:
        Navigate(ENavKey::Down);
        return;
    case Qt::Key_Left:
        Navigate(ENavKey::Left);
        return;
    case Qt::Key_Right:
        Navigate(ENavKey::Right);
        return;
    default:
        QWidget::keyPressEvent(e);
    }
}

void CColorChooser::wheelEvent(QWheelEvent* e) {
    const QPoint d = e->angleDelta();
    // A horizontal turn is used only when there is no vertical one. Just the sign matters, so an
    // event moves one step however large its delta is.
    const int delta = d.y() != 0 ? d.y() : d.x();
    if (delta == 0)
        return;
    Navigate(WheelKey(delta > 0, (e->modifiers() & Qt::ShiftModifier) != 0));
    e->accept();
}

void CColorChooser::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton)
        return;
    // Only x is tested. At 32 pixels from the right edge, 4 - 32 / 12 gives width 2.
    const int width = LineWidthAt(this->width(), e->position().toPoint().x());
    // Clicking the width already in use sends the owner nothing.
    if (width == 0 || width == gTVS.nLineWidth)
        return;
    gTVS.nLineWidth = width;
    DebugOut("nLineWidth %d\n", width);
    update();
    // The owner hears of it at once, but only after this handler returned: it may delete the
    // chooser while handling the message, which must not happen under this call.
    QPointer<QObject> owner = m_pOwner;
    // Copied because the chooser may no longer exist when the timer fires; this is the colour it
    // was opened with, not a later selection.
    const COLORREF crStart = m_crStart;
    // The application object is the timer's context, so deleting the chooser does not cancel the
    // message. The lambda captures no this for the same reason.
    QTimer::singleShot(0, qApp, [owner, crStart] { SendProgramMessage(owner, UM_COLOR_CHOSEN, 0, crStart); });
}

void CColorChooser::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Window));
    p.setPen(QColor(0x60, 0x60, 0x60));
    p.drawRect(rect().adjusted(0, 0, -1, -1)); // one-pixel border
    // Clamping keeps one sample black for a stored width outside the range: 0 marks the first, 5
    // the third.
    DrawLineWidthPicture(p, width() - 42, 8, std::clamp(gTVS.nLineWidth, 1, 3));
}
