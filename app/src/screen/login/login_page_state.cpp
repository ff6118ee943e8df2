/*
 * Carries out what the login form submits: signing in, registering, opening a web page for
 * password recovery and entering the main screen. Outcomes travel back to the form as optional
 * text, where nullopt means success. After a successful submission the form calls
 * onSubmitAnimationCompleted(); that path and the offline start both end in
 * _navigateToMainScreen(), which starts the core and plan services before the main screen is
 * shown. start() also probes the network to decide whether an offline start is offered. The page
 * can be destroyed while a coroutine waits, which is why several of them hold a QPointer to it.
 */
#include "login_page_state.h"

#include "base/service_registry.h"
#include "constant/constant.h"
#include "core_service_starter.h"
#include "login_with_limit.h"
#include "navigator.h"
#include "net/download_limits.h"
#include "net/http_client.h"
#include "service/panel/user_service.h"
#include "service/subscription_cache_service.h"
#include "translation/clash_translation.h"
#include "ui/toast_service.h"
#include "ui/view_guard.h"
#include "url_opener.h"

#include <QCoro/QCoroTimer>
#include <QDebug>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <QTimer>
#include <chrono>
#include <exception>

Q_LOGGING_CATEGORY(lcLoginPage, "corvel.login_page")

namespace {

QString errorText(const std::exception_ptr& error)
{
    try {
        // Rethrowing is the way to reach the exception's type and text, since an exception_ptr
        // exposes neither. The pointer must not be null.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

QString noProviderText()
{
    return QStringLiteral("Cannot reach the provider, check the network and try again");
}

// A failure that is not the panel's answer: without a panel address the
// user is told to check the network; anything else gets `fallback`.
QString unexpectedFailureText(const std::exception_ptr& failure, const QString& fallback)
{
    try {
        std::rethrow_exception(failure);
    } catch (const PanelAddressError&) {
        return translated(noProviderText());
    } catch (...) {
    }
    return translated(fallback);
}

// "After a zero delay": the next turn of the event loop.
QCoro::Task<void> nextTurn()
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(std::chrono::milliseconds(0));
    co_await timer;
}

} // namespace

LoginPageState::LoginPageState(QObject* parent)
    : QObject(parent), m_users(ServiceRegistry::instance().find<UserService>())
{}

LoginPageState::~LoginPageState() = default;

UserService* LoginPageState::users()
{
    // The pointer is empty when the service was not registered at construction or has since been
    // destroyed, so the lookup is repeated. The result can still be null, and callers have to
    // allow for that.
    if (!m_users)
        m_users = ServiceRegistry::instance().find<UserService>();
    return m_users.data();
}

void LoginPageState::start()
{
    if (m_started)
        return;
    // Set before the work begins, so a second call does nothing even if the first one failed.
    m_started = true;
    guardedViewCall("start the login screen", [&] {
        m_events = LoginScreenEvents::listen();
        _checkOfflineMode();
    });
}

void LoginPageState::offlineLogin()
{
    if (m_offlineBusy)
        return;
    // The task catches its own failures.
    guardedViewCall("offline start", [&] { _offlineLogin(); });
}

QString LoginPageState::failureText(const LoginResult& result)
{
    // A message carried by the result wins over the error type. A type of unknown and no type at
    // all end in the same general text.
    if (result.message)
        return translated(*result.message);
    if (!result.errorType)
        return translated(QStringLiteral("登录失败，请稍后重试"));
    switch (*result.errorType) {
    case LoginErrorType::invalidCredentials:
        return translated(QStringLiteral("用户名或密码错误，请检查后重试"));
    case LoginErrorType::networkError:
        return translated(QStringLiteral("网络连接失败，请检查网络设置"));
    case LoginErrorType::serverError:
        return translated(QStringLiteral("服务器暂时不可用，请稍后重试"));
    case LoginErrorType::accountDisabled:
        return translated(QStringLiteral("账户已被禁用，请联系客服"));
    case LoginErrorType::timeout:
        return translated(QStringLiteral("请求超时，请检查网络连接"));
    case LoginErrorType::unknown:
        break;
    }
    return translated(QStringLiteral("登录失败，请稍后重试"));
}

QCoro::Task<std::optional<QString>> LoginPageState::_authUser(QString email, QString password)
{
    qDebug().noquote() << QStringLiteral("Name: ") + email;
    std::optional<QString> answer = co_await signInWithLimit(std::move(email), std::move(password));
    co_return answer;
}

QCoro::Task<std::optional<QString>> LoginPageState::signInWithLimit(QString email, QString password)
{
    std::optional<QString> answer;
    std::exception_ptr failure;
    try {
        const LoginResult result =
            co_await loginWithLimit(users(), email, password, m_signInLimitMs);
        if (!result.isSuccess)
            answer = failureText(result);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        qCCritical(lcLoginPage).noquote() << QStringLiteral("登录异常") << errorText(failure);
        answer = unexpectedFailureText(failure, QStringLiteral("登录过程中发生错误，请稍后重试"));
    }
    co_return answer;
}

QCoro::Task<std::optional<QString>> LoginPageState::_signupUser(QString email, QString password,
                                                                QVariantMap extraFields)
{
    qDebug().noquote() << QStringLiteral("Signup Name: ") + email << extraFields;
    QPointer<LoginPageState> self(this);
    co_await nextTurn();
    const QVariant code = extraFields.value(QStringLiteral("inviteCode"));
    const QString inviteCode = code.isValid() && !code.isNull() ? code.toString() : QString();
    qDebug().noquote() << QStringLiteral("email: ") + email + QStringLiteral(", inviteCode: ") +
                              inviteCode;
    // The form's own check already passes three characters, so a password of 3 to 7 gets through
    // there and is refused here, before the service is asked to register anything.
    if (password.size() < 8)
        co_return translated(QStringLiteral("密码长度不能小于8位"));
    // The page may have been destroyed during the event loop turn above, so users() is reached
    // through self. A vanished page and a missing service end in the same message.
    UserService* service = self ? self->users() : nullptr;
    if (!service)
        co_return translated(QStringLiteral("登录过程中发生错误，请稍后重试"));
    std::optional<QString> refused;
    std::exception_ptr failure;
    try {
        refused = co_await service->register_(email, password, inviteCode);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // The exception's own text is for the log, never for the user.
        qCCritical(lcLoginPage).noquote() << QStringLiteral("注册异常") << errorText(failure);
        refused = unexpectedFailureText(failure, QStringLiteral("注册失败"));
    }
    if (refused)
        co_return refused;
    // The registration has succeeded by now, so a closed page counts as success and only the
    // automatic sign-in is skipped.
    if (!self)
        co_return std::nullopt;
    // Signs in with the new credentials. An error text from here concerns the sign-in alone, since
    // the account is already registered.
    std::optional<QString> answer = co_await self->signInWithLimit(email, password);
    co_return answer;
}

QCoro::Task<std::optional<QString>> LoginPageState::_recoverPassword(QString email)
{
    qDebug().noquote() << QStringLiteral("Name: ") + email;
    co_await nextTurn();
    const std::optional<QString> webUrl = co_await Constant::getWebUrl();
    // Only a web address is handed to the browser: the address comes from
    // the network, and another scheme could start any local handler.
    if (!webUrl || !UrlOpener::isWebAddress(*webUrl))
        showToast(translated(QStringLiteral("无法获取官网地址，请稍后重试")));
    else
        co_await UrlOpener::open(*webUrl);
    // Both branches complete without an error text, so the form leaves its recovery view either
    // way. A missing or refused address is reported by the toast alone.
    co_return std::nullopt;
}

QCoro::Task<void> LoginPageState::onSubmitAnimationCompleted()
{
    QPointer<LoginPageState> self(this);
    // A missing service is skipped and navigation still follows. An exception from init() leaves
    // before navigation, and the form's finishWithAnimation() logs it if it is a std::exception.
    if (UserService* service = users())
        co_await service->init();
    if (self)
        co_await self->_navigateToMainScreen();
}

QCoro::Task<void> LoginPageState::_checkOfflineMode()
{
    QPointer<LoginPageState> self(this);
    std::optional<QString> failure;
    try {
        auto* cache = ServiceRegistry::instance().find<SubscriptionCacheService>();
        UserService* service = users();
        if (!cache || !service)
            throw std::runtime_error("the session services are not registered");
        const std::optional<QString> token = service->getToken();
        const auto subscribe = co_await cache->getCachedSubscribeInfo();
        // Offline use needs both a token and a cached subscription; if either is missing, the
        // network is not probed and the option is left as it is.
        if (!token || !subscribe)
            co_return;
        const QString probe = Constant::settings().networkProbeUrl();
        const bool online = co_await _checkNetworkConnection(probe);
        if (online) {
            qCInfo(lcLoginPage).noquote() << QStringLiteral("网络连接正常，不显示离线选项");
        } else if (self) {
            self->setShowOfflineOption(true);
            qCInfo(lcLoginPage).noquote() << QStringLiteral("网络连接失败，显示离线使用选项");
        }
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    if (failure)
        qCWarning(lcLoginPage).noquote() << QStringLiteral("检查离线模式失败: ") + *failure;
}

QCoro::Task<bool> LoginPageState::_checkNetworkConnection(QString probeUrl)
{
    HttpClientOptions options;
    // Limits of 3000 ms to connect and 3000 ms to receive keep the offline check from waiting long
    // on a dead network.
    options.connectTimeoutMs = 3000;
    options.receiveTimeoutMs = 3000;
    DownloadLimits::kProbe.applyTo(options);
    HttpClient client(options);
    HttpRequestOptions request;
    request.headers = {{"User-Agent", "Mozilla/5.0"}};
    std::optional<QString> failure;
    int status = 0;
    try {
        const HttpResponse response = co_await client.get(probeUrl, request);
        status = response.statusCode;
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    if (failure) {
        qCWarning(lcLoginPage).noquote() << QStringLiteral("网络连接检测失败: ") + *failure;
        co_return false;
    }
    // Only an exact 200 counts as online: a 204 arriving here gives false, just as a failed
    // request does above.
    co_return status == 200;
}

QCoro::Task<void> LoginPageState::_offlineLogin()
{
    QPointer<LoginPageState> self(this);
    // Set before the first wait, so offlineLogin() turns further presses away. The guard below
    // captures its own QPointer because it runs when the coroutine ends, by which time the page
    // may be gone.
    setOfflineBusy(true);
    // Presses count again once this start is over, however it ends.
    const auto done = qScopeGuard([self] {
        if (self)
            self->setOfflineBusy(false);
    });
    std::optional<QString> failure;
    bool signedIn = false;
    try {
        UserService* service = users();
        if (!service)
            throw std::runtime_error("UserService is not registered");
        // The order matters: the old login state is dropped, init() sets the service up again, and
        // only then is isLogin() asked.
        service->clearLoginState();
        co_await service->init();
        signedIn = co_await service->isLogin();
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    if (failure) {
        qCCritical(lcLoginPage).noquote() << QStringLiteral("离线登录失败") << *failure;
        showToast(ClashTranslations::instance().translate(QStringLiteral("离线登录失败: @error"),
                                                          {{QStringLiteral("error"), *failure}}));
        co_return;
    }
    if (!signedIn) {
        showToast(translated(QStringLiteral("离线登录失败，缓存数据不完整")));
        co_return;
    }
    if (self)
        co_await self->_navigateToMainScreen();
}

QCoro::Task<void> LoginPageState::_navigateToMainScreen()
{
    QPointer<LoginPageState> self(this);
    Navigator::applyMainWindowSize();
    MainScreenSteps& steps = MainScreenSteps::current();
    // Awaited one after the other, so the plan service does not begin until the core step has
    // finished, whether or not the core started.
    co_await steps.startCoreService();
    co_await steps.startPanelService();
    // The page may have been closed while the services started. They are left as they are, and
    // only the switch to the main screen is dropped.
    if (!self) {
        qCCritical(lcLoginPage).noquote() << QStringLiteral("not mounted");
        co_return;
    }
    Navigator::instance().showMain();
}

void LoginPageState::setOfflineBusy(bool busy)
{
    // Setting the same value again emits nothing, so bindings are notified only of real changes.
    if (m_offlineBusy == busy)
        return;
    m_offlineBusy = busy;
    Q_EMIT offlineBusyChanged();
}

void LoginPageState::setShowOfflineOption(bool show)
{
    if (m_showOfflineOption == show)
        return;
    m_showOfflineOption = show;
    Q_EMIT showOfflineOptionChanged();
}
