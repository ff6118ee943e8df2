#pragma once

#include "bean/login_result.h"
#include "bean/subscribe.h"
#include "bean/user_info.h"
#include "service/panel/panel_proxy.h"
#include "service/panel/token_store.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <array>
#include <memory>
#include <optional>

class PreferenceStore;
class RefreshSchedule;
class SubscriptionCacheService;
struct SubscriptionUsage;

// The signed-in account as the rest of the client sees it: the sign-in
// token, the user info and subscription records and the panel's five page
// addresses, each observable. Decides at start-up whether the user counts as
// signed in (online, or from the cache), signs in, registers, refreshes the
// account in the background and signs out.
//
// The token lives in the credential store; init() loads it into memory, so
// getToken() answers at once.
//
// Each sign-in and sign-out starts a new session: an answer that arrives for
// an earlier session (a refresh still running at logout) is dropped, so the
// previous account is never written back.
//
// Without a usable credential store the session still holds for the run:
// the token stays in memory, the user is told once that the next start will
// ask for a sign-in, and the reason is logged.
class UserService : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QVariant token READ tokenValue NOTIFY tokenChanged)
    Q_PROPERTY(QVariant userInfo READ userInfoValue NOTIFY userInfoChanged)
    Q_PROPERTY(QVariant subscribe READ subscribeValue NOTIFY subscribeChanged)
    Q_PROPERTY(QVariant orderUrl READ orderUrlValue NOTIFY orderUrlChanged)
    Q_PROPERTY(QVariant ticketUrl READ ticketUrlValue NOTIFY ticketUrlChanged)
    Q_PROPERTY(QVariant walletUrl READ walletUrlValue NOTIFY walletUrlChanged)
    Q_PROPERTY(QVariant inviteUrl READ inviteUrlValue NOTIFY inviteUrlChanged)
    Q_PROPERTY(QVariant trafficUrl READ trafficUrlValue NOTIFY trafficUrlChanged)

public:
    // `keychainService` names the credential-store entry's service.
    explicit UserService(PreferenceStore& preferences,
                         QString keychainService = TokenStore::kDefaultService,
                         QObject* parent = nullptr);
    ~UserService() override;

    // At most this long start-up waits for the panel's subscription record
    // when a cached one can stand in; the request goes on in the background.
    static constexpr int kSubscriptionWaitMs = 3000;
    // How often the account is refreshed while the main screen is shown.
    static constexpr int kAccountRefreshMs = 10 * 60 * 1000;

    // Loads the stored token, fetches the subscription (cache as fallback)
    // and schedules the background refresh. Completes with the service.
    QCoro::Task<UserService*> init();
    // Whether the user counts as signed in; decided once per run.
    QCoro::Task<bool> isLogin();
    QCoro::Task<LoginResult> login(QString email, QString password);
    // Empty on success, else the text to show. ("register" is reserved.)
    QCoro::Task<std::optional<QString>> register_(QString email, QString password,
                                                  QString inviteCode);
    // Always true; failures are logged. Ends the session: the core runs its
    // default profile and the account's cached data is deleted.
    QCoro::Task<bool> logout();

    // Refreshes user info and subscription every kAccountRefreshMs (backing
    // off on failure) for as long as `screen` lives.
    void keepAccountFresh(QObject* screen);
    QCoro::Task<void> refreshAccount();
    const RefreshSchedule* accountRefresh() const { return m_accountRefresh; }
    // The usage a subscription server reported, taken into the subscription
    // record when the panel could not be asked for it.
    void useServerUsage(const SubscriptionUsage& usage);

    std::optional<QString> getToken() const;
    // Both change the credential store without waiting for it.
    void setToken(QString token);
    void clearToken();
    // The text (a translation key) telling the user that the sign-in is not
    // kept past this run.
    static QString noKeyringText();
    // True once a token could not be stored: the session ends with the run.
    bool sessionEndsWithRun() const { return m_sessionEndsWithRun; }

    QCoro::Task<std::optional<UserInfo>> getUserInfo();
    // The panel's user info within 5 s, else empty. Raises without a token
    // and when no panel address can be discovered.
    QCoro::Task<std::optional<UserInfo>> _fetchUserInfoWithTimeout();
    void _updateUserInfoAsync();
    void _loadAdditionalInfoAsync();
    void _loadUrlsAsync();
    QCoro::Task<void> _loadUrls();
    QCoro::Task<void> _loadSubscribeFromCache(SubscriptionCacheService* cache);

    // The remembered answer of isLogin(); the login screen clears it before
    // an offline start.
    std::optional<bool> loginState() const { return m_loginState; }
    void clearLoginState() { m_loginState.reset(); }

    const std::optional<QString>& token() const { return m_token; }
    const std::optional<UserInfo>& userInfo() const { return m_userInfo; }
    const std::optional<Subscribe>& subscribe() const { return m_subscribe; }
    const std::optional<QString>& orderUrl() const { return m_orderUrl; }
    const std::optional<QString>& ticketUrl() const { return m_ticketUrl; }
    const std::optional<QString>& walletUrl() const { return m_walletUrl; }
    const std::optional<QString>& inviteUrl() const { return m_inviteUrl; }
    const std::optional<QString>& trafficUrl() const { return m_trafficUrl; }

    void setUserInfo(std::optional<UserInfo> info);
    void setSubscribe(std::optional<Subscribe> subscribe);

    const PanelProxy& panelProxy() const { return m_panelProxy; }
    const TokenStore& tokenStore() const { return m_tokenStore; }

    QVariant tokenValue() const { return optionalVariant(m_token); }
    QVariant userInfoValue() const { return optionalVariant(m_userInfo); }
    QVariant subscribeValue() const { return optionalVariant(m_subscribe); }
    QVariant orderUrlValue() const { return optionalVariant(m_orderUrl); }
    QVariant ticketUrlValue() const { return optionalVariant(m_ticketUrl); }
    QVariant walletUrlValue() const { return optionalVariant(m_walletUrl); }
    QVariant inviteUrlValue() const { return optionalVariant(m_inviteUrl); }
    QVariant trafficUrlValue() const { return optionalVariant(m_trafficUrl); }

Q_SIGNALS:
    void tokenChanged();
    void userInfoChanged();
    void subscribeChanged();
    void orderUrlChanged();
    void ticketUrlChanged();
    void walletUrlChanged();
    void inviteUrlChanged();
    void trafficUrlChanged();

private:
    struct SubscriptionFetch;

    void setTokenValue(std::optional<QString> token);
    QCoro::Task<void> storeToken(QString token);
    void keyringUnavailable(const QString& reason);
    QCoro::Task<void> fetchSubscription(SubscriptionCacheService* cache, QString token);
    QCoro::Task<void> runSubscriptionFetch(QString token, std::shared_ptr<SubscriptionFetch> fetch);
    QCoro::Task<void> takeSubscription(Subscribe subscribe);
    void setUrls(const std::array<std::optional<QString>, 5>& urls);
    QCoro::Task<void> updateUserInfo();
    QCoro::Task<void> loadAdditionalInfo();
    QCoro::Task<void> loadUrlsGuarded();

    PanelProxy m_panelProxy;
    TokenStore m_tokenStore;
    std::optional<QString> m_token;
    std::optional<UserInfo> m_userInfo;
    std::optional<Subscribe> m_subscribe;
    std::optional<QString> m_orderUrl;
    std::optional<QString> m_ticketUrl;
    std::optional<QString> m_walletUrl;
    std::optional<QString> m_inviteUrl;
    std::optional<QString> m_trafficUrl;
    std::optional<bool> m_loginState;
    quint64 m_session = 0;
    // Whether the panel's subscription record of this session is current.
    bool m_panelAnswered = false;
    RefreshSchedule* m_accountRefresh = nullptr;
    QPointer<QObject> m_refreshHolder;
    bool m_sessionEndsWithRun = false;
    bool m_toldNoKeyring = false;
};
