/*
 * Turns a profile file into the running runtime, replaces it on a reload and changes settings
 * while it runs. A load goes from startFile through prepare, which reads and builds, to apply,
 * which binds the listeners and then swaps the runtime; the providers are committed last. Listener
 * and settings changes run on the pool's main context, one after the other, while m_mutex guards
 * the members that other threads read.
 */
#include "engine/engine.h"

#include "config/profile_parser.h"
#include "engine/json_text.h"
#include "group/select_group.h"
#include "log/logger.h"
#include "net/dial.h"

#include <malloc.h>
#include <thread>

namespace clash::engine {

namespace {

// What reading and building leave behind is freed once a load is over; the
// freed pages go back to the system, or every reload of a large profile keeps
// its peak. Once per load: the trim walks the whole heap.
void releaseFreeMemory()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

} // namespace

// The pool size is the hardware thread count held between 2 and 4: 16 threads give 4, and an
// unknown count, reported as 0, gives 2.
Engine::Engine()
    : m_pool(
          std::make_unique<net::IoPool>(std::clamp(std::thread::hardware_concurrency(), 2u, 4u))),
      m_auth(std::make_shared<inbound::InboundAuth>())
{
    m_meter.start(m_pool->main().get_executor());
    m_providers.setOnChange([this] { reapplyProviders(); });
}

// The order matters. The provider callback captures this, so the providers stop first. Both onMain
// calls need a running main context to finish, and closeAll only posts its closes to the
// connections' executors, so the pool is stopped after all of them.
Engine::~Engine()
{
    m_providers.stop();
    {
        std::lock_guard lock(m_tunMutex);
        m_tun.reset();
    }
    net::setNameResolver({});
    onMain([this] { m_dnsListener.reset(); });
    m_meter.stop();
    if (auto current = runtime())
        current->stop();
    m_tracker.closeAll();
    onMain([this] { m_listeners.clear(); });
    m_pool->stop();
}

void Engine::setHome(std::filesystem::path home)
{
    std::lock_guard lock(m_mutex);
    m_home = std::move(home);
}

std::filesystem::path Engine::home() const
{
    std::lock_guard lock(m_mutex);
    return m_home;
}

void Engine::setConfigPath(std::filesystem::path path)
{
    std::lock_guard lock(m_mutex);
    m_configPath = std::move(path);
}

void Engine::setUdpTimeout(std::chrono::steady_clock::duration timeout)
{
    std::lock_guard lock(m_mutex);
    m_udpTimeout = timeout;
}

std::shared_ptr<Runtime> Engine::runtime() const
{
    std::lock_guard lock(m_mutex);
    return m_runtime;
}

Status Engine::start()
{
    std::filesystem::path path;
    {
        std::lock_guard lock(m_mutex);
        // A configured path wins over config.yaml in the home directory. The lock ends with this
        // block because startFile takes m_mutex again further down, and the mutex is not
        // recursive.
        path = m_configPath.empty() ? m_home / "config.yaml" : m_configPath;
    }
    return startFile(path);
}

Result<std::shared_ptr<Runtime>> Engine::prepare(const std::filesystem::path& path,
                                                 ProviderLoad* providers)
{
    auto profile = config::readProfileFile(path);
    if (profile.report.ok()) {
        // Braced initialisers run from left to right, so the source for later rebuilds is taken
        // before attachProviders adds the providers' nodes to the profile.
        ProviderLoad load{providerSource(profile), attachProviders(profile)};
        if (providers)
            *providers = std::move(load);
    }
    // Copied out first, because the profile is moved into the build while the report is still
    // logged and stored afterwards.
    config::LoadReport report = profile.report;
    auto runtime = report.ok() ? Runtime::build(std::move(profile), home(), report)
                               : Result<std::shared_ptr<Runtime>>::failure(report.errorText());
    const std::string prefix = "profile " + path.string() + ": ";
    for (const auto& warning : report.warnings)
        log::warning(prefix + warning);
    for (const auto& error : report.errors)
        log::error(prefix + error);
    {
        std::lock_guard lock(m_mutex);
        m_lastReport = std::move(report);
    }
    return runtime;
}

Status Engine::startFile(const std::filesystem::path& path)
{
    std::lock_guard load(m_loadMutex);
    ProviderLoad providers;
    auto runtime = prepare(path, &providers);
    if (!runtime) {
        log::error("profile " + path.string() + " rejected");
        releaseFreeMemory();
        return Status::failure(runtime.error());
    }
    log::info("loading profile " + path.string());
    Status applied = apply(runtime.value());
    // Providers are committed only for a runtime that was applied. When a port cannot bind, the
    // new load is dropped and the previous runtime goes on with its own providers.
    if (applied)
        commitProviders(std::move(providers), runtime.value());
    else
        log::error("profile " + path.string() +
                   " not applied, the previous one stays: " + applied.error());
    releaseFreeMemory(); // the previous runtime, unless connections still hold it
    return applied;
}

Status Engine::validate(const std::filesystem::path& path)
{
    Status valid = std::monostate{};
    // The built runtime lives only as long as this if statement, so it is let go before the trim
    // below runs.
    if (auto runtime = prepare(path); !runtime)
        valid = Status::failure(runtime.error());
    releaseFreeMemory();
    return valid;
}

config::LoadReport Engine::lastReport() const
{
    std::lock_guard lock(m_mutex);
    return m_lastReport;
}

void Engine::carrySelections(const Runtime& from, const Runtime& to)
{
    for (const auto* old : from.proxies().ordered()) {
        const auto* oldGroup = dynamic_cast<const group::SelectGroup*>(old);
        // A dynamic_cast of null gives null, so a group that is missing from the new profile, or
        // is no longer a select group there, is skipped.
        auto* newGroup = dynamic_cast<group::SelectGroup*>(to.proxies().find(old->name()));
        if (oldGroup && newGroup && oldGroup->now())
            newGroup->select(oldGroup->now()->name());
    }
}

Status Engine::apply(std::shared_ptr<Runtime> runtime, Reapply reapply)
{
    // The same profile built again keeps its ports and the settings changed since.
    const bool fresh = reapply == Reapply::NewProfile;
    const Settings settings = Settings::fromProfile(runtime->profile());
    std::shared_ptr<Runtime> previous;
    // Listeners first: a port that cannot bind leaves the running profile as it was.
    const Status applied = onMain([&]() -> Status {
        if (fresh)
            if (auto listening = rebindListeners(settings); !listening)
                return listening;
        std::lock_guard lock(m_mutex);
        previous = std::move(m_runtime);
        // Done before the new runtime is published and under the same lock, so no request can see
        // it without the carried choices.
        if (previous)
            carrySelections(*previous, *runtime);
        m_runtime = runtime;
        if (fresh) {
            m_settings = settings;
            // A new object replaces the old one instead of changing it, so whoever still holds the
            // former pointer keeps a consistent set of credentials.
            m_auth = std::make_shared<inbound::InboundAuth>(m_settings.authentication);
            log::Logger::instance().setLevel(*log::parseLevel(m_settings.logLevel));
        }
        return std::monostate{};
    });
    if (!applied)
        return applied;
    // Old connections keep their runtime alive and finish on it.
    if (previous)
        previous->stop();
    runtime->startHealthChecks(m_pool->main().get_executor());
    applyNetwork(*runtime);
    return std::monostate{};
}

nlohmann::ordered_json Engine::configs() const
{
    nlohmann::ordered_json settings;
    {
        std::lock_guard lock(m_mutex);
        // The bound ports go into a copy, so m_settings keeps the ports that were asked for. With
        // 7890 configured but m_bound still at its initial 0, the report shows 0.
        Settings reported = m_settings;
        reported.port = m_bound.http;
        reported.socksPort = m_bound.socks;
        reported.mixedPort = m_bound.mixed;
        settings = reported.toJson();
    }
    // TUN state has a mutex of its own, so it is read after m_mutex is released and the two are
    // not nested here.
    settings["tun"] = tunJson();
    return settings;
}

std::string Engine::secret() const
{
    std::lock_guard lock(m_mutex);
    return m_runtime ? m_runtime->profile().secret : std::string();
}

Status Engine::changeConfigs(const nlohmann::json& input)
{
    nlohmann::json object = input;
    std::optional<nlohmann::json> tun;
    // The TUN switch is taken out and handled by changeTun. A request that holds nothing else
    // leaves the object empty and goes straight there, without touching settings or listeners.
    if (object.is_object() && object.contains("tun")) {
        tun = object["tun"];
        object.erase("tun");
        if (object.empty())
            return changeTun(*tun);
    }
    // On the main context, like every apply, so that two never interleave.
    Status result = onMain([&]() -> Status {
        Settings changed;
        bool listenersChanged = false;
        {
            std::lock_guard lock(m_mutex);
            // The members are applied to a copy, so one that is refused returns before anything in
            // use has changed.
            changed = m_settings;
            if (auto applied = changed.apply(object); !applied)
                return applied;
            const Settings& s = m_settings;
            // Only fields that decide where the listeners bind count here: mixedPort going from
            // 7890 to 7891 rebinds them, a new mode or log level does not.
            listenersChanged = changed.port != s.port || changed.socksPort != s.socksPort ||
                               changed.mixedPort != s.mixedPort || changed.allowLan != s.allowLan ||
                               changed.bindAddress != s.bindAddress || changed.ipv6 != s.ipv6;
        }
        if (listenersChanged)
            if (auto listening = rebindListeners(changed); !listening)
                return listening;
        {
            std::lock_guard lock(m_mutex);
            m_settings = changed;
            m_auth = std::make_shared<inbound::InboundAuth>(changed.authentication);
            log::Logger::instance().setLevel(*log::parseLevel(changed.logLevel));
        }
        // Comes after the new settings are stored, since they decide where the DNS listener may
        // listen.
        if (listenersChanged)
            bindDnsListener();
        log::info("settings changed: " + jsonText(object));
        return std::monostate{};
    });
    // TUN comes last, so a refused settings change leaves it as it was.
    if (result && tun)
        return changeTun(*tun);
    return result;
}

} // namespace clash::engine
