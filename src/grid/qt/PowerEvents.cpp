/*
 * Turns two signals of the D-Bus system bus into calls of one sink with an event code and a power
 * status. The constructor subscribes to both; when one arrives, its slot puts the status together,
 * asking the power daemon for what the signal did not bring, and calls the sink directly. Without
 * a system bus the object stays idle.
 */
#include "grid/qt/PowerEvents.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDBusVariant>
#include <cmath>

namespace {
const QString kLogin = QStringLiteral("org.freedesktop.login1");
const QString kPower = QStringLiteral("org.freedesktop.UPower");
const QString kPowerPath = QStringLiteral("/org/freedesktop/UPower");
const QString kDisplayDevice = QStringLiteral("/org/freedesktop/UPower/devices/DisplayDevice");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

// A property through org.freedesktop.DBus.Properties.Get; invalid when the service is missing.
QVariant GetProperty(const QString& path, const QString& iface, const QString& name) {
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return {};
    QDBusInterface props(kPower, path, kProperties, bus);
    // The Get call blocks the calling thread until the answer comes, so its wait is capped at half
    // a second.
    props.setTimeout(500);
    QDBusReply<QDBusVariant> reply = props.call(QStringLiteral("Get"), iface, name);
    return reply.isValid() ? reply.value().variant() : QVariant();
}
} // namespace

CPowerEventSource::CPowerEventSource(std::function<void(int, const SPowerStatus&)> sink, QObject* parent)
    : QObject(parent), m_sink(std::move(sink)) {
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return;
    // The slots are named by strings, so names and parameter types must match the declarations; a
    // mismatch shows only at run time, as a failed connect.
    m_bConnected |=
        bus.connect(kLogin, QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1.Manager"),
                    QStringLiteral("PrepareForSleep"), this, SLOT(OnPrepareForSleep(bool)));
    m_bConnected |= bus.connect(kPower, kPowerPath, kProperties, QStringLiteral("PropertiesChanged"), this,
                                SLOT(OnPowerPropertiesChanged(QString, QVariantMap, QStringList)));
}

SPowerStatus CPowerEventSource::ReadStatus(const QVariantMap& changed) const {
    SPowerStatus status;
    // A value sent with the signal is taken first, which saves a call; an empty map leads to the
    // query.
    QVariant onBattery = changed.value(QStringLiteral("OnBattery"));
    if (!onBattery.isValid())
        onBattery = GetProperty(kPowerPath, kPower, QStringLiteral("OnBattery"));
    if (onBattery.isValid())
        status.nACLineStatus = onBattery.toBool() ? 0 : 1;
    const QVariant percent =
        GetProperty(kDisplayDevice, QStringLiteral("org.freedesktop.UPower.Device"), QStringLiteral("Percentage"));
    // 57.5 becomes 58; without an answer the field keeps the default of SPowerStatus.
    if (percent.isValid())
        status.nBatteryLifePercent = static_cast<int>(std::lround(percent.toDouble()));
    return status;
}

void CPowerEventSource::OnPrepareForSleep(bool start) {
    if (m_sink)
        m_sink(start ? PBT_APMSUSPEND : PBT_APMRESUMESUSPEND, ReadStatus());
}

void CPowerEventSource::OnPowerPropertiesChanged(const QString& interfaceName, const QVariantMap& changed,
                                                 const QStringList& /*invalidated*/) {
    // The signal also reports other properties, and those changes are dropped here.
    if (interfaceName == kPower && changed.contains(QStringLiteral("OnBattery")) && m_sink)
        m_sink(PBT_APMPOWERSTATUSCHANGE, ReadStatus(changed));
}
