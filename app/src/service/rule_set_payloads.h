#pragma once

#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <optional>

// The payloads of a profile's rule providers, as entries in the classical
// rule form ("DOMAIN-SUFFIX,example.com", "IP-CIDR,10.0.0.0/8,no-resolve"),
// for one conversion of that profile.
//
// A provider's payload comes from its local "path" when that file exists,
// else from its "url" (type http), downloaded into the working folder's
// "rule-sets" cache; when the download fails the cached copy is used. Paths
// are taken only inside the working folder, and cache files are named after
// the address's hash, so a profile cannot make the client read or write
// anywhere else.
class RuleSetPayloads
{
public:
    // `providers` is the profile's "rule-providers" map.
    RuleSetPayloads(QString workingDirectory, nlohmann::ordered_json providers);

    // Entries of the provider, loaded on first use; nullopt when the provider
    // is unknown or its payload cannot be had (logged, naming it).
    QCoro::Task<std::optional<QStringList>> payload(QString name);

    // Payload file contents (YAML with a "payload" list, or one entry a
    // line for format "text") mapped to classical entries by behaviour
    // ("domain", "ipcidr", "classical"); nullopt when it cannot be read.
    static std::optional<QStringList> parsePayload(const QByteArray& contents,
                                                   const QString& behavior, const QString& format);
    // One entry of a "domain" or "ipcidr" provider in classical form;
    // nullopt for an entry that form cannot express (wildcards).
    static std::optional<QString> toClassical(const QString& entry, const QString& behavior);

    // Where the download of `url` is cached.
    static QString cachePath(const QString& workingDirectory, const QString& url);

private:
    QCoro::Task<std::optional<QByteArray>> fetch(QString name, nlohmann::ordered_json provider);
    std::optional<QString> localPath(const nlohmann::ordered_json& provider) const;

    QString m_workingDirectory;
    nlohmann::ordered_json m_providers;
    QHash<QString, std::optional<QStringList>> m_loaded;
};
