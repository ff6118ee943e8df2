/*
 * Keeps one JSON object on disk that holds the user's earlier proxy settings. save(), load() and
 * remove() each ask path() for the location, so they agree on the file as long as the data folder
 * stays the same. Reading problems are logged and count as no backup, whereas a failed write
 * throws, which lets the caller stop before changing settings.
 */
#include "platform/proxy_settings_backup.h"

#include "base/atomic_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <stdexcept>

Q_LOGGING_CATEGORY(lcProxyBackup, "corvel.proxy_settings_backup")

ProxySettingsBackup::ProxySettingsBackup(QString desktop, QString path)
    : m_desktop(std::move(desktop)), m_path(std::move(path))
{}

QString ProxySettingsBackup::path() const
{
    if (!m_path.isEmpty())
        return m_path;
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    return QDir(data).filePath(QStringLiteral("system-proxy/") + m_desktop +
                               QStringLiteral(".json"));
}

std::optional<QJsonObject> ProxySettingsBackup::load() const
{
    QFile file(path());
    if (!file.exists())
        return std::nullopt;
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcProxyBackup).noquote()
            << "cannot read the saved proxy settings" << file.fileName() << file.errorString();
        return std::nullopt;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    // Broken JSON gives a null document and fails here, and so does valid JSON whose top level is
    // an array.
    if (!document.isObject()) {
        qCWarning(lcProxyBackup).noquote()
            << "saved proxy settings are not readable, ignored:" << file.fileName()
            << error.errorString();
        return std::nullopt;
    }
    return document.object();
}

void ProxySettingsBackup::save(const QJsonObject& backup) const
{
    const QString target = path();
    // The result is not checked; the outcome of the write below decides whether this throws.
    QDir().mkpath(QFileInfo(target).absolutePath());
    const AtomicFile::Outcome outcome =
        AtomicFile::write(target, QJsonDocument(backup).toJson(QJsonDocument::Indented));
    if (!outcome.ok)
        throw std::runtime_error("cannot save the user's proxy settings to " +
                                 target.toStdString() + ": " + outcome.error.toStdString());
}

void ProxySettingsBackup::remove() const
{
    // A missing file is no error: the result of the removal is ignored.
    QFile::remove(path());
}
