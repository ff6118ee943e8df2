#pragma once

#include <QHash>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// The client's configuration: keys, addresses of the provider's services and
// probe targets. Three layers, later ones winning key by key:
//  1. the packaged defaults (config/settings.json in the QML module);
//  2. the user's file <AppConfigLocation>/settings.json, only the keys it has;
//  3. environment variables (CORVEL_CLIENT_KEY, CORVEL_DISCOVERY_HOSTS, ...).
// A value that fails its check (wrong type, not an http(s) address, ...) is
// reported and ignored, keeping the layer below; an unreadable user file is
// reported and ignored as a whole. Keys are documented in docs/settings.md.
class AppSettings
{
public:
    struct Sources
    {
        QString defaultsPath;
        QString userPath; // empty = none
        QProcessEnvironment environment;
    };

    static QString packagedDefaultsPath();
    static QString userFilePath();
    // The packaged defaults, the user's file and the process environment.
    static Sources standardSources();

    // Never fails: problems are logged and kept in problems().
    static AppSettings load(const Sources& sources);
    static AppSettings load() { return load(standardSources()); }

    QString clientKey() const { return text(QStringLiteral("client_key")); }
    QString endpointToken() const { return text(QStringLiteral("endpoint_token")); }
    QStringList discoveryHosts() const { return m_values.value(QStringLiteral("discovery_hosts")); }
    QStringList versionHosts() const { return m_values.value(QStringLiteral("version_hosts")); }
    QString latencyProbeUrl() const { return text(QStringLiteral("latency_probe_url")); }
    QString networkProbeUrl() const { return text(QStringLiteral("network_probe_url")); }
    QString avatarBaseUrl() const { return text(QStringLiteral("avatar_base_url")); }
    // The core's local control interface and the mixed port every profile is
    // forced to; settings so that parallel test runs can use free ports.
    quint16 controllerPort() const { return port(QStringLiteral("controller_port")); }
    quint16 mixedPort() const { return port(QStringLiteral("mixed_port")); }
    // Whether a user who quit (or was cut off) while connected is connected
    // again at the next start.
    bool reconnectOnStart() const { return text(QStringLiteral("reconnect_on_start")) == u"true"; }
    // Whether other machines may use the proxy: off unless the user turns it
    // on; what a downloaded profile says about it is overridden either way.
    bool allowOtherDevices() const
    {
        return text(QStringLiteral("allow_other_devices")) == u"true";
    }

    // Every value, keyed as in the files; a single value is a list of one.
    const QHash<QString, QStringList>& values() const { return m_values; }
    // One line per ignored file or value, in the order they were met.
    const QStringList& problems() const { return m_problems; }

private:
    QString text(const QString& key) const { return m_values.value(key).value(0); }
    quint16 port(const QString& key) const { return quint16(text(key).toUInt()); }
    void applyFile(const QString& path, bool required);
    void applyEnvironment(const QProcessEnvironment& environment);
    void report(const QString& problem);

    QHash<QString, QStringList> m_values;
    QStringList m_problems;
};
