// Proxy groups: the cache-first start, the background refresh, the current
// node, switching nodes and latency tests.
#include "base/service_registry.h"
#include "constant/constant.h"
#include "generated_bindings/native_library.h"
#include "generated_bindings/receive_port.h"
#include "service/clash_service.h"
#include "service/clash_service_log.h"
#include "service/refresh_schedule.h"
#include "service/subscription_cache_service.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QDebug>
#include <QPointer>
#include <QTimer>
#include <memory>
#include <vector>

using clash_service_detail::currentErrorText;
using Json = nlohmann::ordered_json;

namespace {

QString jsonText(const Json& value)
{
    return QString::fromStdString(value.dump());
}

// Gives an empty string for a non-object, a missing key or a value that is not a string; without
// the type test, get<std::string>() would throw on such a value.
QString memberText(const Json& entry, const char* key)
{
    if (!entry.is_object() || !entry.contains(key) || !entry[key].is_string())
        return {};
    return QString::fromStdString(entry[key].get<std::string>());
}

} // namespace

// Null when no cache service is registered; the callers here test for that and carry on without a
// cache.
SubscriptionCacheService* ClashService::cacheService() const
{
    return ServiceRegistry::instance().find<SubscriptionCacheService>();
}

// Asks the core first and stores its answer in the cache; the cached copy is the fallback. Broken
// JSON parses to a discarded value, which fails the object test and so leads to the fallback as
// well.
QCoro::Task<void> ClashService::getProxiesWithCache()
{
    QPointer<ClashService> self(this);
    SubscriptionCacheService* cache = cacheService();
    try {
        const QByteArray text = clashFFI()->get_proxies();
        Json document = Json::parse(text.constBegin(), text.constEnd(), nullptr, false);
        if (!document.is_object())
            throw std::runtime_error("the core's proxies are not a JSON object");
        setProxies(document);
        if (cache)
            co_await cache->cacheProxiesData(document);
        qCInfo(lcClash).noquote() << QStringLiteral("网络获取代理信息成功并已缓存");
        co_return;
    } catch (...) {
        qCWarning(lcClash).noquote() << QStringLiteral("FFI获取代理失败: ") + currentErrorText() +
                                            QStringLiteral("，尝试使用缓存");
    }
    // The fallback stands after the handler because C++ does not allow co_await inside a catch
    // block. The successful path has already returned.
    std::optional<Json> cached;
    if (cache)
        cached = co_await cache->getCachedProxiesData();
    if (!self)
        co_return;
    if (!cached) {
        qCCritical(lcClash).noquote() << QStringLiteral("缓存中没有代理信息");
        // An empty object replaces any earlier list, which sends updateNowProxyName() to the
        // cached name.
        setProxies(Json::object());
        co_return;
    }
    setProxies(std::move(*cached));
    qCInfo(lcClash).noquote() << QStringLiteral("使用缓存的代理信息");
}

// The cached profile goes to the core before anything is read from it, so the settings fetched
// next are those of that profile. Then come the port check and, last, the cached proxy list.
QCoro::Task<void> ClashService::_loadProxiesFromCacheFirst()
{
    QPointer<ClashService> self(this);
    try {
        SubscriptionCacheService* cache = cacheService();
        co_await _loadCachedConfigFile(cache);
        if (!self)
            co_return;
        // Has its own handler so that unreadable settings are only logged and the cached nodes
        // still load.
        try {
            getCurrentClashConfig();
            qCInfo(lcClash).noquote() << QStringLiteral("配置信息加载成功");
        } catch (...) {
            qCWarning(lcClash).noquote()
                << QStringLiteral("配置信息加载失败: ") + currentErrorText();
        }
        checkPort();
        std::optional<Json> cached;
        if (cache)
            cached = co_await cache->getCachedProxiesData();
        if (!self)
            co_return;
        if (cached && !cached->empty()) {
            // The core starts with each group's first member: the choices
            // made before the restart are made again.
            restoreSelections(selectionsOf(*cached));
            // Moves the document out of cached, so the selections have to be taken from it
            // beforehand. updateNowProxyName() works on the stored list and therefore comes after.
            setProxies(std::move(*cached));
            co_await updateNowProxyName();
            qCInfo(lcClash).noquote() << QStringLiteral("缓存代理信息加载成功，节点立即可用");
            qCInfo(lcClash).noquote() << QStringLiteral("使用缓存节点，后台更新中...");
            co_return;
        }
        qCWarning(lcClash).noquote() << QStringLiteral("没有缓存的代理信息，等待网络获取");
    } catch (...) {
        qCCritical(lcClash).noquote()
            << QStringLiteral("从缓存加载代理信息失败") << currentErrorText();
    }
}

void ClashService::_updateProxiesInBackground()
{
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    // The timer is a child of the service and the service is the connection's context, so
    // destroying the service within the 500 ms cancels the refresh.
    connect(timer, &QTimer::timeout, this, [this, timer] {
        timer->deleteLater();
        backgroundRefresh();
    });
    timer->start(500);
}

// getCurrentClashConfig() and checkPort() with the given log texts.
void ClashService::refreshSettings(const QString& done, const QString& failed)
{
    // A failure is only logged, so backgroundRefresh() still reaches its finished signal.
    try {
        getCurrentClashConfig();
        checkPort();
        qCInfo(lcClash).noquote() << done;
    } catch (...) {
        qCWarning(lcClash).noquote() << failed + currentErrorText();
    }
}

// Refreshes the subscription, then rereads the settings, the proxies and the current node. When
// reloadProxies() returns false, the list is left as it is and only the settings are looked at
// again. Each await may outlast the service, hence the repeated tests of self.
QCoro::Task<void> ClashService::backgroundRefresh()
{
    QPointer<ClashService> self(this);
    try {
        qCInfo(lcClash).noquote() << QStringLiteral("后台开始更新代理信息");
        QCoro::Task<bool> reloading = reloadProxies();
        const bool refreshed = co_await reloading;
        if (!self)
            co_return;
        qCDebug(lcClash).noquote()
            << QStringLiteral("后台代理更新结果: ") + QLatin1String(refreshed ? "true" : "false");
        if (refreshed) {
            QCoro::Task<void> rereading = reload();
            co_await rereading;
            if (!self)
                co_return;
            co_await updateNowProxyName();
            if (!self)
                co_return;
            refreshSettings(QStringLiteral("后台配置信息更新成功"),
                            QStringLiteral("后台配置信息更新失败: "));
            qCInfo(lcClash).noquote() << QStringLiteral("后台代理更新成功，节点信息已刷新");
        } else {
            qCWarning(lcClash).noquote() << QStringLiteral("后台代理更新失败，继续使用缓存");
            refreshSettings(QStringLiteral("离线模式配置检查完成"),
                            QStringLiteral("离线模式配置检查失败: "));
        }
        Q_EMIT backgroundRefreshFinished(refreshed);
        co_return;
    } catch (...) {
        qCCritical(lcClash).noquote() << QStringLiteral("后台代理更新异常: ") + currentErrorText();
    }
    // Reached only after an exception. A list that is already there is kept; only with none is
    // another fetch tried, out here because a handler cannot await.
    if (self && !self->hasProxies()) {
        co_await self->getProxiesWithCache();
        if (self)
            co_await self->updateNowProxyName();
    }
    if (self)
        Q_EMIT self->backgroundRefreshFinished(false);
}

// True means that there are proxies to use, not that the download worked: if adding the profile
// fails but the core or the cache still supplies a list, the result is true.
QCoro::Task<bool> ClashService::reloadProxies()
{
    QPointer<ClashService> self(this);
    const std::optional<QString> url = Constant::getSubUrl();
    if (!url || url->isEmpty()) {
        qCWarning(lcClash).noquote() << QStringLiteral("没有订阅链接");
        m_subscriptionRefresh->failed(); // the address may still come
        co_await getProxiesWithCache();
        co_return self && self->hasProxies();
    }
    const bool added = co_await addProfileWithCache(*url, cacheService());
    // addProfileWithCache() may have outlived the service; its result is still valid, but the
    // schedule and the proxy list are members and must not be touched.
    if (!self)
        co_return added;
    // A manual refresh counts too: the next automatic one is a period after it.
    if (added)
        m_subscriptionRefresh->succeeded();
    else
        m_subscriptionRefresh->failed();
    qCDebug(lcClash).noquote() << QStringLiteral("add profile rv: ") +
                                      QLatin1String(added ? "true" : "false");
    co_await getProxiesWithCache();
    co_return added || (self && self->hasProxies());
}

// Names the groups of type Selector that suit the current mode: in "global" mode the one called
// global in any letter case, otherwise all the others. With selectors GLOBAL and Proxy, "rule"
// gives Proxy and "global" gives GLOBAL. The order is the document's own, which
// updateNowProxyName() relies on when it takes the last.
QStringList ClashService::getSelectors() const
{
    // A named object, because maps is a reference and needs something that outlives it when the
    // document has no usable "proxies" member.
    const Json empty = Json::object();
    const Json& maps = m_proxies.contains("proxies") && m_proxies["proxies"].is_object()
                           ? m_proxies["proxies"]
                           : empty;
    qCDebug(lcClash).noquote() << QStringLiteral("maps: ") + jsonText(maps);
    QStringList selectors;
    for (const auto& [name, entry] : maps.items()) {
        if (memberText(entry, "type") == u"Selector")
            selectors << QString::fromStdString(name);
    }
    qCDebug(lcClash).noquote() << QStringLiteral("selectors: ") + selectors.join(u", ");
    // Before the settings are known the mode counts as "direct", which hides the global group.
    const QString mode =
        m_configEntity && m_configEntity->mode ? *m_configEntity->mode : QStringLiteral("direct");
    const bool global = mode == u"global";
    QStringList offered;
    for (const QString& name : selectors) {
        const bool isGlobalGroup =
            memberText(maps[name.toStdString()], "name").toLower() == u"global";
        if (isGlobalGroup == global)
            offered << name;
    }
    return offered;
}

// With requireText an empty cached name is ignored; without it, the empty name is shown as well.
// No cache or no entry leaves the current name alone.
void ClashService::useCachedProxyName(SubscriptionCacheService* cache, bool requireText)
{
    const std::optional<QString> cached = cache ? cache->getCachedCurrentProxy() : std::nullopt;
    if (!cached || (requireText && cached->isEmpty()))
        return;
    setNowProxyName(*cached);
    qCInfo(lcClash).noquote() << QStringLiteral("使用缓存的当前代理: ") + *cached;
}

// The current node is the "now" member of the last group from getSelectors(), so it depends on
// both the proxy list and the mode. With groups Proxy and Video offered and Video's "now" being
// "Node 2", the name becomes "Node 2".
QCoro::Task<void> ClashService::updateNowProxyName()
{
    SubscriptionCacheService* cache = cacheService();
    try {
        if (m_proxies.empty()) {
            useCachedProxyName(cache, true);
            co_return;
        }
        const QStringList selectors = getSelectors();
        // Without a suitable group the last known name stays.
        if (selectors.isEmpty())
            co_return;
        // The name came from getSelectors(), so both keys exist; on a non-const document
        // operator[] would otherwise insert the missing ones.
        const QString now = memberText(m_proxies["proxies"][selectors.last().toStdString()], "now");
        setNowProxyName(now);
        if (cache)
            co_await cache->cacheCurrentProxy(now);
        qCDebug(lcClash).noquote() << QStringLiteral("当前代理已更新并缓存: ") + now;
        co_return;
    } catch (...) {
        qCCritical(lcClash).noquote()
            << QStringLiteral("更新当前代理名称失败") << currentErrorText();
    }
    // The cache can fail too, so this last attempt has its own handler.
    try {
        useCachedProxyName(cache, false);
    } catch (...) {
        qCCritical(lcClash).noquote()
            << QStringLiteral("从缓存获取当前代理也失败") << currentErrorText();
    }
}

// Refuses without asking the core while the settings or the proxy list are missing. The core
// reports success as 0. Neither this method nor reload() calls setNowProxyName(); that is done
// through updateNowProxyName().
bool ClashService::changeProxy(const QString& group, const QString& node)
{
    if (!m_configEntity) {
        qCCritical(lcClash).noquote() << "changeProxy failed: configEntity is null";
        return false;
    }
    if (m_proxies.empty()) {
        qCCritical(lcClash).noquote() << "changeProxy failed: proxies is empty";
        return false;
    }
    try {
        qCInfo(lcClash).noquote() << QStringLiteral("尝试切换代理: ") + group +
                                         QStringLiteral(" -> ") + node;
        const long result = clashFFI()->change_proxy(group, node);
        qCDebug(lcClash).noquote() << QStringLiteral("change proxy ret: %1, selector name: %2, "
                                                     "proxyName: %3")
                                          .arg(result)
                                          .arg(group, node);
        if (result == 0) {
            // The cache write is not awaited, since this method returns a plain bool to its
            // caller.
            if (SubscriptionCacheService* cache = cacheService())
                cache->cacheCurrentProxy(node);
            qCInfo(lcClash).noquote() << QStringLiteral("代理切换成功: ") + node;
            // Fetches the groups again, so that their "now" members show the new choice.
            startReload();
            return true;
        }
        qCCritical(lcClash).noquote()
            << QStringLiteral("代理切换失败: %1 -> %2, ret=%3").arg(group, node).arg(result);
    } catch (...) {
        qCCritical(lcClash).noquote() << "changeProxy exception: " + currentErrorText();
    }
    return false;
}

// Deleted on the next turn of the loop: the wait below resumes inside the
// timer's own signal, so neither object may be destroyed right there.
struct DeleteLater
{
    void operator()(QObject* object) const { object->deleteLater(); }
};

// The core answers on a port of its own; the answer or the deadline,
// whichever comes first, ends the wait (the answer by firing the deadline
// timer at once). Later answers find the port closed.
QCoro::Task<int> ClashService::delay(QString node)
{
    const std::unique_ptr<ReceivePort, DeleteLater> port(new ReceivePort);
    const std::unique_ptr<QTimer, DeleteLater> deadline(new QTimer);
    deadline->setSingleShot(true);
    deadline->setTimerType(Qt::PreciseTimer);
    // Shared between the coroutine and the handler: the port is deleted later than the coroutine's
    // frame, so the handler must not refer to a local of that frame.
    auto result = std::make_shared<std::optional<int>>();
    ReceivePort* receiver = port.get();
    QTimer* timer = deadline.get();
    QObject::connect(receiver, &ReceivePort::message, receiver,
                     [receiver, timer, result](const QString& text) {
                         // The single-shot timer is inactive once it has fired, which marks an
                         // answer as too late.
                         if (!timer->isActive())
                             return; // past the deadline
                         receiver->close();
                         const auto json = Json::parse(text.toStdString(), nullptr, false);
                         // An answer of {"delay":120} gives 120; broken JSON, a missing "delay" or
                         // one that is not an integer gives -1.
                         const bool valid = json.is_object() && json.contains("delay") &&
                                            json["delay"].is_number_integer();
                         *result = valid ? json["delay"].get<int>() : -1;
                         timer->start(0);
                     });
    try {
        const QString probe = Constant::settings().latencyProbeUrl();
        // Must run before the test is sent, because the handler ignores answers while the timer is
        // not active.
        deadline->start(kDelayDeadlineMs);
        clashFFI()->async_test_delay(node, probe, kDelayTimeoutMs, long(port->sendPort()));
        co_await qCoro(timer, &QTimer::timeout);
    } catch (...) {
        qCWarning(lcClash).noquote() << "delay test failed:" << currentErrorText();
    }
    // Also reached after an exception, when the port may still be open and the timer running.
    port->close();
    deadline->stop();
    // A deadline that passes without an answer leaves the result unset, so -1 stands for a
    // timeout, a failed call and an unusable answer alike.
    co_return result->value_or(-1);
}

// Every test starts at once; awaiting them one after the other completes
// when the last has finished, while each result is stored as it arrives.
QCoro::Task<void> ClashService::testAllProxies(QStringList names)
{
    std::vector<QCoro::Task<void>> tests;
    tests.reserve(names.size());
    for (const QString& name : names) {
        // The service pointer and the name are parameters, so each coroutine frame owns its
        // copies; captures would be gone with the temporary lambda when the test resumes.
        tests.push_back([](QPointer<ClashService> service, QString node) -> QCoro::Task<void> {
            if (!service)
                co_return;
            QCoro::Task<int> test = service->delay(node);
            const int ms = co_await test;
            // The service may have been destroyed during the test, and then the result is
            // discarded.
            if (service)
                service->setProxyDelay(node, ms);
        }(QPointer<ClashService>(this), name));
    }
    for (QCoro::Task<void>& test : tests)
        co_await test;
}
