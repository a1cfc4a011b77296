/*
 * Drives a link label from mouse, focus and key events, with its colour derived from three flags:
 * hovered, engaged and opened. Event handlers change a flag and then call ApplyColor, which asks
 * TextColor for the colour that wins. Clicks and the space bar meet in OpenTarget, which
 * classifies the target, opens it and either marks the link as opened or reports the error.
 * Changes to text, target or style end in SizeToText, which needs the final font and text to
 * measure correctly.
 */
#include "widgets/qt/HyperLink.h"

#include <QApplication>
#include <QDesktopServices>
#include <QEnterEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QUrl>

#include "core/foundation/GlobalState.h"
#include "core/foundation/MessageBox.h"
#include "core/foundation/StringTable.h"
#include "widgets/HelpHook.h"
#include "widgets/LinkTarget.h"

namespace {

constexpr int STR_MORE_INFORMATION = 20359;
constexpr int STR_PROGRAM_TITLE = 57344;

// Function-local static, so one opener serves all links of the process; while it is empty,
// OpenTarget uses the desktop opener.
CHyperLink::UrlOpenerFn& UrlOpener() {
    static CHyperLink::UrlOpenerFn fn;
    return fn;
}

bool StartsWithDigit(const QString& s) {
    return !s.isEmpty() && s[0] >= QLatin1Char('0') && s[0] <= QLatin1Char('9');
}

// A COLORREF keeps red in the low byte and blue in the third, so CR_LINK 0xFF0000 becomes
// QColor(0, 0, 255), which is blue.
QColor LinkQColor(unsigned c) {
    return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

} // namespace

void CHyperLink::SetUrlOpener(UrlOpenerFn fn) {
    UrlOpener() = std::move(fn);
}

CHyperLink::CHyperLink(const QString& text, const QString& target, QWidget* parent) : QLabel(text, parent) {
    m_strTarget = target.isEmpty() ? text : target;
    if (text.isEmpty())
        setText(m_strTarget);
    setTextFormat(Qt::PlainText);
    // Tab and clicks give no focus by themselves; setFocus() ignores the policy, so
    // LINK_FOCUS_ON_CLICK still works in mousePressEvent.
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    ApplyFont();
    ApplyColor();
    UpdateToolTip();
    SizeToText();
}

CHyperLink::~CHyperLink() = default;

void CHyperLink::SetLinkStyle(unsigned style) {
    m_nLinkStyle = style;
    ApplyFont();
    ApplyColor();
    SizeToText();
}

void CHyperLink::SetURL(const QString& target) {
    m_strTarget = target;
    // isVisible() is also false while a parent is hidden; show() then isn't called, so a hidden
    // link is not revealed by a new target.
    const bool shown = isVisible();
    if (shown)
        hide();
    SizeToText();
    UpdateToolTip();
    if (shown)
        show();
}

void CHyperLink::SetLinkText(const QString& text) {
    const bool shown = isVisible();
    if (shown)
        hide();
    setText(text);
    SizeToText();
    if (shown)
        show();
}

void CHyperLink::UpdateToolTip() {
    setToolTip(StartsWithDigit(m_strTarget) ? QString::fromStdString(Str(STR_MORE_INFORMATION)) : m_strTarget);
}

void CHyperLink::ApplyFont() {
    QFont f = font();
    f.setUnderline((m_nLinkStyle & LINK_UNDERLINE) != 0);
    setFont(f);
}

// Hover beats active, and active beats visited or plain. The default style 0x15 lacks
// LINK_HOVER_COLOR (0x02), so hovering changes nothing there, while an engaged link gets
// CR_ACTIVE.
unsigned CHyperLink::TextColor() const {
    if (m_bHover && (m_nLinkStyle & LINK_HOVER_COLOR))
        return CR_HOVER;
    if (!(m_nLinkStyle & LINK_NO_ACTIVE_COLOR) && m_bEngaged)
        return CR_ACTIVE;
    return m_bOpened ? CR_VISITED : CR_LINK;
}

void CHyperLink::ApplyColor() {
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, LinkQColor(TextColor()));
    setPalette(pal);
    setAutoFillBackground(false); // transparent background
    update();
}

// Keeps the control as large as its text: the vertical edge per the vertical alignment (centred
// shrinks symmetrically, otherwise the top stays), the horizontal one per the horizontal
// alignment (centred shrinks symmetrically, right-aligned keeps the right edge, otherwise the
// left edge stays).
void CHyperLink::SizeToText() {
    if (!(m_nLinkStyle & LINK_SIZE_TO_TEXT))
        return;
    const QFontMetrics fm(font());
    const QSize text = fm.size(Qt::TextSingleLine, this->text());
    const QMargins m = contentsMargins();
    const int w = text.width() + m.left() + m.right() + 2 * margin();
    const int h = text.height() + m.top() + m.bottom() + 2 * margin();
    QRect r = geometry();
    const Qt::Alignment a = alignment();
    // With top 10, height 30 and a text height of 20, the top moves to 15 and the middle stays
    // put.
    if (a & Qt::AlignVCenter)
        r = QRect(r.left(), r.top() + (r.height() - h) / 2, r.width(), h);
    else
        r.setHeight(h);
    if (a & Qt::AlignHCenter)
        r = QRect(r.left() + (r.width() - w) / 2, r.top(), w, r.height());
    else if (a & Qt::AlignRight)
        r = QRect(r.right() + 1 - w, r.top(), w, r.height());
    else
        r.setWidth(w);
    setGeometry(r);
    update();
}

void CHyperLink::OpenTarget() {
    const SLinkTarget t = ClassifyLinkTarget(m_strTarget.toStdString());
    int result = LINK_OK;
    switch (t.kind) {
    case ELinkKind::HelpTopic:
        GridWinHelp(t.nHelpTopic, 2, 0);
        // Returns before the result check, so a help topic never turns the link to the visited
        // colour.
        return;
    case ELinkKind::OpenUrl: {
        const QUrl url(QString::fromStdString(t.url));
        // An invalid URL never reaches the opener and is reported with the same error as an opener
        // that failed.
        const bool ok = url.isValid() && (UrlOpener() ? UrlOpener()(url) : QDesktopServices::openUrl(url));
        result = ok ? LINK_OK : LINK_NO_ASSOCIATION;
        break;
    }
    case ELinkKind::Refused:
        result = t.nError;
        break;
    }
    if (result == LINK_OK) {
        m_bOpened = 1;
        ApplyColor();
        return;
    }
    QApplication::beep();
    MessageBox(LinkErrorMessage(result), Str(STR_PROGRAM_TITLE), MB_OK | MB_ICONWARNING);
}

void CHyperLink::enterEvent(QEnterEvent* e) {
    m_bHover = 1;
    ApplyColor();
    QLabel::enterEvent(e);
}

void CHyperLink::leaveEvent(QEvent* e) {
    m_bHover = 0;
    ApplyColor();
    QLabel::leaveEvent(e);
}

void CHyperLink::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton)
        return QLabel::mousePressEvent(e);
    if (m_nLinkStyle & LINK_FOCUS_ON_CLICK)
        setFocus(Qt::MouseFocusReason);
    // Here the link opens before it is engaged; mouseReleaseEvent tests the same bit, so one click
    // does not open it twice.
    if (m_nLinkStyle & LINK_OPEN_ON_DOWN)
        OpenTarget();
    m_bEngaged = 1;
    ApplyColor();
}

void CHyperLink::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton)
        return QLabel::mouseReleaseEvent(e);
    // Dragging off the label before letting go cancels the click, since the position is relative
    // to the label.
    if (m_bEngaged && !(m_nLinkStyle & LINK_OPEN_ON_DOWN) && rect().contains(e->position().toPoint()))
        OpenTarget();
}

void CHyperLink::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Space) {
        OpenTarget();
        return;
    }
    QLabel::keyPressEvent(e);
}

void CHyperLink::focusInEvent(QFocusEvent* e) {
    gTVS.nFocusKind = 0;
    m_bEngaged = 1;
    ApplyColor();
    QLabel::focusInEvent(e);
}

void CHyperLink::focusOutEvent(QFocusEvent* e) {
    gTVS.nFocusKind = 0;
    // Hover is dropped with the focus even if the mouse is still over the link; the next enter
    // event sets it again.
    m_bHover = 0;
    m_bEngaged = 0;
    ApplyColor();
    QLabel::focusOutEvent(e);
}
