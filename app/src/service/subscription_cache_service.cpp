/*
 * Stores account, subscription and proxy data as texts in a preference store, and downloads the
 * subscription document with the stored one to fall back on. Getters go through readText(), which
 * throws on trouble; the public methods turn that into a log line and a neutral answer. A document
 * takes two steps: getSubscriptionConfig() delivers it, and a later _cacheSubscriptionContent()
 * stores it along with its address, which _getFromCache() compares before serving it.
 * bindAccount() compares the stored account fingerprint and, on a difference, clears the entries
 * before recording the new owner.
 */
#include "service/subscription_cache_service.h"

#include "base/preference_store.h"
#include "log/redact.h"
#include "net/download_limits.h"
#include "net/http_client.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QStringList>
#include <stdexcept>

Q_LOGGING_CATEGORY(lcCache, "corvel.subscription_cache_service")

namespace {

constexpr int kDownloadTimeoutMs = 10000;

// Internal to this code: it is thrown by the helpers and inside the try blocks, and caught there
// as std::exception, so callers of the service do not meet it.
class CacheError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

QString key(const char* name)
{
    return QString::fromLatin1(name);
}

qint64 now()
{
    return QDateTime::currentMSecsSinceEpoch();
}

QString errorText(const std::exception& e)
{
    return QString::fromUtf8(e.what());
}

// Parsed without exceptions: a parser's message quotes the text it choked on,
// and cached texts hold account data.
nlohmann::ordered_json parseObject(const QString& text)
{
    const std::string bytes = text.toStdString();
    auto json = nlohmann::ordered_json::parse(bytes, nullptr, false);
    // With exceptions switched off, a syntax error comes back as a discarded value, which has to
    // be tested before the json is used. The error thrown instead has fixed wording.
    if (json.is_discarded())
        throw CacheError("cached text is not valid JSON");
    // Texts such as "[]" or "null" are valid JSON but are turned down here, so the callers can
    // count on an object.
    if (!json.is_object())
        throw CacheError("cached JSON is not an object");
    return json;
}

QString networkReason(const HttpError& e)
{
    // Asked before the kind, so that an oversized document gets its own message. A limit of 8 *
    // kMiB is shown as 8.
    if (const auto limit = e.sizeLimit())
        return QStringLiteral("订阅内容过大（超过 %1 MiB）").arg(*limit / DownloadLimit::kMiB);
    switch (e.kind()) {
    case HttpError::Kind::ConnectTimeout:
        return QStringLiteral("连接超时");
    case HttpError::Kind::ReceiveTimeout:
        return QStringLiteral("接收超时");
    case HttpError::Kind::ConnectionError:
        return QStringLiteral("网络连接失败");
    // Kinds without a case of their own share this general wording.
    default:
        return QStringLiteral("网络请求错误");
    }
}

} // namespace

// The store is not owned. m_store is a QPointer and turns null when the store is destroyed, which
// is why the methods test it before use.
SubscriptionCacheService::SubscriptionCacheService(PreferenceStore& store, QObject* parent)
    : QObject(parent), m_store(&store)
{}

QCoro::Task<void> SubscriptionCacheService::onInit()
{
    // Resolved once so a platform without that folder shows up at start-up.
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    Q_UNUSED(dir);
    co_return;
}

QString SubscriptionCacheService::readText(const char* name) const
{
    if (!m_store)
        throw CacheError("preference store is gone");
    const QString k = key(name);
    // Asked first to tell two cases apart: a missing key is normal and reads as the empty text,
    // while no text under an existing key means a value of another type.
    if (!m_store->containsKey(k))
        return QString();
    const std::optional<QString> text = m_store->getString(k);
    // The message names the key and leaves out the value.
    if (!text)
        throw CacheError(std::string("preference \"") + name + "\" does not hold a text");
    return *text;
}

QCoro::Task<void> SubscriptionCacheService::cacheUserInfo(UserInfo info)
{
    // The coroutine works on its own copy of the guarded pointer, because the service may be
    // destroyed during a wait. Nothing after the first co_await touches a member.
    QPointer<PreferenceStore> store = m_store;
    try {
        if (!store)
            throw CacheError("preference store is gone");
        // Serialising stays inside the try block: dump() throws on a string that is not valid
        // UTF-8, and that has to end in the log like a failed write.
        const QString text = QString::fromStdString(info.toJson().dump());
        auto saveText = store->setString(key(kUserInfo), text);
        const bool textSaved = co_await saveText;
        // The store is tested again because it may have gone during the wait and the next step
        // dereferences it.
        if (!textSaved || !store)
            throw CacheError("preference write failed");
        // Written second, so a failed text write leaves the earlier time untouched.
        auto saveTime = store->setInt(key(kUserInfoUpdate), now());
        const bool timeSaved = co_await saveTime;
        if (!timeSaved)
            throw CacheError("preference write failed");
        qCInfo(lcCache).noquote() << QStringLiteral("用户信息已缓存");
    } catch (const std::exception& e) {
        qCCritical(lcCache).noquote() << QStringLiteral("缓存用户信息失败") << errorText(e);
    }
}

QCoro::Task<std::optional<UserInfo>> SubscriptionCacheService::getCachedUserInfo()
{
    try {
        const QString text = readText(kUserInfo);
        // Nothing stored is an ordinary state and answers nullopt without a log line, unlike the
        // failures caught below.
        if (text.isEmpty())
            co_return std::nullopt;
        co_return UserInfo::fromJson(parseObject(text));
    } catch (const std::exception& e) {
        qCCritical(lcCache).noquote() << QStringLiteral("读取缓存的用户信息失败") << errorText(e);
    }
    co_return std::nullopt;
}

// Valid here means that some text is stored. Neither its age nor its JSON is looked at, so a text
// that getCachedUserInfo() fails to parse still gives true.
bool SubscriptionCacheService::isUserInfoCacheValid() const
{
    try {
        return !readText(kUserInfo).isEmpty();
    } catch (const std::exception&) {
        // A read error counts as no cache and, unlike in the getters, is not logged.
        return false;
    }
}

QCoro::Task<void> SubscriptionCacheService::cacheSubscribeInfo(Subscribe subscribe)
{
    // Same pattern as cacheUserInfo(), but with a single key and no time beside it, so the store
    // is not needed again after the wait.
    QPointer<PreferenceStore> store = m_store;
    try {
        if (!store)
            throw CacheError("preference store is gone");
        const QString text = QString::fromStdString(subscribe.toJson().dump());
        auto save = store->setString(key(kSubscribe), text);
        const bool saved = co_await save;
        if (!saved)
            throw CacheError("preference write failed");
        qCInfo(lcCache).noquote() << QStringLiteral("订阅信息已缓存");
    } catch (const std::exception& e) {
        qCCritical(lcCache).noquote() << QStringLiteral("缓存订阅信息失败") << errorText(e);
    }
}

QCoro::Task<std::optional<Subscribe>> SubscriptionCacheService::getCachedSubscribeInfo()
{
    try {
        const QString text = readText(kSubscribe);
        if (text.isEmpty())
            co_return std::nullopt;
        co_return Subscribe::fromJson(parseObject(text));
    } catch (const std::exception& e) {
        qCCritical(lcCache).noquote() << QStringLiteral("读取缓存的订阅信息失败") << errorText(e);
    }
    co_return std::nullopt;
}

QCoro::Task<void> SubscriptionCacheService::cacheProxiesData(nlohmann::ordered_json data)
{
    QPointer<PreferenceStore> store = m_store;
    try {
        if (!store)
            throw CacheError("preference store is gone");
        // Refused before the write, because getCachedProxiesData() accepts only an object: a
        // stored list would replace good data and then fail on every read.
        if (!data.is_object())
            throw CacheError("proxies data is not an object");
        const QString text = QString::fromStdString(data.dump());
        auto saveData = store->setString(key(kProxiesData), text);
        const bool dataSaved = co_await saveData;
        // As in cacheUserInfo(), the time is saved only after the data, and only while the store
        // still exists.
        if (!dataSaved || !store)
            throw CacheError("preference write failed");
        auto saveTime = store->setInt(key(kProxiesUpdate), now());
        const bool timeSaved = co_await saveTime;
        if (!timeSaved)
            throw CacheError("preference write failed");
        qCInfo(lcCache).noquote() << QStringLiteral("代理节点数据已缓存");
    } catch (const std::exception& e) {
        qCCritical(lcCache).noquote() << QStringLiteral("缓存代理节点数据失败") << errorText(e);
    }
}

QCoro::Task<std::optional<nlohmann::ordered_json>> SubscriptionCacheService::getCachedProxiesData()
{
    try {
        const QString text = readText(kProxiesData);
        if (text.isEmpty())
            co_return std::nullopt;
        co_return parseObject(text);
    } catch (const std::exception& e) {
        qCCritical(lcCache).noquote()
            << QStringLiteral("读取缓存的代理节点数据失败") << errorText(e);
    }
    co_return std::nullopt;
}

QCoro::Task<void> SubscriptionCacheService::cacheCurrentProxy(QString name)
{
    QPointer<PreferenceStore> store = m_store;
    try {
        if (!store)
            throw CacheError("preference store is gone");
        // An empty name is stored as it is and later reads the same as no stored name.
        auto save = store->setString(key(kCurrentProxy), name);
        const bool saved = co_await save;
        if (!saved)
            throw CacheError("preference write failed");
        qCInfo(lcCache).noquote() << QStringLiteral("当前代理已缓存: ") + name;
    } catch (const std::exception& e) {
        qCCritical(lcCache).noquote() << QStringLiteral("缓存当前代理失败") << errorText(e);
    }
}

std::optional<QString> SubscriptionCacheService::getCachedCurrentProxy() const
{
    try {
        // The text is passed on even when empty; nullopt is left to mean that reading failed.
        return readText(kCurrentProxy);
    } catch (const std::exception& e) {
        qCCritical(lcCache).noquote() << QStringLiteral("读取缓存的当前代理失败") << errorText(e);
    }
    return std::nullopt;
}

// Gives the stored document whatever address it came from; only _getFromCache() compares the
// address. An empty document and a read error both end in nullopt, but only the error is logged.
std::optional<QString> SubscriptionCacheService::getCachedConfigContent() const
{
    try {
        const QString content = readText(kConfigContent);
        if (!content.isEmpty())
            return content;
    } catch (const std::exception& e) {
        qCCritical(lcCache).noquote() << QStringLiteral("读取缓存的配置内容失败") << errorText(e);
    }
    return std::nullopt;
}

QCoro::Task<SubscriptionResult> SubscriptionCacheService::getSubscriptionConfig(QString url)
{
    // The address carries the subscription's secret: only its redacted form is logged.
    qCInfo(lcCache).noquote() << QStringLiteral("开始获取订阅配置: ") + redactUrl(url);
    // The service may be destroyed while the download runs. _fetchFromNetwork() is static and does
    // not need it, but the cache lookup afterwards does.
    QPointer<SubscriptionCacheService> self(this);
    // Carries the error text out of the catch block, so that the second cache attempt runs after
    // the handler has ended.
    std::optional<QString> unexpected;
    try {
        auto download = _fetchFromNetwork(url);
        SubscriptionResult network = co_await download;
        // Lands in the catch below; with self null the cache is then skipped and the failure
        // carries this text.
        if (!self)
            throw CacheError("cache service is gone");
        if (network.isSuccess) {
            qCInfo(lcCache).noquote() << QStringLiteral("网络获取订阅成功");
            co_return network;
        }
        // Timeouts, refused connections and HTTP error codes arrive here as a failed result, not
        // as an exception.
        const QString reason = network.error.value_or(QString());
        qCWarning(lcCache).noquote()
            << QStringLiteral("网络获取失败: ") + reason + QStringLiteral("，尝试使用缓存");
        SubscriptionResult cached = self->_getFromCache(url);
        if (cached.isSuccess) {
            qCInfo(lcCache).noquote() << QStringLiteral("使用缓存订阅成功");
            co_return cached;
        }
        qCCritical(lcCache).noquote()
            << QStringLiteral("缓存也不可用: ") + cached.error.value_or(QString());
        // The result names the network's reason; why the cache could not help goes to the log
        // only.
        co_return SubscriptionResult::failure(QStringLiteral("网络获取失败且无可用缓存: ") +
                                              reason);
    } catch (const std::exception& e) {
        unexpected = errorText(e);
    }
    // Each path through the try block returns, so this point is reached only from the catch and
    // unexpected holds a text.
    qCCritical(lcCache).noquote() << QStringLiteral("获取订阅配置异常") << *unexpected;
    if (self) {
        // No try block is needed around this: _getFromCache() turns its own exceptions into a
        // failed result.
        SubscriptionResult cached = self->_getFromCache(url);
        if (cached.isSuccess) {
            qCInfo(lcCache).noquote() << QStringLiteral("异常情况下使用缓存成功");
            co_return cached;
        }
    }
    co_return SubscriptionResult::failure(QStringLiteral("获取订阅失败: ") + *unexpected);
}

QCoro::Task<SubscriptionResult> SubscriptionCacheService::_fetchFromNetwork(QString url)
{
    // A client of its own: the panel's headers must not reach the document host.
    // An unreachable host fails after the connect limit, not the system's
    // TCP limit (about two minutes), so the cache answers in good time.
    HttpClientOptions options;
    options.headers = {{QByteArrayLiteral("User-Agent"), QByteArrayLiteral("clash")}};
    options.connectTimeoutMs = kDownloadTimeoutMs;
    options.sendTimeoutMs = kDownloadTimeoutMs;
    options.receiveTimeoutMs = kDownloadTimeoutMs;
    DownloadLimits::kSubscription.applyTo(options);
    HttpClient client(options);
    try {
        auto request = client.get(url);
        const HttpResponse response = co_await request;
        // Only 200 counts. A 204 or 304 becomes a failure with its code in the text, which sends
        // getSubscriptionConfig() to the cache.
        if (response.statusCode == 200) {
            // The second argument separates the two sources: false for a download, true in
            // _getFromCache().
            SubscriptionResult result =
                SubscriptionResult::success(QString::fromUtf8(response.body), false);
            result.updateIntervalHours =
                parseUpdateInterval(response.header("profile-update-interval"));
            result.usage = SubscriptionUsage::parse(response.header("subscription-userinfo"));
            co_return result;
        }
        co_return SubscriptionResult::failure(QStringLiteral("网络请求失败: HTTP ") +
                                              QString::number(response.statusCode));
    } catch (const HttpError& e) {
        co_return SubscriptionResult::failure(networkReason(e));
    } catch (const std::exception& e) {
        co_return SubscriptionResult::failure(QStringLiteral("网络获取异常: ") + errorText(e));
    }
}

SubscriptionResult SubscriptionCacheService::_getFromCache(const QString& url) const
{
    try {
        // The whole address is compared exactly, so a change in its query alone already makes the
        // stored document another address's.
        if (readText(kSubscribeUrl) != url)
            return SubscriptionResult::failure(QStringLiteral("缓存URL不匹配"));
        const QString content = readText(kConfigContent);
        if (content.isEmpty())
            return SubscriptionResult::failure(QStringLiteral("缓存内容为空"));
        // Only the document itself is stored, so unlike a download this result gets no update
        // interval or usage from response headers.
        return SubscriptionResult::success(content, true);
    } catch (const std::exception& e) {
        return SubscriptionResult::failure(QStringLiteral("读取缓存失败: ") + errorText(e));
    }
}

// The url has to be the very text later given to getSubscriptionConfig(), or the fallback will not
// recognise the document.
QCoro::Task<void> SubscriptionCacheService::_cacheSubscriptionContent(QString content, QString url)
{
    QPointer<PreferenceStore> store = m_store;
    try {
        if (!store)
            throw CacheError("preference store is gone");
        // One durable write: overlapping downloads can never pair one address
        // with another address's document.
        const QVariantHash values{{key(kConfigContent), content},
                                  {key(kSubscribeUrl), url},
                                  {key(kLastUpdate), QVariant::fromValue<qint64>(now())}};
        auto save = store->setMany(values);
        const bool saved = co_await save;
        if (!saved)
            throw CacheError("preference write failed");
        qCInfo(lcCache).noquote() << QStringLiteral("订阅内容已缓存");
    } catch (const std::exception& e) {
        qCCritical(lcCache).noquote() << QStringLiteral("缓存订阅内容失败") << errorText(e);
    }
}

QString SubscriptionCacheService::accountFingerprint(const QString& email)
{
    // Outer spaces and letter case do not matter: " ABC " and "abc" give the same 64 hex digits.
    // Changing this step would make stored fingerprints differ and clear the cache at the next
    // bindAccount().
    const QByteArray normalized = email.trimmed().toLower().toUtf8();
    return QString::fromLatin1(
        QCryptographicHash::hash(normalized, QCryptographicHash::Sha256).toHex());
}

QCoro::Task<void> SubscriptionCacheService::bindAccount(QString email)
{
    QPointer<SubscriptionCacheService> self(this);
    const QString owner = accountFingerprint(email);
    try {
        // With no owner recorded the key reads as the empty text, which no fingerprint equals, so
        // entries of unknown origin are cleared as well.
        if (readText(kAccount) != owner) {
            // Clearing has to come first, since it removes kAccount too and would otherwise wipe
            // the new owner. If the run stops in between, no owner is recorded and the next call
            // clears again.
            QCoro::Task<void> clearing = clearAccountData();
            co_await clearing;
            // Both may have gone during the wait: the service itself, and the store it points to.
            if (self && self->m_store) {
                QCoro::Task<bool> binding = self->m_store->setString(key(kAccount), owner);
                co_await binding;
            }
        }
    } catch (const std::exception& e) {
        qCCritical(lcCache).noquote() << QStringLiteral("记录缓存所属账户失败") << errorText(e);
    }
}

QCoro::Task<void> SubscriptionCacheService::clearAccountData()
{
    QPointer<PreferenceStore> store = m_store;
    if (!store)
        co_return;
    QStringList keys;
    // Lists all the keys the class declares. A new key for account data has to be added here, or
    // its value would outlive a change of account.
    for (const char* name : {kUserInfo, kUserInfoUpdate, kSubscribe, kConfigContent, kSubscribeUrl,
                             kLastUpdate, kProxiesData, kProxiesUpdate, kCurrentProxy, kAccount})
        keys << key(name);
    // The keys go in one call, with one result for them all; a failure is only logged, as the
    // method returns nothing.
    QCoro::Task<bool> removing = store->removeMany(keys);
    if (co_await removing)
        qCInfo(lcCache).noquote() << QStringLiteral("账户缓存已清除");
    else
        qCCritical(lcCache).noquote() << QStringLiteral("清除账户缓存失败");
}
