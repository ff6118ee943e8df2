#pragma once

#include "config/result.h"
#include "engine/connection_tracker.h"
#include "engine/runtime.h"
#include "engine/settings.h"
#include "engine/traffic_meter.h"
#include "inbound/dispatcher.h"
#include "inbound/listener.h"
#include "net/io_pool.h"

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

    nlohmann::ordered_json configs() const;
    Status changeConfigs(const nlohmann::json& object);
    std::string secret() const;

    nlohmann::ordered_json proxies() const;
    std::optional<nlohmann::ordered_json> proxy(std::string_view name) const;
    Status selectProxy(std::string_view group, std::string_view node);
    // Measures one request through name; done(-1) on failure or time-out.
    // done runs on a pool thread.
    void testDelay(std::string name, std::string url, int timeoutMs, std::function<void(int)> done);

    nlohmann::ordered_json rules() const;
    nlohmann::ordered_json connections() const;
    bool closeConnection(const std::string& id) { return m_tracker.close(id); }
    void closeAllConnections() { m_tracker.closeAll(); }
    uint64_t trafficUp() const { return m_meter.up(); }
    uint64_t trafficDown() const { return m_meter.down(); }

    net::IoPool& pool() { return *m_pool; }

    net::awaitable<Result<std::unique_ptr<inbound::Upstream>>>
    open(inbound::ConnectRequest request) override;

    // Runs f on the pool's main context and waits for it (or runs it at once
    // when already there): listeners and the control server live there.
    template <typename F> auto onMain(F f) -> decltype(f());

private:
    std::shared_ptr<Runtime> runtime() const;
    // Reads and builds the profile at path, logging and keeping its report.
    Result<std::shared_ptr<Runtime>> prepare(const std::filesystem::path& path);
    Status apply(std::shared_ptr<Runtime> runtime);
    Status rebindListeners();
    static void carrySelections(const Runtime& from, const Runtime& to);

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
    std::map<inbound::ListenerKind, std::unique_ptr<inbound::Listener>> m_listeners; // main only
    TrafficMeter m_meter;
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
