#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <yaml-cpp/yaml.h>

// One entry of a profile's "rule-providers".
struct RuleProvider
{
    static constexpr qint64 kDefaultIntervalSeconds = 24 * 3600;

    QString name;
    QString type;     // "http", "file"
    QString behavior; // "domain", "ipcidr", "classical"
    QString format;   // "yaml", "text", or empty (found from the contents)
    QString url;
    QString path;
    qint64 intervalSeconds = kDefaultIntervalSeconds;

    // The providers of a "rule-providers" map; entries that are not maps are
    // left out.
    static QHash<QString, RuleProvider> fromYaml(const YAML::Node& providers);
};

// The payloads of a profile's rule providers, as entries in the classical
// rule form ("DOMAIN-SUFFIX,example.com", "IP-CIDR,10.0.0.0/8,no-resolve"),
// for one conversion of that profile.
//
// A provider's payload comes from its local "path" when that file exists,
// else from the copy of its "url" (type http) cached in the working folder's
// "rule-sets": at once, whatever its age, so a profile never waits on a
// rule-set server it has already heard from. Copies older than the
// provider's interval are listed by stale() for a refresh in the background
// (refresh()). Only a provider without any copy is downloaded here.
//
// Paths are taken only inside the working folder, and cache files are named
// after the address's hash, so a profile cannot make the client read or
// write anywhere else. A download replaces a cached copy only when it is a
// payload with at least one entry.
class RuleSetPayloads
{
public:
    struct Entries
    {
        QStringList entries;
        // Entries the classical form cannot express (wildcards), left out.
        int leftOut = 0;
    };

    RuleSetPayloads(QString workingDirectory, QHash<QString, RuleProvider> providers);

    // Entries of the provider, loaded on first use; nullopt when the provider
    // is unknown or its payload cannot be had (logged, naming it).
    QCoro::Task<std::optional<Entries>> payload(QString name);
    // Providers whose payload came from a cached copy older than their interval.
    QList<RuleProvider> stale() const { return m_stale; }

    // Downloads each provider and replaces its cached copy with a valid
    // payload; true when some copy changed. Never fails outward.
    static QCoro::Task<bool> refresh(QString workingDirectory, QList<RuleProvider> providers);

    // Payload file contents (YAML with a "payload" list, or one entry a line
    // for format "text"; without a format, a ".list"/".txt" source or
    // contents that are not a YAML payload are read as text) mapped to
    // classical entries by behaviour; nullopt when it cannot be read.
    static std::optional<Entries> parsePayload(const QByteArray& contents,
                                               const RuleProvider& provider);
    // One entry of a "domain" or "ipcidr" provider in classical form;
    // nullopt for an entry that form cannot express (wildcards).
    static std::optional<QString> toClassical(const QString& entry, const QString& behavior);

    // Where the download of `url` is cached.
    static QString cachePath(const QString& workingDirectory, const QString& url);

private:
    QCoro::Task<std::optional<QByteArray>> fetch(RuleProvider provider);
    std::optional<QString> localPath(const RuleProvider& provider) const;

    QString m_workingDirectory;
    QHash<QString, RuleProvider> m_providers;
    QHash<QString, std::optional<Entries>> m_loaded;
    QList<RuleProvider> m_stale;
};
