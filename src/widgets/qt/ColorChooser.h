#pragma once
// The colour chooser: a small popup with two tabs, "Palette" (8x8 colour cells, 16 of them
// user-defined and kept in the settings) and "Web" (141 named colours), and a line-width
// picture in its top right corner. It reports to its owner with UM_COLOR_CHOSEN and
// UM_CLOSE_COLOR_CHOOSER (core/codes/WindowMessages.h, as CProgramMessage events); the owner deletes
// it and must accept UM_CLOSE_COLOR_CHOOSER more than once. The chooser never deletes itself.

#include <QListWidget>
#include <QPointer>
#include <QRect>
#include <QStyledItemDelegate>
#include <QWidget>
#include <array>
#include <functional>
#include <optional>

#include "widgets/ColorTables.h"

class QTabBar;
class CColorChooser;

// The 8x8 palette. The table is shared by all palettes of the process; constructing a palette
// loads the user-defined colours from the settings, destroying it writes them back.
class CPaletteWnd : public QWidget {
    Q_OBJECT
public:
    static constexpr int BORDER = 1;
    static constexpr int CONTROL_ID = 4098;

    explicit CPaletteWnd(CColorChooser* chooser, QWidget* parent);
    ~CPaletteWnd() override;

    // Selects the first cell holding the colour (white: cell 0); keeps the selection when no
    // cell holds it.
    void SetColor(COLORREF c);
    void SelectCell(int index);
    int Selected() const { return m_nSelected; }
    bool HasSelectionFrame() const { return !m_rcSelected.isNull(); }
    // The cell under a point of the widget (its border included), or -1.
    static int CellAt(QPoint widgetPos);

    static std::array<COLORREF, PALETTE_CELLS>& Table();
    static void LoadUserColors();
    static void SaveUserColors();

    // Replaces the system colour dialog (tests): gets the 16 custom colours (row 6 of columns
    // 0..7, then row 7) and returns the chosen colour, or nothing on Cancel.
    using ColorDialogFn = std::function<std::optional<COLORREF>(const std::array<COLORREF, 16>& custom)>;
    static void SetColorDialogHook(ColorDialogFn fn);
    bool IsColorDialogOpen() const { return m_bInColorDialog; }

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    void EditUserColor(int index);

    CColorChooser* m_pChooser;
    int m_nSelected = 0;
    bool m_bTracking = false;
    QRect m_rcSelected; // selection frame in client coordinates; null: no frame
    std::array<QString, PALETTE_CELLS> m_asTips;
    bool m_bInColorDialog = false;
};

// The list of web colours (swatch and name per entry, no sorting).
class CWebColorWnd : public QListWidget {
    Q_OBJECT
public:
    static constexpr int CONTROL_ID = 4099;
    explicit CWebColorWnd(CColorChooser* chooser, QWidget* parent);
    COLORREF ColorAt(int row) const;

protected:
    void mouseReleaseEvent(QMouseEvent* e) override;
    // The wheel belongs to the chooser (it moves the selection), not to the list's scrolling.
    void wheelEvent(QWheelEvent* e) override;

private:
    CColorChooser* m_pChooser;
};

class CColorChooser : public QWidget {
    Q_OBJECT
public:
    static constexpr int WIDTH = 147;
    static constexpr int HEIGHT = 168;
    static constexpr COLORREF SLOT_SERIES = 21;

    // Builds the popup at the screen position (x, y) for the owner, shows it and takes the
    // focus. A start colour with bit 30 opens the Web tab with that entry selected.
    CColorChooser(int x, int y, QObject* owner, COLORREF crStart);
    ~CColorChooser() override;

    int CurrentTab() const;
    CPaletteWnd* Palette() const { return m_Palette; }
    CWebColorWnd* WebColors() const { return m_WebColors; }
    bool IsClosed() const { return m_bClosed; }

    // From the children: a palette cell was clicked, a web entry was clicked.
    void OnPaletteNotify(COLORREF c);
    void OnWebNotify(COLORREF cWithWebBit);

protected:
    bool event(QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    void OnTabChanged(int tab);
    void OnFocusChanged(QWidget* old, QWidget* now);
    void Navigate(ENavKey key);
    void GiveFocusToOwner();
    void CloseOnFocusLoss();
    bool Contains(const QWidget* w) const;

    QTabBar* m_TabCtrl = nullptr;
    CPaletteWnd* m_Palette = nullptr;
    CWebColorWnd* m_WebColors = nullptr;
    QPointer<QObject> m_pOwner;
    QWidget* m_pShownChild = nullptr;
    COLORREF m_crStart;
    bool m_bClosed = false;
    QMetaObject::Connection m_focusConnection;
};
