/*
 * Turns udev events of tty devices into alert text ids for a callback. The constructor opens udev,
 * a filtered monitor and a socket notifier on the monitor's descriptor; the event loop then calls
 * OnReadable, which maps the action through TtyAlertTextId. If a setup step fails there is no
 * notifier, and the callback is not called.
 */
#include "ui/TtyMonitor.h"

#include <QSocketNotifier>
#include <libudev.h>

#include "core/log/DebugOut.h"

int TtyAlertTextId(std::string_view action) {
    if (action == "add")
        return 20958;
    if (action == "remove")
        return 20959;
    return 0;
}

CTtyMonitor::CTtyMonitor(std::function<void(int)> onAlert, QObject* parent)
    : QObject(parent), m_onAlert(std::move(onAlert)) {
    m_pUdev = udev_new();
    if (!m_pUdev)
        return;
    m_pMonitor = udev_monitor_new_from_netlink(m_pUdev, "udev");
    if (!m_pMonitor || udev_monitor_filter_add_match_subsystem_devtype(m_pMonitor, "tty", nullptr) < 0 ||
        udev_monitor_enable_receiving(m_pMonitor) < 0) {
        DebugOut("--udev tty monitor not available\n");
        if (m_pMonitor)
            udev_monitor_unref(m_pMonitor);
        m_pMonitor = nullptr;
        return;
    }
    m_pNotifier = new QSocketNotifier(udev_monitor_get_fd(m_pMonitor), QSocketNotifier::Read, this);
    connect(m_pNotifier, &QSocketNotifier::activated, this, &CTtyMonitor::OnReadable);
}

CTtyMonitor::~CTtyMonitor() {
    // Deleted by hand because ~QObject would do it only after the unref below, which closes the
    // descriptor the notifier watches.
    delete m_pNotifier;
    if (m_pMonitor)
        udev_monitor_unref(m_pMonitor);
    if (m_pUdev)
        udev_unref(m_pUdev);
}

void CTtyMonitor::OnReadable() {
    udev_device* dev = udev_monitor_receive_device(m_pMonitor);
    if (!dev)
        return;
    const char* action = udev_device_get_action(dev);
    const int textId = TtyAlertTextId(action ? action : "");
    if (textId == 0)
        DebugOut("DeviceChange %s\n", action ? action : "?");
    // The action text belongs to dev, so its last use comes before this.
    udev_device_unref(dev);
    if (textId && m_onAlert)
        m_onAlert(textId);
}
