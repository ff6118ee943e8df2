/*
 * Turns the rule providers of a YAML profile into lists of classical rule entries. The table comes
 * from fromYaml(); payload() then looks a name up, lets fetch() find the raw bytes in a local
 * file, a cached copy or a download, and hands them to parsePayload(). The outcome, good or bad,
 * stays in m_loaded and answers later calls for that name. Cached copies past their interval are
 * still served but gathered in m_stale, from which a caller can feed the static refresh().
 */
#include "service/rule_set_payloads.h"

#include "base/atomic_file.h"
#include "net/download_limits.h"
#include "net/http_client.h"
#include "service/config_converter_yaml.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QUrl>

Q_LOGGING_CATEGORY(lcRuleSet, "corvel.rule_set_payloads")

namespace {

using Json = nlohmann::ordered_json;

constexpr int kDownloadTimeoutMs = 10000;

// A missing key and a value that is a list or map both give the empty text, so fromYaml() treats
// "path: [a]" like no path at all.
QString scalarText(const YAML::Node& map, const char* key)
{
    const YAML::Node value = map[key];
    return value && value.IsScalar() ? QString::fromStdString(value.Scalar()) : QString();
}

// nullopt tells the caller that the file could not be opened and the next source is due; an empty
// file still counts as contents.
std::optional<QByteArray> readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

// One entry a line; "#" starts a comment line. A page (an error or login
// page served in place of the list) is no payload.
std::optional<QStringList> textEntries(const QByteArray& contents)
{
    const QString text = QString::fromUtf8(contents);
    // Trimming first catches a page that starts with blank lines. Only the first character counts,
    // so a "<" further down rejects nothing.
    if (text.trimmed().startsWith(u'<'))
        return std::nullopt;
    QStringList entries;
    for (const QString& raw : text.split(u'\n')) {
        // Trimming also removes the "\r" of Windows line ends and lets an indented "#" count as a
        // comment.
        const QString line = raw.trimmed();
        if (!line.isEmpty() && !line.startsWith(u'#'))
            entries << line;
    }
    return entries;
}

std::optional<QStringList> yamlEntries(const QByteArray& contents)
{
    Json document;
    try {
        document = ConfigYaml::parse(QString::fromUtf8(contents));
    } catch (const ConfigYaml::Error&) {
        return std::nullopt;
    }
    // contains() has to come before the [] lookup, which on a non-const Json would insert a null
    // "payload" when there is none.
    if (!document.is_object() || !document.contains("payload") || !document["payload"].is_array())
        return std::nullopt;
    QStringList entries;
    for (const Json& item : document["payload"]) {
        // A bare number keeps its JSON text, so 443 becomes "443". Booleans, nulls and nested
        // values are passed over without failing the list.
        if (item.is_string())
            entries << QString::fromStdString(item.get<std::string>()).trimmed();
        else if (item.is_number())
            entries << QString::fromStdString(item.dump());
    }
    return entries;
}

bool looksLikeTextList(const RuleProvider& provider)
{
    // path() leaves out the query, so an address ending in "a.list?x=1" still counts as ".list".
    // The endings are compared with case.
    for (const QString& source : {QUrl(provider.url).path(), provider.path}) {
        if (source.endsWith(QLatin1String(".list")) || source.endsWith(QLatin1String(".txt")))
            return true;
    }
    return false;
}

// "yaml" and "text" lists, or no format (found from the contents). Binary
// formats ("mrs") hold no text entries to read.
bool isReadableFormat(const QString& format)
{
    return format.isEmpty() || format == u"yaml" || format == u"text";
}

std::optional<QStringList> entriesOf(const QByteArray& contents, const RuleProvider& provider)
{
    if (!isReadableFormat(provider.format))
        return std::nullopt;
    if (provider.format == u"text" || (provider.format.isEmpty() && looksLikeTextList(provider)))
        return textEntries(contents);
    // A stated format is final: plain text under "yaml" gives nullopt, not a second try as text.
    if (provider.format == u"yaml")
        return yamlEntries(contents);
    // No format given: a YAML payload if it is one, else a plain list.
    if (auto entries = yamlEntries(contents))
        return entries;
    return textEntries(contents);
}

// QUrl lowercases the scheme, so "HTTPS" passes, while the type must match exactly. Providers
// gathered in m_stale have already passed this check in fetch().
bool isDownloadable(const RuleProvider& provider)
{
    const QUrl address(provider.url);
    return provider.type == u"http" &&
           (address.scheme() == u"http" || address.scheme() == u"https");
}

// The provider's list from its server; nullopt (logged) when it cannot be
// had or is not a list with at least one entry.
QCoro::Task<std::optional<QByteArray>> download(RuleProvider provider)
{
    // The provider is taken by value so that it lives in the coroutine's frame: its name and
    // format are needed again after the wait.
    HttpClientOptions options;
    options.headers = {{QByteArrayLiteral("User-Agent"), QByteArrayLiteral("clash")}};
    options.connectTimeoutMs = kDownloadTimeoutMs;
    options.sendTimeoutMs = kDownloadTimeoutMs;
    options.receiveTimeoutMs = kDownloadTimeoutMs;
    DownloadLimits::kRuleSet.applyTo(options);
    HttpClient client(options);
    QByteArray body;
    try {
        QCoro::Task<HttpResponse> request = client.get(provider.url);
        body = (co_await request).body;
    } catch (const std::exception& e) {
        qCWarning(lcRuleSet).noquote()
            << "rule provider" << provider.name << "download failed:" << e.what();
        co_return std::nullopt;
    }
    // The body must yield entries under this provider's own format and behavior. A "domain" list
    // holding just "*.example.com" parses to no entries with leftOut 1, and is refused.
    const auto parsed = RuleSetPayloads::parsePayload(body, provider);
    if (!parsed || parsed->entries.isEmpty()) {
        qCWarning(lcRuleSet).noquote() << "rule provider" << provider.name
                                       << "answered with something that is not a rule list";
        co_return std::nullopt;
    }
    // The raw bytes are handed back, not the parsed entries, so a cached copy goes through
    // parsePayload() like a local file.
    co_return body;
}

} // namespace

QHash<QString, RuleProvider> RuleProvider::fromYaml(const YAML::Node& providers)
{
    QHash<QString, RuleProvider> table;
    if (!providers || !providers.IsMap())
        return table;
    for (const auto& entry : providers) {
        if (!entry.first.IsScalar() || !entry.second.IsMap())
            continue;
        RuleProvider provider;
        provider.name = QString::fromStdString(entry.first.Scalar());
        provider.type = scalarText(entry.second, "type");
        provider.behavior = scalarText(entry.second, "behavior");
        provider.format = scalarText(entry.second, "format");
        provider.url = scalarText(entry.second, "url");
        provider.path = scalarText(entry.second, "path");
        // toLongLong() gives 0 for missing or non-numeric text, so "3600" is taken, while "1d",
        // "0" and "-5" leave the default of 86400 seconds.
        const qint64 interval = scalarText(entry.second, "interval").toLongLong();
        if (interval > 0)
            provider.intervalSeconds = interval;
        // When a name occurs twice, the later entry replaces the earlier one.
        table.insert(provider.name, provider);
    }
    return table;
}

RuleSetPayloads::RuleSetPayloads(QString workingDirectory, QHash<QString, RuleProvider> providers)
    : m_workingDirectory(std::move(workingDirectory)), m_providers(std::move(providers))
{}

QString RuleSetPayloads::cachePath(const QString& workingDirectory, const QString& url)
{
    // The name depends on the url alone: providers with the same url share a copy, and a changed
    // url starts a new one. 32 hex digits are the first 16 bytes of the hash.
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
    // Tested before the "+." prefix, so "+.*.example.com" is left out too and does not become a
    // suffix rule with a star in it.
    if (entry.contains(u'*') || entry.startsWith(u'.'))
        return std::nullopt; // wildcard forms have no classical rule
    if (entry.startsWith(QLatin1String("+.")))
        return QStringLiteral("DOMAIN-SUFFIX,") + entry.mid(2);
    return QStringLiteral("DOMAIN,") + entry;
}

std::optional<RuleSetPayloads::Entries> RuleSetPayloads::parsePayload(const QByteArray& contents,
                                                                      const RuleProvider& provider)
{
    const std::optional<QStringList> entries = entriesOf(contents, provider);
    if (!entries)
        return std::nullopt;
    // An empty or unknown behavior also lands here, and its entries pass through unchanged.
    if (provider.behavior != u"domain" && provider.behavior != u"ipcidr")
        return Entries{*entries, 0}; // classical: already rules without a target
    Entries mapped;
    for (const QString& entry : *entries) {
        // A YAML payload can hold empty strings, which toClassical() would turn into a bare
        // "DOMAIN,".
        if (entry.isEmpty())
            continue;
        if (const auto rule = toClassical(entry, provider.behavior))
            mapped.entries << *rule;
        else
            ++mapped.leftOut;
    }
    return mapped;
}

// A provider's "path" counts only when it stays inside the working folder.
std::optional<QString> RuleSetPayloads::localPath(const RuleProvider& provider) const
{
    if (provider.path.isEmpty())
        return std::nullopt;
    const QDir base(m_workingDirectory);
    const QString resolved = QDir::cleanPath(base.absoluteFilePath(provider.path));
    // The closing slash keeps a sibling folder out: "/data/work-old/a" starts with "/data/work"
    // but not with "/data/work/".
    const QString root = QDir::cleanPath(base.absolutePath()) + u'/';
    if (!resolved.startsWith(root)) {
        qCWarning(lcRuleSet).noquote()
            << "rule provider path outside the working folder ignored:" << provider.path;
        return std::nullopt;
    }
    // The check above compares text only. Resolving symbolic links on both sides catches a link
    // inside the folder that points out of it; a missing file has no canonical path and ends in
    // nullopt.
    const QFileInfo canonical(QFileInfo(resolved).canonicalFilePath());
    const QString canonicalRoot = QFileInfo(base.absolutePath()).canonicalFilePath() + u'/';
    if (!canonical.exists() || !canonical.filePath().startsWith(canonicalRoot))
        return std::nullopt;
    return canonical.filePath();
}

QCoro::Task<std::optional<QByteArray>> RuleSetPayloads::fetch(RuleProvider provider)
{
    // A readable local file wins whatever the provider's type, and is never listed as stale. One
    // that cannot be opened falls through to the url.
    if (const std::optional<QString> local = localPath(provider)) {
        if (auto contents = readFile(*local))
            co_return contents;
    }
    if (!isDownloadable(provider))
        co_return std::nullopt;
    const QString cached = cachePath(m_workingDirectory, provider.url);
    if (auto contents = readFile(cached)) {
        // Age counts from the copy's last modification. With an interval of 86400, an age of 86400
        // is still fresh and 86401 is stale.
        const qint64 age = QFileInfo(cached).lastModified().secsTo(QDateTime::currentDateTime());
        if (age > provider.intervalSeconds)
            m_stale << provider;
        co_return contents;
    }
    QCoro::Task<std::optional<QByteArray>> downloading = download(provider);
    std::optional<QByteArray> contents = co_await downloading;
    if (contents) {
        // The contents are returned whether or not the copy could be stored.
        QDir().mkpath(QFileInfo(cached).absolutePath());
        AtomicFile::write(cached, *contents);
    }
    co_return contents;
}

QCoro::Task<std::optional<RuleSetPayloads::Entries>> RuleSetPayloads::payload(QString name)
{
    // contains() is asked because failures are stored too, as nullopt: a provider that failed once
    // is not tried again by this object.
    if (m_loaded.contains(name))
        co_return m_loaded.value(name);
    std::optional<Entries> entries;
    if (m_providers.contains(name)) {
        const RuleProvider provider = m_providers.value(name);
        if (!isReadableFormat(provider.format)) { // not worth a download
            qCWarning(lcRuleSet).noquote()
                << "rule provider" << name << "uses format" << provider.format
                << "which cannot be read; its RULE-SET rules are dropped";
            m_loaded.insert(name, std::nullopt);
            co_return std::nullopt;
        }
        QCoro::Task<std::optional<QByteArray>> loading = fetch(provider);
        const std::optional<QByteArray> contents = co_await loading;
        if (contents)
            entries = parsePayload(*contents, provider);
    }
    // Reached for an unknown name, for contents that could not be had and for contents that could
    // not be parsed.
    if (!entries)
        qCWarning(lcRuleSet).noquote()
            << "rule provider" << name << "has no payload; its RULE-SET rules are dropped";
    m_loaded.insert(name, entries);
    co_return entries;
}

// Being static and taking its arguments by value, this can run on after the RuleSetPayloads object
// that listed the stale providers is gone.
QCoro::Task<bool> RuleSetPayloads::refresh(QString workingDirectory, QList<RuleProvider> providers)
{
    bool changed = false;
    for (const RuleProvider& provider : providers) {
        QCoro::Task<std::optional<QByteArray>> downloading = download(provider);
        const std::optional<QByteArray> contents = co_await downloading;
        if (!contents)
            continue; // the cached copy stays
        const QString cached = cachePath(workingDirectory, provider.url);
        // The old copy has to be read before the write, or the comparison would see the new bytes
        // on both sides. With no old copy, nullopt differs from the contents and counts as a
        // change.
        const std::optional<QByteArray> before = readFile(cached);
        if (AtomicFile::write(cached, *contents).ok && before != contents) {
            changed = true;
            qCInfo(lcRuleSet).noquote() << "rule provider" << provider.name << "updated";
        }
    }
    co_return changed;
}
