#pragma once

#include "platform/system_proxy.h"

#include <QDBusConnection>

// KDE Plasma: the proxy entries of kioslaverc, followed by the D-Bus signal
// that makes running KDE programs read them again.
class KdeSystemProxy : public SystemProxy
{
public:
    // `configPath` defaults to kioslaverc in the user's configuration folder.
    explicit KdeSystemProxy(QString configPath = defaultConfigPath(),
                            QDBusConnection bus = QDBusConnection::sessionBus());

    static QString defaultConfigPath();
    // The session is KDE (XDG_CURRENT_DESKTOP) or a kioslaverc already exists.
    static bool isInUse(const QString& configPath = defaultConfigPath());

    QCoro::Task<void> setProxy(Kind kind, QString host, int port) override;
    QCoro::Task<void> cleanProxy() override;

    // Synchronous forms of the two operations.
    void apply(Kind kind, const QString& host, int port);
    void clean();

private:
    void write(const QString& text) const;
    void announceChange() const;

    QString m_configPath;
    QDBusConnection m_bus;
};
