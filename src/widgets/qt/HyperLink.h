#pragma once
// A text label that works as a link: drawn underlined in link colours, opened by a click or the
// space bar, with the target as tooltip. A target beginning with a digit is a help topic; any
// other target is opened in the desktop's opener, and only when widgets/LinkTarget.h allows it
// (http, https, mailto and file URLs; never a program). A failure beeps and tells the user why.

#include <QLabel>
#include <QString>
#include <functional>

class QUrl;

class CHyperLink : public QLabel {
    Q_OBJECT
public:
    // Style bits of m_nLinkStyle.
    enum : unsigned {
        LINK_UNDERLINE = 0x01,    // the font is underlined
        LINK_HOVER_COLOR = 0x02,  // use the hover colour while the mouse is over the link
        LINK_SIZE_TO_TEXT = 0x04, // the control keeps the size of its text
        LINK_OPEN_ON_DOWN = 0x08, // open on button down instead of button up
        LINK_FOCUS_ON_CLICK = 0x10,
        LINK_NO_ACTIVE_COLOR = 0x40,
        LINK_DEFAULT_STYLE = 0x15,
    };
    // Text colours (COLORREF): link, visited, active, hover.
    enum : unsigned {
        CR_LINK = 0xFF0000,
        CR_VISITED = 0x800080,
        CR_ACTIVE = 0x808000,
        CR_HOVER = 0x0000FF,
    };

    // The text becomes the target when no target is given, and the other way round.
    explicit CHyperLink(const QString& text = QString(), const QString& target = QString(), QWidget* parent = nullptr);
    ~CHyperLink() override;

    void SetURL(const QString& target);
    QString URL() const { return m_strTarget; }
    void SetLinkText(const QString& text);
    void SetLinkStyle(unsigned style);
    unsigned LinkStyle() const { return m_nLinkStyle; }

    // Opens the target (help topic or URL); on failure beeps and shows the reason.
    void OpenTarget();

    bool IsEngaged() const { return m_bEngaged != 0; }
    bool IsHover() const { return m_bHover != 0; }
    bool IsOpened() const { return m_bOpened != 0; }
    // The text colour for the current state, as COLORREF.
    unsigned TextColor() const;

    // Replaces the desktop opener (tests); it returns whether the URL was opened.
    using UrlOpenerFn = std::function<bool(const QUrl&)>;
    static void SetUrlOpener(UrlOpenerFn fn);

protected:
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;

private:
    void ApplyFont();
    void ApplyColor();
    void UpdateToolTip();
    void SizeToText();

    int m_bEngaged = 0;
    int m_bHover = 0;
    int m_bOpened = 0;
    unsigned m_nLinkStyle = LINK_DEFAULT_STYLE;
    QString m_strTarget;
};
