#include "service/panel/user_service.h"

#include "base/service_registry.h"
#include "constant/constant.h"
#include "log/redact.h"
#include "service/clash_service.h"
#include "service/subscription_cache_service.h"
#include "translation/clash_translation.h"
#include "ui/toast_service.h"

#include <QCoro/QCoroTimer>
#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>
#include <exception>
#include <memory>
#include <stdexcept>

Q_LOGGING_CATEGORY(lcUser, "corvel.user_service")

namespace {

constexpr int kUserInfoLimitMs = 5000;
constexpr int kAdditionalInfoDelayMs = 2000;
constexpr int kUrlsDelayMs = 3000;

QString errorText(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

// The user-info request racing its time limit. The request keeps running
// after the limit; this state outlives the waiter so the late answer has
// somewhere to land, and is then dropped.
struct TimedFetch
{
    QTimer wake;
    bool finished = false;
    std::optional<UserInfo> info;
    std::exception_ptr error;
};

QCoro::Task<void> runFetch(PanelProxy proxy, QString token, std::shared_ptr<TimedFetch> state)
{
    try {
        auto fetch = proxy.getUserInfo(token);
        state->info = co_await fetch;
    } catch (...) {
        state->error = std::current_exception();
    }
    state->finished = true;
    state->wake.start(0);
}

SubscriptionCacheService* findCache()
{
    auto* cache = ServiceRegistry::instance().find<SubscriptionCacheService>();
    if (!cache)
        throw std::runtime_error("SubscriptionCacheService is not registered");
    return cache;
}

// The record as a log line, without the account's "uuid".
QString printable(const std::optional<UserInfo>& info)
{
    if (!info)
        return QStringLiteral("null");
    return redactJsonMembers(info->toJson().dump());
}

} // namespace

UserService::UserService(PreferenceStore& preferences, QString keychainService, QObject* parent)
    : QObject(parent), m_tokenStore(preferences, std::move(keychainService))
{}

UserService::~UserService() = default;

// --- token -------------------------------------------------------------------

std::optional<QString> UserService::getToken() const
{
    if (m_token && !m_token->isEmpty())
        return m_token;
    return std::nullopt;
}

void UserService::setToken(QString token)
{
    setTokenValue(token);
    storeToken(std::move(token)); // not awaited; jobs keep their order
}

QCoro::Task<void> UserService::storeToken(QString token)
{
    QPointer<UserService> self(this);
    const TokenStore store = m_tokenStore;
    auto save = store.save(std::move(token));
    const KeyringWrite written = co_await save;
    if (!written && self)
        self->keyringUnavailable(written.error);
}

QString UserService::noKeyringText()
{
    return QStringLiteral("No keyring is available: you will need to sign in again next time");
}

void UserService::keyringUnavailable(const QString& reason)
{
    m_sessionEndsWithRun = true;
    qCWarning(lcUser).noquote() << QStringLiteral("密钥环不可用，登录只保留到本次退出: ") + reason;
    if (m_toldNoKeyring)
        return;
    // Long enough to read; a toast refused for want of a screen is tried
    // again at the next failed save.
    constexpr int kNoticeMs = 6000;
    auto* toasts = ServiceRegistry::instance().find<ToastService>();
    if (toasts && toasts->show(ClashTranslations::instance().translate(noKeyringText()), kNoticeMs))
        m_toldNoKeyring = true;
}

void UserService::clearToken()
{
    setTokenValue(std::nullopt);
    m_tokenStore.remove(); // not awaited; jobs keep their order
}

void UserService::setTokenValue(std::optional<QString> token)
{
    m_token = std::move(token);
    Q_EMIT tokenChanged();
}

void UserService::setUserInfo(std::optional<UserInfo> info)
{
    m_userInfo = std::move(info);
    Q_EMIT userInfoChanged();
}

void UserService::setSubscribe(std::optional<Subscribe> subscribe)
{
    m_subscribe = std::move(subscribe);
    Q_EMIT subscribeChanged();
}

// --- start ---------------------------------------------------------------------

QCoro::Task<UserService*> UserService::init()
{
    QPointer<UserService> self(this);
    QPointer<SubscriptionCacheService> cache(findCache());
    if (!getToken()) {
        // The credential store answers asynchronously; load it once here so
        // getToken() can answer at once afterwards.
        const TokenStore store = m_tokenStore;
        const std::optional<QString> stored = co_await store.load();
        if (!self)
            co_return nullptr;
        if (stored && !self->getToken())
            self->setTokenValue(stored);
    }
    const std::optional<QString> token = self->getToken();
    if (token && cache) {
        auto subscription = self->fetchSubscription(cache, *token);
        co_await subscription;
    }
    if (!self)
        co_return nullptr;
    self->_loadAdditionalInfoAsync();
    co_return self;
}

QCoro::Task<void> UserService::fetchSubscription(SubscriptionCacheService* cachePtr, QString token)
{
    QPointer<UserService> self(this);
    QPointer<SubscriptionCacheService> cache(cachePtr);
    const PanelProxy proxy = m_panelProxy;
    std::optional<Subscribe> subscribe;
    std::optional<QString> failure;
    try {
        auto fetch = proxy.getSubscribe(token);
        subscribe = co_await fetch;
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    if (!self || !cache)
        co_return;
    if (subscribe) {
        self->setSubscribe(subscribe);
        auto cacheRecord = cache->cacheSubscribeInfo(*subscribe);
        co_await cacheRecord;
        qCInfo(lcUser).noquote() << QStringLiteral("网络获取订阅信息成功");
        co_return;
    }
    if (failure)
        qCWarning(lcUser).noquote()
            << QStringLiteral("网络获取订阅失败: ") + *failure + QStringLiteral("，尝试使用缓存");
    auto fromCache = self->_loadSubscribeFromCache(cache);
    co_await fromCache;
}

QCoro::Task<void> UserService::_loadSubscribeFromCache(SubscriptionCacheService* cachePtr)
{
    QPointer<UserService> self(this);
    QPointer<SubscriptionCacheService> cache(cachePtr);
    try {
        if (!cache)
            throw std::runtime_error("SubscriptionCacheService is gone");
        const std::optional<Subscribe> cached = co_await cache->getCachedSubscribeInfo();
        if (!self)
            co_return;
        if (cached) {
            self->setSubscribe(cached);
            qCInfo(lcUser).noquote() << QStringLiteral("使用缓存的订阅信息");
        } else {
            qCWarning(lcUser).noquote() << QStringLiteral("缓存中没有订阅信息");
        }
    } catch (const std::exception& e) {
        qCCritical(lcUser).noquote() << QStringLiteral("读取缓存订阅信息失败") << e.what();
    }
}

// --- signed-in decision ------------------------------------------------------------

QCoro::Task<bool> UserService::isLogin()
{
    if (m_loginState)
        co_return *m_loginState;
    if (!getToken()) {
        m_loginState = false;
        co_return false;
    }
    QPointer<UserService> self(this);
    QPointer<SubscriptionCacheService> cache(findCache());
    if (cache->isUserInfoCacheValid()) {
        qCInfo(lcUser).noquote() << QStringLiteral("使用缓存判断登录状态：已登录");
        m_loginState = true;
        co_return true;
    }
    std::optional<UserInfo> info;
    try {
        info = co_await _fetchUserInfoWithTimeout();
    } catch (...) {
        qCWarning(lcUser).noquote()
            << QStringLiteral("网络验证失败，但保持登录状态用于离线使用: ") +
                   errorText(std::current_exception());
    }
    if (!self || !cache)
        co_return false;
    if (info) {
        auto cacheRecord = cache->cacheUserInfo(*info);
        co_await cacheRecord;
        if (self)
            self->m_loginState = true;
        co_return true;
    }
    const std::optional<Subscribe> cached = co_await cache->getCachedSubscribeInfo();
    const bool answer = cached.has_value();
    if (answer)
        qCInfo(lcUser).noquote() << QStringLiteral("基于缓存订阅信息判断为已登录（离线模式）");
    if (self)
        self->m_loginState = answer;
    co_return answer;
}

QCoro::Task<std::optional<UserInfo>> UserService::_fetchUserInfoWithTimeout()
{
    const std::optional<QString> token = getToken();
    if (!token)
        throw std::runtime_error("no sign-in token");
    auto state = std::make_shared<TimedFetch>();
    state->wake.setSingleShot(true);
    state->wake.start(kUserInfoLimitMs);
    runFetch(m_panelProxy, *token, state); // starts at once; may finish here
    if (!state->finished)
        co_await state->wake;
    if (!state->finished) {
        qCWarning(lcUser).noquote() << QStringLiteral("获取用户信息超时");
        co_return std::nullopt;
    }
    state->wake.stop();
    if (state->error)
        std::rethrow_exception(state->error);
    co_return state->info;
}

// --- user info -------------------------------------------------------------------

QCoro::Task<std::optional<UserInfo>> UserService::getUserInfo()
{
    if (m_userInfo)
        co_return std::optional<UserInfo>(m_userInfo); // a copy: co_return moves from lvalues
    if (!getToken())
        co_return std::nullopt;
    QPointer<UserService> self(this);
    QPointer<SubscriptionCacheService> cache(findCache());
    if (cache->isUserInfoCacheValid()) {
        const std::optional<UserInfo> cached = co_await cache->getCachedUserInfo();
        if (!self)
            co_return cached;
        self->setUserInfo(cached);
        if (cached) {
            qCInfo(lcUser).noquote() << QStringLiteral("使用缓存的用户信息");
            self->_updateUserInfoAsync();
            co_return cached;
        }
    }
    std::optional<UserInfo> fetched;
    try {
        fetched = co_await self->_fetchUserInfoWithTimeout();
    } catch (...) {
        qCWarning(lcUser).noquote()
            << QStringLiteral("网络获取用户信息失败: ") + errorText(std::current_exception());
    }
    if (!self || !cache)
        co_return fetched;
    if (fetched) {
        self->setUserInfo(fetched);
        auto cacheRecord = cache->cacheUserInfo(*fetched);
        co_await cacheRecord;
        qCInfo(lcUser).noquote() << QStringLiteral("网络获取用户信息成功");
        co_return fetched;
    }
    const std::optional<UserInfo> stale = co_await cache->getCachedUserInfo();
    if (!self)
        co_return stale;
    self->setUserInfo(stale);
    if (stale)
        qCInfo(lcUser).noquote() << QStringLiteral("使用过期缓存的用户信息（离线模式）");
    co_return stale;
}

void UserService::_updateUserInfoAsync()
{
    QTimer::singleShot(0, this, [this] { updateUserInfo(); });
}

QCoro::Task<void> UserService::updateUserInfo()
{
    QPointer<UserService> self(this);
    try {
        const std::optional<UserInfo> info = co_await _fetchUserInfoWithTimeout();
        if (info && self) {
            self->setUserInfo(info);
            QPointer<SubscriptionCacheService> cache(findCache());
            auto cacheRecord = cache->cacheUserInfo(*info);
            co_await cacheRecord;
            qCInfo(lcUser).noquote() << QStringLiteral("后台更新用户信息成功");
        }
    } catch (const std::exception& e) {
        qCWarning(lcUser).noquote()
            << QStringLiteral("后台更新用户信息失败: ") + QString::fromUtf8(e.what());
    }
}

// --- background loading ------------------------------------------------------------

// Precise timers: a coarse one may fire up to 5 % early, and these delays
// are promised as "at least".
void UserService::_loadAdditionalInfoAsync()
{
    QTimer::singleShot(kAdditionalInfoDelayMs, Qt::PreciseTimer, this,
                       [this] { loadAdditionalInfo(); });
}

QCoro::Task<void> UserService::loadAdditionalInfo()
{
    QPointer<UserService> self(this);
    try {
        const std::optional<UserInfo> info = co_await getUserInfo();
        if (!self)
            co_return;
        qCInfo(lcUser).noquote() << QStringLiteral("userInfo: ") + printable(info);
        self->setUserInfo(info);
        self->_loadUrlsAsync();
    } catch (const std::exception& e) {
        qCCritical(lcUser).noquote() << QStringLiteral("加载附加信息失败") << e.what();
    }
}

void UserService::_loadUrlsAsync()
{
    QTimer::singleShot(kUrlsDelayMs, Qt::PreciseTimer, this, [this] { loadUrlsGuarded(); });
}

QCoro::Task<void> UserService::loadUrlsGuarded()
{
    try {
        co_await _loadUrls();
    } catch (const std::exception& e) {
        qCCritical(lcUser).noquote() << QStringLiteral("加载URL失败，但不影响核心功能") << e.what();
    }
}

QCoro::Task<void> UserService::_loadUrls()
{
    QPointer<UserService> self(this);
    try {
        // All five start before the first is awaited, so they run together.
        auto order = Constant::getOrderUrl();
        auto ticket = Constant::getTicketUrl();
        auto wallet = Constant::getWalletUrl();
        auto invite = Constant::getInviteUrl();
        auto traffic = Constant::getTrafficUrl();
        const std::optional<QString> orderUrl = co_await order;
        const std::optional<QString> ticketUrl = co_await ticket;
        const std::optional<QString> walletUrl = co_await wallet;
        const std::optional<QString> inviteUrl = co_await invite;
        const std::optional<QString> trafficUrl = co_await traffic;
        if (!self)
            co_return;
        self->m_orderUrl = orderUrl;
        Q_EMIT self->orderUrlChanged();
        self->m_ticketUrl = ticketUrl;
        Q_EMIT self->ticketUrlChanged();
        self->m_walletUrl = walletUrl;
        Q_EMIT self->walletUrlChanged();
        self->m_inviteUrl = inviteUrl;
        Q_EMIT self->inviteUrlChanged();
        self->m_trafficUrl = trafficUrl;
        Q_EMIT self->trafficUrlChanged();
        qCInfo(lcUser).noquote() << QStringLiteral("URL加载完成");
    } catch (const std::exception& e) {
        qCCritical(lcUser).noquote() << QStringLiteral("加载URL失败") << e.what();
    }
}

// --- sign-in, registration, sign-out -------------------------------------------------

QCoro::Task<LoginResult> UserService::login(QString email, QString password)
{
    QPointer<UserService> self(this);
    const PanelProxy proxy = m_panelProxy;
    auto signIn = proxy.login(std::move(email), std::move(password));
    LoginResult result = co_await signIn;
    if (self && result.isSuccess && result.authData)
        self->setToken(*result.authData);
    co_return result;
}

QCoro::Task<std::optional<QString>> UserService::register_(QString email, QString password,
                                                           QString inviteCode)
{
    const PanelProxy proxy = m_panelProxy;
    auto registration =
        proxy.register_(std::move(email), std::move(password), std::move(inviteCode));
    co_return co_await registration;
}

QCoro::Task<bool> UserService::logout()
{
    try {
        clearToken();
        Constant::clearSubUrl();
        QPointer<UserService> self(this);
        ServiceRegistry& registry = ServiceRegistry::instance();
        // Without a core service (it failed to start) there is nothing of it
        // to reset, and the account data must still go.
        if (QPointer<ClashService> clash = registry.find<ClashService>()) {
            QCoro::Task<bool> defaultProfile = clash->changeYamlByName(QStringLiteral("config"));
            co_await defaultProfile;
            if (clash) {
                clash->setNowProxyName(QString());
                clash->closeClashDaemon();
            }
            const bool removed = registry.remove<ClashService>();
            qCInfo(lcUser).noquote()
                << QStringLiteral("delete cs rv: ") + QLatin1String(removed ? "true" : "false");
        }
        if (self)
            self->setUserInfo(std::nullopt);
    } catch (const std::exception& e) {
        qCCritical(lcUser).noquote() << QStringLiteral("logout error") << e.what();
    }
    co_return true;
}
