#pragma once

#include "bean/subscribe.h"
#include "bean/user_info.h"
#include "service/subscription_result.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

class PreferenceStore;

// The offline copies of account, subscription, configuration and proxy-group
// data, each under a fixed preference key, and the subscription download that
// falls back to the last document downloaded from the same address.
// Every operation catches its own errors, logs them and answers neutrally.
class SubscriptionCacheService : public QObject
{
    Q_OBJECT

public:
    // Preference keys, kept for the life of the installation.
    static constexpr auto kUserInfo = "cached_user_info";
    static constexpr auto kUserInfoUpdate = "cached_user_info_update";
    static constexpr auto kSubscribe = "cached_subscribe";
    static constexpr auto kConfigContent = "cached_config_content";
    static constexpr auto kSubscribeUrl = "cached_subscribe_url";
    static constexpr auto kLastUpdate = "cached_last_update";
    static constexpr auto kProxiesData = "cached_proxies_data";
    static constexpr auto kProxiesUpdate = "cached_proxies_update";
    static constexpr auto kCurrentProxy = "cached_current_proxy";
    // Which account the entries above belong to (a fingerprint of its e-mail).
    static constexpr auto kAccount = "cached_account";

    explicit SubscriptionCacheService(PreferenceStore& store, QObject* parent = nullptr);

    // Start hook run on registration.
    QCoro::Task<void> onInit();

    QCoro::Task<void> cacheUserInfo(UserInfo info);
    QCoro::Task<std::optional<UserInfo>> getCachedUserInfo();
    bool isUserInfoCacheValid() const;

    QCoro::Task<void> cacheSubscribeInfo(Subscribe subscribe);
    QCoro::Task<std::optional<Subscribe>> getCachedSubscribeInfo();

    QCoro::Task<void> cacheProxiesData(nlohmann::ordered_json data);
    QCoro::Task<std::optional<nlohmann::ordered_json>> getCachedProxiesData();

    QCoro::Task<void> cacheCurrentProxy(QString name);
    // The stored name; the empty text when nothing was stored.
    std::optional<QString> getCachedCurrentProxy() const;
    std::optional<QString> getCachedConfigContent() const;

    // Network first; the cached document of the same address as fallback. A
    // downloaded document is not cached here: it replaces the cached one only
    // once the core has accepted it (_cacheSubscriptionContent).
    QCoro::Task<SubscriptionResult> getSubscriptionConfig(QString url);
    // Makes `content` the last good document of `url`.
    QCoro::Task<void> _cacheSubscriptionContent(QString content, QString url);

    // The entries belong to one account: signing in as another clears them
    // first, and signing out clears them. Both never fail outward.
    QCoro::Task<void> bindAccount(QString email);
    QCoro::Task<void> clearAccountData();
    static QString accountFingerprint(const QString& email);

private:
    static QCoro::Task<SubscriptionResult> _fetchFromNetwork(QString url);
    SubscriptionResult _getFromCache(const QString& url) const;

    // The stored text under `key`; "" when missing. Throws when the key holds
    // a value of another type.
    QString readText(const char* key) const;

    QPointer<PreferenceStore> m_store;
};
