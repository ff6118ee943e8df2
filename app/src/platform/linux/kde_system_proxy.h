#pragma once

#include "platform/proxy_settings_backup.h"
#include "platform/system_proxy.h"

#include <QDBusConnection>
#include <QJsonObject>
#include <optional>

class ConfigLines;

// KDE Plasma: the proxy entries of kioslaverc, followed by the D-Bus signal
// that makes running KDE programs read them again. Before our first change
// the user's own entries we are about to write are saved; cleaning writes
// them back exactly (an entry that was missing is removed again).
class KdeSystemProxy : public SystemProxy
{
public:
    // `configPath` defaults to kioslaverc in the user's configuration folder,
    // `backupPath` (empty) to the file in the app's data folder.
    explicit KdeSystemProxy(QString configPath = defaultConfigPath(),
                            QDBusConnection bus = QDBusConnection::sessionBus(),
                            QString backupPath = QString());

    static QString defaultConfigPath();
    // The session is KDE (XDG_CURRENT_DESKTOP) or a kioslaverc already exists.
    static bool isInUse(const QString& configPath = defaultConfigPath());

    QCoro::Task<void> setProxy(Kind kind, QString host, int port) override;
    QCoro::Task<void> cleanProxy() override;
    QCoro::Task<bool> isSetByUs() override;

    // Synchronous forms of the operations.
    void apply(Kind kind, const QString& host, int port);
    void clean();
    bool isOurs() const;

    const ProxySettingsBackup& backup() const { return m_backup; }

private:
    bool isOurs(const ConfigLines& lines, const std::optional<QJsonObject>& backup) const;
    ConfigLines read() const;
    void write(const QString& text) const;
    void announceChange() const;

    QString m_configPath;
    QDBusConnection m_bus;
    ProxySettingsBackup m_backup;
};
