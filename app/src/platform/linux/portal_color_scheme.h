#pragma once

#include "platform/color_scheme.h"

#include <QDBusConnection>
#include <QDBusVariant>

// The freedesktop settings portal's "org.freedesktop.appearance"
// "color-scheme" (0: no preference, 1: dark, 2: light): read once at
// construction, then followed through the portal's SettingChanged signal.
// Without a portal on the bus the preference stays "none".
class PortalColorScheme : public ColorScheme
{
    Q_OBJECT

public:
    explicit PortalColorScheme(QDBusConnection bus = QDBusConnection::sessionBus(),
                               QObject* parent = nullptr);

    Preference current() const override { return m_preference; }

    // A "color-scheme" value as the portal sends it (possibly wrapped in
    // variants, as the older Read method does).
    static Preference fromPortalValue(const QVariant& value);

private Q_SLOTS:
    void onSettingChanged(const QString& group, const QString& key, const QDBusVariant& value);

private:
    void read(const QString& method);
    void setPreference(Preference preference);

    QDBusConnection m_bus;
    Preference m_preference = Preference::NoPreference;
};
