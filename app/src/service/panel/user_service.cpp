#include "service/panel/user_service.h"

#include "base/service_registry.h"
#include "constant/constant.h"
#include "log/redact.h"
#include "service/clash_service.h"
#include "service/refresh_schedule.h"
#include "service/subscription_cache_service.h"
#include "service/subscription_result.h"
#include "translation/clash_translation.h"
#include "ui/toast_service.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>
#include <exception>
#include <memory>
#include <stdexcept>

Q_LOGGING_CATEGORY(lcUser, "corvel.user_service")

namespace {

// The limit for one user-info request. The two delays below follow one another: the links are
// asked for at the earliest 2000 + 3000 = 5000 ms after init() ends, and the wait for user info
// between them comes on top.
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
    // One timer serves both purposes: it runs with the time limit, and runFetch() restarts it with
    // 0 when the request ends. `finished` tells the waiter which of the two woke it.
    QTimer wake;
    bool finished = false;
    std::optional<UserInfo> info;
    std::exception_ptr error;
};

// The proxy, token and state are taken by value and live in this coroutine's frame, so the request
// can finish after the service is gone.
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

// Raises when the service is missing. login(), logout() and useServerUsage() look the cache up
// themselves because they can go on without it.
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

// The record's answer to a start-up that stopped waiting for it.
struct UserService::SubscriptionFetch
{
    QTimer wake;
    bool finished = false;
    // Set by the waiter when it gives up. From then on runSubscriptionFetch() applies the record
    // itself; otherwise the waiter does, so one answer is not applied twice.
    bool abandoned = false;
    std::optional<Subscribe> record;
    std::optional<QString> failure;
};

UserService::UserService(PreferenceStore& preferences, QString keychainService, QObject* parent)
    : QObject(parent), m_tokenStore(preferences, std::move(keychainService)),
      m_accountRefresh(new RefreshSchedule(kAccountRefreshMs, this))
{
    // A refresh reports back to the schedule with succeeded() or failed(). It makes no report when
    // there is no token, no screen or the session has changed.
    connect(m_accountRefresh, &RefreshSchedule::due, this, [this] { refreshAccount(); });
}

UserService::~UserService() = default;

// --- token -------------------------------------------------------------------

std::optional<QString> UserService::getToken() const
{
    if (m_token && !m_token->isEmpty())
        return m_token;
    return std::nullopt;
}

// The token counts from this call on: getToken() answers with it and tokenChanged is sent before
// the credential store has replied.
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
        // A sign-in during the wait may have set a newer token, which must not be overwritten by
        // the stored one.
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
    // Runs without a token too: no request for user info is then made, and the links are still
    // loaded.
    self->_loadAdditionalInfoAsync();
    co_return self;
}

// Waits for the panel's record; with a cached record to stand in, at most
// kSubscriptionWaitMs, after which the cached one is used and the panel's
// answer replaces it when it comes.
QCoro::Task<void> UserService::fetchSubscription(SubscriptionCacheService* cachePtr, QString token)
{
    QPointer<UserService> self(this);
    QPointer<SubscriptionCacheService> cache(cachePtr);
    auto fetch = std::make_shared<SubscriptionFetch>();
    fetch->wake.setSingleShot(true);
    runSubscriptionFetch(token, fetch); // starts at once; may finish here
    std::optional<Subscribe> cached;
    if (!fetch->finished && cache)
        cached = co_await cache->getCachedSubscribeInfo();
    // Asked again, because the request may have ended during the cache read.
    if (!fetch->finished) {
        // With nothing cached no limit is set: the timer then stays still until
        // runSubscriptionFetch() starts it, and start-up waits as long as the request takes.
        if (cached)
            fetch->wake.start(kSubscriptionWaitMs);
        co_await qCoro(&fetch->wake, &QTimer::timeout);
    }
    if (!self || !cache)
        co_return;
    // Woken by the limit. There is no wait between this test and setting `abandoned`, so the
    // request cannot end unnoticed in between.
    if (!fetch->finished) {
        fetch->abandoned = true;
        qCWarning(lcUser).noquote() << QStringLiteral("订阅信息获取较慢，先使用缓存，稍后后台更新");
        self->setSubscribe(cached);
        qCInfo(lcUser).noquote() << QStringLiteral("使用缓存的订阅信息");
        co_return;
    }
    if (fetch->record) {
        QCoro::Task<void> taking = self->takeSubscription(*fetch->record);
        co_await taking;
        co_return;
    }
    // A request can end with neither record nor failure, when the proxy itself gave up with an
    // empty answer; both cases continue with the cache.
    if (fetch->failure)
        qCWarning(lcUser).noquote().nospace()
            << QStringLiteral("网络获取订阅失败: ") << *fetch->failure
            << QStringLiteral("，尝试使用缓存");
    auto fromCache = self->_loadSubscribeFromCache(cache);
    co_await fromCache;
}

QCoro::Task<void> UserService::runSubscriptionFetch(QString token,
                                                    std::shared_ptr<SubscriptionFetch> fetch)
{
    QPointer<UserService> self(this);
    const PanelProxy proxy = m_panelProxy;
    const quint64 session = m_session;
    try {
        auto request = proxy.getSubscribe(token);
        fetch->record = co_await request;
    } catch (...) {
        // Caught whatever it is, so that the lines below run and the waiter is woken.
        fetch->failure = errorText(std::current_exception());
    }
    fetch->finished = true;
    // Restarting with 0 replaces a running limit and wakes the waiter from the event loop, after
    // this coroutine has moved on.
    fetch->wake.start(0);
    // A start-up that stopped waiting left the answer to this task.
    if (fetch->abandoned && fetch->record && self && self->m_session == session) {
        QCoro::Task<void> taking = self->takeSubscription(*fetch->record);
        co_await taking;
    }
}

QCoro::Task<void> UserService::takeSubscription(Subscribe subscribe)
{
    QPointer<UserService> self(this);
    QPointer<SubscriptionCacheService> cache(findCache());
    // From here on useServerUsage() ignores the subscription server's figures, as the panel's own
    // are in force.
    m_panelAnswered = true;
    setSubscribe(subscribe);
    if (cache) {
        QCoro::Task<void> caching = cache->cacheSubscribeInfo(subscribe);
        co_await caching;
    }
    qCInfo(lcUser).noquote() << QStringLiteral("网络获取订阅信息成功");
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
        // Logged and not passed on, so that a failing cache read does not stop init().
        qCCritical(lcUser).noquote() << QStringLiteral("读取缓存订阅信息失败") << e.what();
    }
}

// --- signed-in decision ------------------------------------------------------------

QCoro::Task<bool> UserService::isLogin()
{
    if (m_loginState)
        co_return *m_loginState;
    // The evidence is asked for from cheap to costly: the token, a valid user-info cache, the
    // panel, and last a cached subscription.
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
    // With the panel unreachable, a token and a cached subscription together mean signed in.
    // Without the cached record the answer is false, though the token is not cleared.
    const std::optional<Subscribe> cached = co_await cache->getCachedSubscribeInfo();
    const bool answer = cached.has_value();
    if (answer)
        qCInfo(lcUser).noquote() << QStringLiteral("基于缓存订阅信息判断为已登录（离线模式）");
    if (self)
        self->m_loginState = answer;
    co_return answer;
}

// Completes with the user info, with an empty value when the panel gave none or the limit passed,
// or by raising the request's error. An answer after 1200 ms restarts the timer with 0 and is
// returned; one after 7000 ms finds that the waiter left at 5000 ms and is dropped with the state.
QCoro::Task<std::optional<UserInfo>> UserService::_fetchUserInfoWithTimeout()
{
    const std::optional<QString> token = getToken();
    if (!token)
        throw std::runtime_error("no sign-in token");
    auto state = std::make_shared<TimedFetch>();
    state->wake.setSingleShot(true);
    // Started before the request, so that a request ending at once replaces the limit with 0 and
    // not the other way round.
    state->wake.start(kUserInfoLimitMs);
    runFetch(m_panelProxy, *token, state); // starts at once; may finish here
    if (!state->finished)
        co_await state->wake;
    // From here on only `state` is used, which keeps this valid when the service was destroyed
    // during the wait.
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
    const quint64 session = m_session;
    // After each wait: nothing is written for a session that has ended.
    const auto current = [&self, session] { return self && self->m_session == session; };
    // A valid cached record is returned at once and renewed in the background; if the read yields
    // nothing after all, the request below follows.
    if (cache->isUserInfoCacheValid()) {
        const std::optional<UserInfo> cached = co_await cache->getCachedUserInfo();
        // The session ended during the read: the caller still gets its record, but the service's
        // state is left alone.
        if (!current())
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
    if (!current() || !cache)
        co_return std::nullopt;
    if (fetched) {
        self->setUserInfo(fetched);
        auto cacheRecord = cache->cacheUserInfo(*fetched);
        co_await cacheRecord;
        qCInfo(lcUser).noquote() << QStringLiteral("网络获取用户信息成功");
        co_return fetched;
    }
    // Read without asking whether the cache is still valid: after a failed request an expired
    // record is better than none.
    const std::optional<UserInfo> stale = co_await cache->getCachedUserInfo();
    if (!current())
        co_return std::nullopt;
    self->setUserInfo(stale);
    if (stale)
        qCInfo(lcUser).noquote() << QStringLiteral("使用过期缓存的用户信息（离线模式）");
    co_return stale;
}

void UserService::_updateUserInfoAsync()
{
    // Put off to the next turn of the event loop, so getUserInfo() hands out the cached record
    // first; with `this` as context the call is dropped if the service is destroyed.
    QTimer::singleShot(0, this, [this] { updateUserInfo(); });
}

QCoro::Task<void> UserService::updateUserInfo()
{
    QPointer<UserService> self(this);
    const quint64 session = m_session;
    try {
        const std::optional<UserInfo> info = co_await _fetchUserInfoWithTimeout();
        // An empty answer changes nothing, so the cached record stays on show.
        if (info && self && self->m_session == session) {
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
    const quint64 session = m_session;
    try {
        // getUserInfo() deals with request failures itself; what it raises, such as a missing
        // cache service, ends the chain here and the links are not loaded.
        const std::optional<UserInfo> info = co_await getUserInfo();
        if (!self || self->m_session != session)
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
    const quint64 session = m_session;
    try {
        // All five start before the first is awaited, so they run together.
        auto order = Constant::getOrderUrl();
        auto ticket = Constant::getTicketUrl();
        auto wallet = Constant::getWalletUrl();
        auto invite = Constant::getInviteUrl();
        auto traffic = Constant::getTrafficUrl();
        // The five are published together: one that raises leaves the earlier links as they were.
        const std::optional<QString> orderUrl = co_await order;
        const std::optional<QString> ticketUrl = co_await ticket;
        const std::optional<QString> walletUrl = co_await wallet;
        const std::optional<QString> inviteUrl = co_await invite;
        const std::optional<QString> trafficUrl = co_await traffic;
        if (!self || self->m_session != session)
            co_return;
        // The positions must match the indexes in setUrls().
        self->setUrls({orderUrl, ticketUrl, walletUrl, inviteUrl, trafficUrl});
        qCInfo(lcUser).noquote() << QStringLiteral("URL加载完成");
    } catch (const std::exception& e) {
        qCCritical(lcUser).noquote() << QStringLiteral("加载URL失败") << e.what();
    }
}

// An empty array clears the five links. Each signal goes out right after its own assignment, so a
// slot for orderUrlChanged still sees the old values of the other four.
void UserService::setUrls(const std::array<std::optional<QString>, 5>& urls)
{
    m_orderUrl = urls[0];
    Q_EMIT orderUrlChanged();
    m_ticketUrl = urls[1];
    Q_EMIT ticketUrlChanged();
    m_walletUrl = urls[2];
    Q_EMIT walletUrlChanged();
    m_inviteUrl = urls[3];
    Q_EMIT inviteUrlChanged();
    m_trafficUrl = urls[4];
    Q_EMIT trafficUrlChanged();
}

// --- sign-in, registration, sign-out -------------------------------------------------

QCoro::Task<LoginResult> UserService::login(QString email, QString password)
{
    QPointer<UserService> self(this);
    QPointer<SubscriptionCacheService> cache(
        ServiceRegistry::instance().find<SubscriptionCacheService>());
    const PanelProxy proxy = m_panelProxy;
    // The e-mail is copied because bindAccount() needs it after the request; the password is
    // handed over.
    auto signIn = proxy.login(email, std::move(password));
    LoginResult result = co_await signIn;
    if (!self || !result.isSuccess || !result.authData)
        co_return result;
    // A new session: what another account left in the cache goes first.
    ++self->m_session;
    // Until the panel sends this account's record, useServerUsage() may fill in the figures.
    self->m_panelAnswered = false;
    self->setToken(*result.authData);
    if (cache) {
        QCoro::Task<void> binding = cache->bindAccount(email);
        co_await binding;
    }
    co_return result;
}

QCoro::Task<std::optional<QString>> UserService::register_(QString email, QString password,
                                                           QString inviteCode)
{
    // Registering starts no session: no token is stored and m_session stays as it is.
    const PanelProxy proxy = m_panelProxy;
    auto registration =
        proxy.register_(std::move(email), std::move(password), std::move(inviteCode));
    co_return co_await registration;
}

QCoro::Task<bool> UserService::logout()
{
    QPointer<UserService> self(this);
    try {
        // Raised before the first wait. A background request that noted session 3 finds 4 when it
        // ends and drops its answer instead of bringing back the old account's data.
        ++m_session;
        m_panelAnswered = false;
        m_accountRefresh->stop();
        clearToken();
        Constant::clearSubUrl();
        ServiceRegistry& registry = ServiceRegistry::instance();
        QPointer<SubscriptionCacheService> cache(registry.find<SubscriptionCacheService>());
        // Without a core service (it failed to start) there is nothing of it
        // to reset, and the account data must still go.
        if (QPointer<ClashService> clash = registry.find<ClashService>()) {
            // The reset is awaited before the daemon is closed and the service leaves the
            // registry; the pointer is tested again since the service may go during the reset.
            QCoro::Task<void> reset = clash->resetForSignOut();
            co_await reset;
            if (clash)
                clash->closeClashDaemon();
            const bool removed = registry.remove<ClashService>();
            qCInfo(lcUser).noquote()
                << QStringLiteral("delete cs rv: ") + QLatin1String(removed ? "true" : "false");
        }
        if (self) {
            self->setUserInfo(std::nullopt);
            self->setSubscribe(std::nullopt);
            self->setUrls({});
        }
        // Does not depend on `self`: the cached account data is cleared even if this service was
        // destroyed during the reset.
        if (cache) {
            QCoro::Task<void> clearing = cache->clearAccountData();
            co_await clearing;
        }
    } catch (const std::exception& e) {
        qCCritical(lcUser).noquote() << QStringLiteral("logout error") << e.what();
    }
    co_return true;
}

// --- automatic refresh -----------------------------------------------------------------

void UserService::keepAccountFresh(QObject* screen)
{
    // When screen B takes over from screen A, A's later destruction must not stop the schedule
    // that now runs for B.
    if (m_refreshHolder)
        disconnect(m_refreshHolder, nullptr, this, nullptr);
    m_refreshHolder = screen;
    connect(screen, &QObject::destroyed, this, [this] { m_accountRefresh->stop(); });
    m_accountRefresh->succeeded(); // the first refresh one period from now
}

QCoro::Task<void> UserService::refreshAccount()
{
    QPointer<UserService> self(this);
    const std::optional<QString> token = getToken();
    if (!token || !m_refreshHolder)
        co_return;
    const quint64 session = m_session;
    const PanelProxy proxy = m_panelProxy;
    std::optional<UserInfo> info;
    std::optional<Subscribe> subscribe;
    // The two requests run one after the other in separate try blocks, so a failure of the first
    // does not prevent the second.
    try {
        info = co_await _fetchUserInfoWithTimeout();
    } catch (const std::exception& e) {
        qCWarning(lcUser).noquote()
            << QStringLiteral("定时更新用户信息失败: ") + QString::fromUtf8(e.what());
    }
    try {
        auto request = proxy.getSubscribe(*token);
        subscribe = co_await request;
    } catch (const std::exception& e) {
        qCWarning(lcUser).noquote()
            << QStringLiteral("定时更新订阅信息失败: ") + QString::fromUtf8(e.what());
    }
    if (!self || self->m_session != session)
        co_return;
    if (info) {
        self->setUserInfo(info);
        if (auto* cache = ServiceRegistry::instance().find<SubscriptionCacheService>()) {
            QCoro::Task<void> caching = cache->cacheUserInfo(*info);
            co_await caching;
        }
    }
    if (self && subscribe) {
        QCoro::Task<void> taking = self->takeSubscription(*subscribe);
        co_await taking;
    }
    // The screen may have gone during the waits; a report now would start the stopped schedule
    // again.
    if (!self || !self->m_refreshHolder)
        co_return;
    // Set to false when the subscription is missing, which lets useServerUsage() fill in again.
    // One answer of the two is enough for success: user info without a subscription still calls
    // succeeded().
    self->m_panelAnswered = subscribe.has_value();
    if (info || subscribe)
        self->m_accountRefresh->succeeded();
    else
        self->m_accountRefresh->failed();
}

void UserService::useServerUsage(const SubscriptionUsage& usage)
{
    // The server's figures complete an existing record: with none there is nothing to update, and
    // after a panel answer they are ignored.
    if (m_panelAnswered || !m_subscribe)
        return;
    // Starts from a copy, so fields the usage does not carry keep their values, the expiry among
    // them when the usage has none.
    Subscribe updated = *m_subscribe;
    updated.u = usage.upload;
    updated.d = usage.download;
    updated.transferEnable = usage.total;
    if (usage.expire)
        updated.expiredAt = usage.expire;
    setSubscribe(updated);
    qCInfo(lcUser).noquote() << QStringLiteral("使用订阅服务器提供的流量信息");
    // Not awaited. m_panelAnswered stays false, so later figures from the server are taken too
    // until the panel answers.
    if (auto* cache = ServiceRegistry::instance().find<SubscriptionCacheService>())
        cache->cacheSubscribeInfo(updated);
}
