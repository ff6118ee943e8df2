#include "service/rule_set_payloads.h"

#include "base/atomic_file.h"
#include "net/http_client.h"
#include "service/config_converter_yaml.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QUrl>

Q_LOGGING_CATEGORY(lcRuleSet, "corvel.rule_set_payloads")

namespace {

using Json = nlohmann::ordered_json;

QString textOf(const Json& object, const char* key)
{
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string())
        return {};
    return QString::fromStdString(found->get<std::string>());
}

std::optional<QByteArray> readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

QStringList textEntries(const QByteArray& contents)
{
    QStringList entries;
    for (const QString& raw : QString::fromUtf8(contents).split(u'\n')) {
        const QString line = raw.trimmed();
        if (!line.isEmpty() && !line.startsWith(u'#'))
            entries << line;
    }
    return entries;
}

std::optional<QStringList> yamlEntries(const QByteArray& contents)
{
    const Json document = ConfigYaml::parse(QString::fromUtf8(contents));
    if (!document.is_object() || !document.contains("payload") || !document["payload"].is_array())
        return std::nullopt;
    QStringList entries;
    for (const Json& item : document["payload"]) {
        if (item.is_string())
            entries << QString::fromStdString(item.get<std::string>()).trimmed();
        else if (item.is_number())
            entries << QString::fromStdString(item.dump());
    }
    return entries;
}

} // namespace

RuleSetPayloads::RuleSetPayloads(QString workingDirectory, nlohmann::ordered_json providers)
    : m_workingDirectory(std::move(workingDirectory)), m_providers(std::move(providers))
{}

QString RuleSetPayloads::cachePath(const QString& workingDirectory, const QString& url)
{
    const QByteArray hash =
        QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Sha256).toHex();
    return QDir(workingDirectory)
        .filePath(QStringLiteral("rule-sets/") + QString::fromLatin1(hash.left(32)) +
                  QStringLiteral(".rules"));
}

std::optional<QString> RuleSetPayloads::toClassical(const QString& entry, const QString& behavior)
{
    if (behavior == u"ipcidr")
        return (entry.contains(u':') ? QStringLiteral("IP-CIDR6,") : QStringLiteral("IP-CIDR,")) +
               entry;
    if (entry.contains(u'*') || entry.startsWith(u'.'))
        return std::nullopt; // wildcard forms have no classical rule
    if (entry.startsWith(QLatin1String("+.")))
        return QStringLiteral("DOMAIN-SUFFIX,") + entry.mid(2);
    return QStringLiteral("DOMAIN,") + entry;
}

std::optional<QStringList> RuleSetPayloads::parsePayload(const QByteArray& contents,
                                                         const QString& behavior,
                                                         const QString& format)
{
    std::optional<QStringList> entries;
    try {
        entries = format == u"text" ? textEntries(contents) : yamlEntries(contents);
    } catch (const ConfigYaml::Error&) {
        return std::nullopt;
    }
    if (!entries)
        return std::nullopt;
    if (behavior != u"domain" && behavior != u"ipcidr")
        return entries; // classical: already rules without a target
    QStringList mapped;
    for (const QString& entry : *entries) {
        if (entry.isEmpty())
            continue;
        if (const auto rule = toClassical(entry, behavior))
            mapped << *rule;
        else
            qCDebug(lcRuleSet).noquote()
                << "rule-set entry without a classical form skipped:" << entry;
    }
    return mapped;
}

// A provider's "path" counts only when it stays inside the working folder.
std::optional<QString> RuleSetPayloads::localPath(const Json& provider) const
{
    const QString path = textOf(provider, "path");
    if (path.isEmpty())
        return std::nullopt;
    const QDir base(m_workingDirectory);
    const QString resolved = QDir::cleanPath(base.absoluteFilePath(path));
    const QString root = QDir::cleanPath(base.absolutePath()) + u'/';
    if (!resolved.startsWith(root)) {
        qCWarning(lcRuleSet).noquote()
            << "rule provider path outside the working folder ignored:" << path;
        return std::nullopt;
    }
    const QFileInfo canonical(QFileInfo(resolved).canonicalFilePath());
    const QString canonicalRoot = QFileInfo(base.absolutePath()).canonicalFilePath() + u'/';
    if (!canonical.exists() || !canonical.filePath().startsWith(canonicalRoot))
        return std::nullopt;
    return canonical.filePath();
}

QCoro::Task<std::optional<QByteArray>> RuleSetPayloads::fetch(QString name, Json provider)
{
    const std::optional<QString> local = localPath(provider);
    std::optional<QByteArray> contents = local ? readFile(*local) : std::nullopt;
    if (contents)
        co_return contents;
    const QString url = textOf(provider, "url");
    const QUrl address(url);
    if (textOf(provider, "type") != u"http" ||
        (address.scheme() != u"http" && address.scheme() != u"https"))
        co_return std::nullopt;

    const QString cached = cachePath(m_workingDirectory, url);
    HttpClientOptions options;
    options.headers = {{QByteArrayLiteral("User-Agent"), QByteArrayLiteral("clash")}};
    options.connectTimeoutMs = 10000;
    options.sendTimeoutMs = 10000;
    options.receiveTimeoutMs = 10000;
    HttpClient client(options);
    try {
        QCoro::Task<HttpResponse> request = client.get(url);
        const HttpResponse response = co_await request;
        QDir().mkpath(QFileInfo(cached).absolutePath());
        AtomicFile::write(cached, response.body);
        contents = response.body;
    } catch (const std::exception& e) {
        qCWarning(lcRuleSet).noquote()
            << "rule provider" << name << "download failed, trying the cached copy:" << e.what();
    }
    if (!contents)
        contents = readFile(cached);
    co_return contents;
}

QCoro::Task<std::optional<QStringList>> RuleSetPayloads::payload(QString name)
{
    if (m_loaded.contains(name))
        co_return m_loaded.value(name);
    std::optional<QStringList> entries;
    const std::string key = name.toStdString();
    if (m_providers.is_object() && m_providers.contains(key) && m_providers[key].is_object()) {
        const Json provider = m_providers[key];
        QCoro::Task<std::optional<QByteArray>> loading = fetch(name, provider);
        const std::optional<QByteArray> contents = co_await loading;
        if (contents)
            entries =
                parsePayload(*contents, textOf(provider, "behavior"), textOf(provider, "format"));
    }
    if (!entries)
        qCWarning(lcRuleSet).noquote()
            << "rule provider" << name << "has no payload; its RULE-SET rules are dropped";
    m_loaded.insert(name, entries);
    co_return entries;
}
