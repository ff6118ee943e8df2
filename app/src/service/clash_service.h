#pragma once

#include "bean/clash_config_entity.h"
#include "platform/tray_manager.h"
#include "service/profile_document.h"
#include "service/rule_set_payloads.h"
#include "service/subscription_result.h"

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QDir>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

class ClashLockFile;
class CoreController;
class NativeLibrary;
class RefreshSchedule;
class SubscriptionCacheService;

// The process-wide binding of the core library; null until the first
// ClashService is constructed, then kept loaded for the life of the process.
NativeLibrary* clashFFI();

// The one object through which the client controls the proxy core: its
// working folder, the single-instance lock, profiles, proxy groups and
// latency, the system proxy and the traffic rates. Screens observe the
// properties and call the operations; everything runs on the GUI thread.
// It listens to the tray but takes no action on its events.
//
// Operations catch their own failures and answer neutrally unless noted.
class ClashService : public QObject, public TrayListener
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("ClashService lives in the service registry")

    Q_PROPERTY(double uploadRate READ uploadRate NOTIFY uploadRateChanged)
    Q_PROPERTY(double downloadRate READ downloadRate NOTIFY downloadRateChanged)
    Q_PROPERTY(QStringList yamlConfigs READ yamlConfigs NOTIFY yamlConfigsChanged)
    Q_PROPERTY(QString currentYaml READ currentYaml NOTIFY currentYamlChanged)
    Q_PROPERTY(QVariantMap proxyDelays READ proxyDelaysValue NOTIFY proxyDelaysChanged)
    // The ClashConfigEntity gadget, or undefined while the core's settings are unknown.
    Q_PROPERTY(QVariant configEntity READ configEntityValue NOTIFY configEntityChanged)
    // Shorthands of configEntity for views; undefined when unknown.
    Q_PROPERTY(QVariant mode READ modeValue NOTIFY configEntityChanged)
    Q_PROPERTY(QVariant mixedPort READ mixedPortValue NOTIFY configEntityChanged)
    Q_PROPERTY(QVariant socksPort READ socksPortValue NOTIFY configEntityChanged)
    // Whether the proxies document has any entry.
    Q_PROPERTY(bool hasProxies READ hasProxies NOTIFY proxiesChanged)
    // getSelectors() as a property: the groups a user may switch, in order.
    Q_PROPERTY(QStringList selectors READ selectorsValue NOTIFY selectorsChanged)
    Q_PROPERTY(bool systemProxyOn READ systemProxyOn NOTIFY systemProxyOnChanged)
    Q_PROPERTY(bool tunOn READ tunOn NOTIFY tunChanged)
    Q_PROPERTY(bool tunBusy READ tunBusy NOTIFY tunChanged)
    Q_PROPERTY(
        QString nowProxyName READ nowProxyName WRITE setNowProxyName NOTIFY nowProxyNameChanged)

public:
    static constexpr auto kProfileName = "tovra";
    static constexpr auto kDefaultProfile = "config.yaml";
    // Where a new subscription profile waits while the core checks it.
    static constexpr auto kStagedProfile = "tovra.yaml.new";
    // How often the subscription is fetched when its server does not say.
    static constexpr double kDefaultUpdateHours = 12;
    static constexpr int kDelayTimeoutMs = 5000;
    static constexpr int kDelayDeadlineMs = 6000;

    // Loads the core library (throws std::runtime_error when it cannot) and
    // opens the message bridge.
    explicit ClashService(QObject* parent = nullptr);
    ~ClashService() override;

    // --- lifecycle -----------------------------------------------------------
    // Working folder, packaged files, lock, first start of the core; throws
    // when the folder or a packaged file cannot be written.
    QCoro::Task<ClashService*> init();
    QCoro::Task<void> initDaemon();
    void checkPort();
    QCoro::Task<void> closeClashDaemon();
    // Sign-out: the packaged default profile runs again, the account's
    // profile files are deleted and its groups, node and latencies are
    // forgotten; the automatic refresh stops until the next start.
    QCoro::Task<void> resetForSignOut();

    // --- profiles and settings -------------------------------------------------
    // The subscription becomes the running profile only once the core has
    // accepted it and it has a node to run; until then, and when it is
    // refused, the running profile stays and the user is told why.
    QCoro::Task<bool> addProfileWithCache(QString url, SubscriptionCacheService* cache);
    QString _forcePort7896(const QString& text) const;
    QCoro::Task<void> _loadCachedConfigFile(SubscriptionCacheService* cache);
    QCoro::Task<bool> changeYaml(QString filePath);
    QCoro::Task<bool> changeYamlByName(QString name);
    // False (and the user told why) when the core refuses the profile; the
    // running profile then stays.
    QCoro::Task<bool> _changeConfig(QString filePath);
    // What every profile the client hands the core is made to say about the
    // control interface's secret and the network it listens on.
    CoreAccess coreAccess() const;
    QCoro::Task<void> reload();
    void getConfigs();
    // `value` keeps its JSON type ({"port": 12346}).
    bool changeConfigField(const QString& key, const nlohmann::ordered_json& value);
    // For views: a QML value (text, number, boolean) as the setting's value.
    Q_INVOKABLE bool changeConfigFieldValue(const QString& key, const QVariant& value);
    // Throws when the core's answer is not a JSON object.
    void getCurrentClashConfig();

    // --- proxy groups and latency ----------------------------------------------
    QCoro::Task<void> getProxiesWithCache();
    QCoro::Task<void> _loadProxiesFromCacheFirst();
    void _updateProxiesInBackground();
    QCoro::Task<bool> reloadProxies();
    Q_INVOKABLE QStringList getSelectors() const;
    QCoro::Task<void> updateNowProxyName();
    Q_INVOKABLE bool changeProxy(const QString& group, const QString& node);
    QCoro::Task<int> delay(QString node);
    QCoro::Task<void> testAllProxies(QStringList names);

    // --- system proxy and traffic ------------------------------------------------
    QCoro::Task<void> setSystemProxy();
    QCoro::Task<void> clearSystemProxy(bool permanent = true);
    QCoro::Task<void> setIsSystemProxy(bool value);
    bool isSystemProxy() const;
    void _startTrafficMonitoring();
    // A user who left while connected is connected again: set at start-up,
    // before init(); the first clean-up of the daemon start then sets the
    // system proxy once more.
    void setResumeConnection(bool resume) { m_resumeConnection = resume; }
    bool resumesConnection() const { return m_resumeConnection; }
    QCoro::Task<void> resumeConnection();

    // --- TUN mode ------------------------------------------------------------------
    // Switches TUN mode in the core, off the UI thread (the core may wait for
    // an administrator password), and remembers the choice ("tun_mode") when
    // it took effect. A failure shows its reason in a toast.
    QCoro::Task<bool> setTunMode(bool on);
    // Turns TUN mode back on at start when it was on before.
    QCoro::Task<void> restoreTunMode();
    bool tunOn() const { return m_tunOn; }
    bool tunBusy() const { return m_tunBusy; }
    // The toast for a failed switch: "TUN 模式开启失败: " and the core's reason.
    static QString tunFailureText(const QString& reason);

    // --- state -------------------------------------------------------------------
    QString clashDirectory() const { return m_clashDirectory; }
    bool holdsLock() const;
    double uploadRate() const { return m_uploadRate; }
    double downloadRate() const { return m_downloadRate; }
    QStringList yamlConfigs() const { return m_yamlConfigs; }
    QString currentYaml() const { return m_currentYaml; }
    const QHash<QString, int>& proxyDelays() const { return m_proxyDelays; }
    QVariantMap proxyDelaysValue() const;
    const std::optional<ClashConfigEntity>& configEntity() const { return m_configEntity; }
    QVariant configEntityValue() const;
    QVariant modeValue() const;
    QVariant mixedPortValue() const;
    QVariant socksPortValue() const;
    // The decoded proxies document, in the core's order.
    const nlohmann::ordered_json& proxies() const { return m_proxies; }
    bool hasProxies() const { return !m_proxies.empty(); }
    QStringList selectorsValue() const { return getSelectors(); }
    // One entry of "proxies" for views: name, type, now, all (list of
    // texts); an empty map when there is no such entry.
    Q_INVOKABLE QVariantMap proxyEntry(const QString& name) const;
    // The last latency of a node; 0 when never tested, -1 for a failure.
    Q_INVOKABLE int delayOf(const QString& name) const { return m_proxyDelays.value(name, 0); }
    bool systemProxyOn() const { return m_systemProxyOn; }
    QString nowProxyName() const { return m_nowProxyName; }
    void setNowProxyName(const QString& name);
    // Replace the proxies document or the settings record wholesale.
    void setProxies(nlohmann::ordered_json document);
    void setConfigEntity(std::optional<ClashConfigEntity> entity);
    // One node's latest latency (a test's result).
    void setProxyDelay(const QString& name, int delayMs);

    // Ports in force: the settings' controller and mixed ports, and the
    // preferred HTTP and SOCKS ports read by init().
    quint16 controllerPort() const { return m_controllerPort; }
    // Whether profiles go to the core through its control port (false when
    // another program holds that port: they are loaded directly then).
    bool usesControlPort() const;
    // The automatic subscription refresh.
    const RefreshSchedule* subscriptionRefresh() const { return m_subscriptionRefresh; }
    QCoro::Task<void> refreshSubscription();
    quint16 preferredMixedPort() const { return m_preferredMixedPort; }
    qint64 preferredHttpPort() const { return m_preferredHttpPort; }
    qint64 preferredSocksPort() const { return m_preferredSocksPort; }

Q_SIGNALS:
    void uploadRateChanged();
    void downloadRateChanged();
    void yamlConfigsChanged();
    void currentYamlChanged();
    void proxyDelaysChanged();
    // The one node whose latency changed, beside proxyDelaysChanged, so a
    // long list redraws only that node.
    void proxyDelayChanged(const QString& name);
    void configEntityChanged();
    void proxiesChanged();
    void selectorsChanged();
    void systemProxyOnChanged();
    void tunChanged();
    void nowProxyNameChanged();
    // The refresh 500 ms after the daemon starts has finished.
    void backgroundRefreshFinished(bool refreshed);
    // A subscription download told the account's usage
    // ("subscription-userinfo").
    void serverUsageReported(const SubscriptionUsage& usage);
    // Rule lists refreshed in the background changed the running profile.
    void ruleSetsRefreshed();

private:
    // A profile text prepared for the core and what the client checks in it.
    struct PreparedProfile
    {
        QString text;
        QStringList nodeNames;
        bool hasProxyProviders = false;
        QList<RuleProvider> staleProviders;
    };
    struct Verdict
    {
        bool accepted = false;
        QStringList problems; // why it is refused
        QStringList warnings; // what the core left out
    };
    using Selections = QList<std::pair<QString, QString>>;

    QString clashFile(const QString& name) const;
    void installPackagedFiles();
    QString packagedProfile() const;
    QCoro::Task<PreparedProfile> prepareProfile(QString text);
    Verdict checkProfile(const QString& path, const PreparedProfile& prepared, bool needsNodes);
    QCoro::Task<bool> applySubscription(QString content, QString url);
    QCoro::Task<bool> applyProfileFile(QString path);
    void adoptProfile(const QString& name);
    void tellRefused(const QString& headline, const QStringList& problems);
    void tellSkipped(const QStringList& warnings);
    Selections selectionsOf(const nlohmann::ordered_json& document) const;
    void restoreSelections(const Selections& selections);
    void startRuleSetRefresh(QList<RuleProvider> providers);
    QCoro::Task<void> refreshRuleSets(QList<RuleProvider> providers);
    void takeServerHeaders(const SubscriptionResult& result);
    // Replaces the whole file atomically, owner-only; throws on failure.
    static void writeFile(const QString& path, const QByteArray& contents);
    void registerTrayListener();
    QCoro::Task<void> _acquireLock(QString directory);
    void _initBackgroundTasks();
    QCoro::Task<void> runBackgroundCleanup();
    QCoro::Task<void> backgroundRefresh();
    void refreshSettings(const QString& done, const QString& failed);
    void useCachedProxyName(SubscriptionCacheService* cache, bool requireText);
    void startReload();
    void sampleTraffic();
    void scheduleRunningNotice();

    void setCurrentYaml(const QString& name);
    void setSystemProxyOnValue(bool on);
    void setUploadRate(double rate);
    void setDownloadRate(double rate);
    void showToast(const QString& text, int durationMs = 2000) const;
    SubscriptionCacheService* cacheService() const;

    QString m_clashDirectory;
    std::unique_ptr<ClashLockFile> m_lockFile;
    double m_uploadRate = 0.0;
    double m_downloadRate = 0.0;
    QStringList m_yamlConfigs;
    QString m_currentYaml = QString::fromLatin1(kDefaultProfile);
    QHash<QString, int> m_proxyDelays;
    std::optional<ClashConfigEntity> m_configEntity;
    nlohmann::ordered_json m_proxies = nlohmann::ordered_json::object();
    bool m_systemProxyOn = false;
    bool m_resumeConnection = false;
    bool m_tunOn = false;
    bool m_tunBusy = false;
    QString m_nowProxyName;

    qint64 m_preferredHttpPort = 12346;
    qint64 m_preferredSocksPort = 12347;
    quint16 m_preferredMixedPort = 7896;
    quint16 m_controllerPort = 22345;
    std::unique_ptr<CoreController> m_controller;
    bool m_portNoticeShown = false;
    RefreshSchedule* m_subscriptionRefresh = nullptr;
    // The running subscription as downloaded, to rebuild it when its rule
    // lists change.
    std::optional<std::pair<QString, QString>> m_appliedSubscription; // content, address
};
