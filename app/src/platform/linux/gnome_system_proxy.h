#pragma once

#include "platform/proxy_settings_backup.h"
#include "platform/system_proxy.h"

#include <QJsonObject>
#include <optional>

// GNOME and every desktop that reads "org.gnome.system.proxy" through
// GSettings (Cinnamon, MATE, Budgie, GLib's own proxy resolver, browsers).
//
// Before our first change the user's own values of every key we write (and
// the autoconfig address) are saved; cleaning writes them back exactly,
// including "never set" for keys that had no value of their own.
class GnomeSystemProxy : public SystemProxy
{
public:
    // `backupPath` empty: the default file in the app's data folder.
    explicit GnomeSystemProxy(QString backupPath = QString());

    // True when the proxy schemas are installed, so the settings exist.
    static bool isAvailable();

    QCoro::Task<void> setProxy(Kind kind, QString host, int port) override;
    QCoro::Task<void> cleanProxy() override;
    QCoro::Task<bool> isSetByUs() override;

    // Synchronous forms of the operations (the settings calls are local).
    void apply(Kind kind, const QString& host, int port);
    void clean();
    bool isOurs() const;

    const ProxySettingsBackup& backup() const { return m_backup; }

private:
    bool isOurs(const std::optional<QJsonObject>& backup) const;

    ProxySettingsBackup m_backup;
};
