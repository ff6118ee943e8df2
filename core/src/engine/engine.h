#pragma once

#include "config/result.h"
#include "dns/dns_listener.h"
#include "dns/dns_module.h"
#include "engine/connection_tracker.h"
#include "engine/own_endpoints.h"
#include "engine/router.h"
#include "engine/runtime.h"
#include "engine/settings.h"
#include "engine/traffic_meter.h"
#include "inbound/dispatcher.h"
#include "inbound/listener.h"
#include "net/io_pool.h"
#include "process/owner_lookup.h"
#include "provider/provider_service.h"
#include "tun/tun_service.h"

#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

namespace clash::engine {

// The running core: a profile turned into outbounds, groups and rules, the
// listeners of its ports, the connections they carry and their traffic.
// Every public function is thread-safe and returns without network waits.
class Engine final : public inbound::Dispatcher
{
public:
    Engine();
    ~Engine() override;

    void setHome(std::filesystem::path home);
    std::filesystem::path home() const;
    void setConfigPath(std::filesystem::path path);

    // Loads the configured profile (or path) and makes it the running one.
    Status start();
    Status startFile(const std::filesystem::path& path);
    // Parses and builds without applying.
    Status validate(const std::filesystem::path& path);
    // Everything found wrong by the last start, startFile or validate: what
    // refused the profile and what was left out of it.
    config::LoadReport lastReport() const;

    // The settings, with only the ports actually listened on.
    nlohmann::ordered_json configs() const;
    // Applies every member or none; a listener that cannot bind undoes it all.
    Status changeConfigs(const nlohmann::json& object);
    std::string secret() const;

    // The control interface's port: never a destination of a connection.
    void claimControlPort(uint16_t port) { m_own.claimControlPort(port); }
    void releaseControlPort(uint16_t port) { m_own.releaseControlPort(port); }

    nlohmann::ordered_json proxies() const;
    std::optional<nlohmann::ordered_json> proxy(std::string_view name) const;
    Status selectProxy(std::string_view group, std::string_view node);
    // Measures one request through name; done(-1) on failure or time-out.
    // done runs on a pool thread.
    void testDelay(std::string name, std::string url, int timeoutMs, std::function<void(int)> done);

    // The proxy providers as GET /providers/proxies shows them.
    nlohmann::ordered_json proxyProviders() const;
    std::optional<nlohmann::ordered_json> proxyProvider(std::string_view name) const;
    // Downloads (or re-reads) a provider now and applies a changed list.
    net::awaitable<Status> updateProvider(std::string name);
    // Tests every node of a provider now, through its health-check url.
    net::awaitable<Status> healthCheckProvider(std::string name);

    nlohmann::ordered_json rules() const;
    nlohmann::ordered_json connections() const;
    bool closeConnection(const std::string& id) { return m_tracker.close(id); }
    void closeAllConnections() { m_tracker.closeAll(); }
    uint64_t trafficUp() const { return m_meter.up(); }
    uint64_t trafficDown() const { return m_meter.down(); }

    net::IoPool& pool() { return *m_pool; }
    // The running profile's DNS module; null while its "dns" is off.
    std::shared_ptr<dns::DnsModule> dnsModule() const;
    // How long UDP flows may stay quiet; for associations opened afterwards.
    void setUdpTimeout(std::chrono::steady_clock::duration timeout);

    net::awaitable<Result<std::unique_ptr<inbound::Upstream>>>
    open(inbound::ConnectRequest request) override;
    net::awaitable<Result<std::unique_ptr<inbound::PacketUpstream>>>
    openUdp(inbound::ConnectRequest request) override;

    // Runs f on the pool's main context and waits for it (or runs it at once
    // when already there): listeners and the control server live there.
    template <typename F> auto onMain(F f) -> decltype(f());

private:
    struct BoundPorts
    {
        uint16_t http = 0;
        uint16_t socks = 0;
        uint16_t mixed = 0;
    };

    struct Routed
    {
        std::shared_ptr<Runtime> runtime; // kept by the connection, so its nodes stay alive
        Route route;
    };
    // Fake-ip destinations are turned back into their names in request.
    net::awaitable<Result<Routed>> routeRequest(inbound::ConnectRequest& request,
                                                rules::Network network);
    std::shared_ptr<Runtime> runtime() const;
    // The providers of a profile being loaded, and what to rebuild it from.
    struct ProviderLoad
    {
        std::shared_ptr<const config::Profile> source;
        provider::Providers providers;
    };
    // Reads and builds the profile at path, logging and keeping its report;
    // the providers it names start from their files (no network).
    Result<std::shared_ptr<Runtime>> prepare(const std::filesystem::path& path,
                                             ProviderLoad* providers = nullptr);
    // A new profile brings its settings and ports; the same profile built
    // again (its providers changed) keeps the settings changed since.
    enum class Reapply { NewProfile, SameProfile };
    // A new runtime with its listeners, all or nothing.
    Status apply(std::shared_ptr<Runtime> runtime, Reapply reapply = Reapply::NewProfile);
    // On the main context: the listeners settings ask for, all or none.
    Status rebindListeners(const Settings& settings);
    void restoreListeners(const std::map<inbound::ListenerKind, net::tcp::endpoint>& released);
    Result<std::unique_ptr<inbound::Listener>> openListener(inbound::ListenerKind kind,
                                                            const net::tcp::endpoint& endpoint);
    void publishBoundPorts();
    static void carrySelections(const Runtime& from, const Runtime& to);
    // DNS module, its listener and TUN mode for the running profile.
    void applyNetwork(const Runtime& runtime);
    // On the main context: the DNS listener where the settings let it listen.
    void bindDnsListener();
    // The live switch: {"enable": bool}.
    Status changeTun(const nlohmann::json& object);
    Status syncTun(const config::TunConfig& config, bool wanted);
    nlohmann::ordered_json tunJson() const;
    // Names behind addresses the DNS module handed out; false for a fake
    // address that names nothing (any more).
    bool mapFakeAddress(inbound::ConnectRequest& request, rules::Metadata& metadata) const;
    // What a profile with providers is built again from when a list changes:
    // the profile as read, without its rules (the runtime holds them) and
    // the problems reported at its load; null without providers.
    static std::shared_ptr<const config::Profile> providerSource(config::Profile& profile);
    // Reads what profile's providers have (no network) and adds their nodes.
    provider::Providers attachProviders(config::Profile& profile) const;
    // After a load or re-build applied runtime: providers run, checks restart.
    void commitProviders(ProviderLoad load, const std::shared_ptr<Runtime>& runtime);
    // Builds the running profile again with its providers' current lists.
    void reapplyProviders();
    net::awaitable<bool> reachesSelf(const proto::TargetAddress& destination,
                                     rules::Network network) const;
    bool reachedSelf(net::Stream& stream) const;

    // Declared before the pool so that it outlives it: destroying the pool
    // destroys the sessions parked in it, and they unregister here.
    ConnectionTracker m_tracker;
    std::unique_ptr<net::IoPool> m_pool;
    mutable std::mutex m_mutex;
    std::filesystem::path m_home;
    std::filesystem::path m_configPath;
    std::shared_ptr<Runtime> m_runtime;
    config::LoadReport m_lastReport;
    Settings m_settings;
    std::shared_ptr<const inbound::InboundAuth> m_auth;
    std::chrono::steady_clock::duration m_udpTimeout = std::chrono::seconds(60);
    std::map<inbound::ListenerKind, std::unique_ptr<inbound::Listener>> m_listeners; // main only
    BoundPorts m_bound;
    OwnEndpoints m_own;
    TrafficMeter m_meter;

    std::shared_ptr<dns::DnsModule> m_dns;           // under m_mutex
    std::shared_ptr<dns::FakeIpPool> m_fakeIps;      // kept across reloads while the range stays
    std::unique_ptr<dns::DnsListener> m_dnsListener; // main only
    std::string m_dnsListen;                         // main only: the module's "listen"
    mutable std::mutex m_tunMutex;                   // serialises switching; guards the three below
    std::unique_ptr<tun::TunService> m_tun;
    std::optional<bool> m_tunWanted; // the live switch wins over the profile's "enable"
    std::string m_tunError;
    const std::unique_ptr<process::OwnerLookup> m_owners = process::makeOwnerLookup();
    // Held while a profile is loaded or built again for its providers, so a
    // late provider update cannot bring back a profile just replaced.
    std::mutex m_loadMutex;
    provider::ProviderService m_providers;
};

template <typename F> auto Engine::onMain(F f) -> decltype(f())
{
    using R = decltype(f());
    auto& main = m_pool->main();
    if (main.get_executor().running_in_this_thread())
        return f();
    auto promise = std::make_shared<std::promise<R>>();
    auto result = promise->get_future();
    asio::post(main, [promise, f = std::move(f)]() mutable {
        try {
            if constexpr (std::is_void_v<R>) {
                f();
                promise->set_value();
            } else {
                promise->set_value(f());
            }
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    });
    return result.get();
}

} // namespace clash::engine
