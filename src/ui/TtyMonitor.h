#pragma once
// Plug events of serial devices: a udev monitor on the "tty" subsystem, served by the UI
// thread's event loop. An added device gives the alert text 20958, a removed one 20959.

#include <QObject>
#include <functional>
#include <string_view>

class QSocketNotifier;
struct udev;
struct udev_monitor;

// The alert text of a udev action on a tty device: 20958 "add", 20959 "remove", else 0.
int TtyAlertTextId(std::string_view action);

class CTtyMonitor : public QObject {
    Q_OBJECT
public:
    // onAlert gets the text id of each add or remove event. Without udev nothing is reported.
    explicit CTtyMonitor(std::function<void(int textId)> onAlert, QObject* parent = nullptr);
    ~CTtyMonitor() override;
    bool IsRunning() const { return m_pMonitor != nullptr; }

private:
    void OnReadable();

    std::function<void(int)> m_onAlert;
    udev* m_pUdev = nullptr;
    udev_monitor* m_pMonitor = nullptr;
    QSocketNotifier* m_pNotifier = nullptr;
};
