#pragma once

#include <QJsonObject>
#include <QString>
#include <optional>

// The user's own proxy settings as they were before this client replaced
// them, kept in a small file of the app's data folder until they are given
// back. A file survives a crash or a kill, so the next start can still give
// them back. What a settings value looks like is the desktop's business: the
// file holds one JSON object.
class ProxySettingsBackup
{
public:
    // `path` empty: "<app data>/system-proxy/<desktop>.json", decided on each
    // use (the data folder can change between tests).
    explicit ProxySettingsBackup(QString desktop, QString path = QString());

    QString path() const;

    // Empty when there is none. An unreadable file is reported and treated as
    // none: the settings are then cleaned the way they were before backups.
    std::optional<QJsonObject> load() const;
    // Throws std::runtime_error when the file cannot be written: the
    // settings must not be changed without their backup.
    void save(const QJsonObject& backup) const;
    void remove() const;

private:
    QString m_desktop;
    QString m_path;
};
