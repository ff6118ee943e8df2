#pragma once

#include "config/load_report.h"
#include "config/profile.h"
#include "config/result.h"
#include "net/asio_types.h"
#include "provider/name_filter.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace clash::provider {

// What a provider offers at one moment.
struct Snapshot
{
    std::vector<config::ProxyConfig> nodes;
    std::chrono::system_clock::time_point updatedAt{}; // the epoch: never loaded
};

// One entry of "proxy-providers": its node list, read from its file (the
// cache of an http provider) and replaced only by a newer list that reads as
// one. A failed or unusable download keeps what the provider had.
class ProxyProvider : public std::enable_shared_from_this<ProxyProvider>
{
public:
    // home is the core's home folder. A file provider reads its path inside
    // it; an http provider keeps its list in home's provider folder.
    static std::shared_ptr<ProxyProvider> make(config::ProxyProviderConfig config,
                                               std::filesystem::path home);

    const config::ProxyProviderConfig& config() const { return m_config; }
    bool isHttp() const { return m_config.kind == config::ProviderKind::Http; }
    Snapshot snapshot() const;

    // Reads the file; what is wrong with it goes to report. No network.
    void loadFile(config::LoadReport& report);
    // An http provider whose cache is missing or older than its interval.
    bool stale() const;
    // Downloads (http) or reads the file again. True when the nodes changed;
    // a failure leaves them as they were. Problems with single nodes are logged.
    net::awaitable<Result<bool>> update();

    // Keeps an http provider fresh on executor: fetches at once when stale,
    // then every interval, calling onChange after each change. Once only.
    void startRefresh(net::Executor executor, std::function<void()> onChange);
    void stop();

private:
    ProxyProvider(config::ProxyProviderConfig config, std::filesystem::path home);
    // The file a file provider reads, or where an http provider keeps its list.
    Result<std::filesystem::path> filePath() const;
    Result<bool> accept(std::string text, config::LoadReport& report);
    static net::awaitable<void> refresh(std::shared_ptr<ProxyProvider> self,
                                        std::function<void()> onChange);

    const config::ProxyProviderConfig m_config;
    const std::filesystem::path m_home;
    Result<NameFilter> m_filter;
    mutable std::mutex m_mutex;
    Snapshot m_snapshot;
    std::string m_text; // the accepted list as written, to tell a change
    std::shared_ptr<asio::steady_timer> m_timer;
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_stopped{false};
};

using Providers = std::vector<std::shared_ptr<ProxyProvider>>;

} // namespace clash::provider
