#pragma once
// The program's main window until the real frame takes its place: the window title, the
// application's own commands as menu actions (the page commands only when their address is
// set) and the language menu. In service mode it exists but is never shown.

#include <QMainWindow>

class CTabulorixApp;
class QMenu;

class CStandInFrame : public QMainWindow {
    Q_OBJECT
public:
    explicit CStandInFrame(CTabulorixApp& app, QWidget* parent = nullptr);
    // Shows the window and brings it to the front (a later start asked for it).
    void BringForward();

private:
    void AddCommand(QMenu* menu, int id, const QString& text, const QKeySequence& keys);
    void FillLanguageMenu();

    CTabulorixApp& m_app;
    QMenu* m_pLanguageMenu = nullptr;
};
