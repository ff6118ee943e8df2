#pragma once

#include "constant/constant.h"

#include <QObject>
#include <chrono>
#include <memory>

// One run of a re-discovery; requests that fail while it runs wait for it
// instead of starting their own.
class RediscoveryRun : public QObject
{
    Q_OBJECT

public:
    bool done = false;
    std::optional<QString> switchedTo; // the new address, if one was found

Q_SIGNALS:
    void finished();
};

// When one kind of panel address was last looked up again, and the lookup
// running now, if any.
struct RediscoveryState
{
    std::optional<std::chrono::steady_clock::time_point> lastStart;
    std::shared_ptr<RediscoveryRun> running;
};

// Everything Constant keeps for the run, in one place so that its source
// files share it and tests can drop it whole.
struct ConstantState
{
    std::optional<AppSettings> settings;
    std::optional<QStringList> urls;
    std::optional<QStringList> versionUrls;
    std::unique_ptr<HttpClient> discoveryClient;

    std::optional<QString> apiUrl;
    std::optional<QString> innerApiUrl;
    std::optional<QString> subUrl;
    std::optional<VersionInfo> versionInfo;

    RediscoveryState apiRediscovery;
    RediscoveryState innerRediscovery;
    std::chrono::milliseconds rediscoveryInterval{std::chrono::minutes(1)};
};

ConstantState& constantState();

using DiscoveryAsk = QCoro::Task<std::optional<QString>> (*)(QString);

// Asks the discovery hosts in order until one yields an address; logs each
// host's answer after `logPrefix`. Caches nothing.
QCoro::Task<std::optional<QString>> discoverFromHosts(DiscoveryAsk fromUrl, QString logPrefix);
