#pragma once
// The system's power events for the grid: the login manager announces sleep and resume
// (PrepareForSleep on the system bus) and the power daemon reports a change of the power source
// (OnBattery). Both become the grid's power events. Without a system bus, or without these
// services, nothing arrives and the refresh pass's clock-jump check stands in for the resume.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <functional>

#include "grid/GridMessages.h"

class CPowerEventSource : public QObject {
    Q_OBJECT
public:
    // sink(event, status) receives the power events (suspend 4, resume 7, power status change 10).
    explicit CPowerEventSource(std::function<void(int event, const SPowerStatus& status)> sink,
                               QObject* parent = nullptr);
    // Whether the system bus and at least one of the services were reached.
    bool IsConnected() const { return m_bConnected; }

public slots:
    void OnPrepareForSleep(bool start);
    void OnPowerPropertiesChanged(const QString& interfaceName, const QVariantMap& changed,
                                  const QStringList& invalidated);

private:
    SPowerStatus ReadStatus(const QVariantMap& changed = {}) const;

    std::function<void(int, const SPowerStatus&)> m_sink;
    bool m_bConnected = false;
};
