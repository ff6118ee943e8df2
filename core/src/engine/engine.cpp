#include "engine/engine.h"

#include "config/profile_parser.h"
#include "group/select_group.h"
#include "log/logger.h"

#include <malloc.h>
#include <thread>

namespace clash::engine {

namespace {

void releaseFreeMemory()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

} // namespace

Engine::Engine()
    : m_pool(
          std::make_unique<net::IoPool>(std::clamp(std::thread::hardware_concurrency(), 2u, 4u))),
      m_auth(std::make_shared<inbound::InboundAuth>())
{
    m_meter.start(m_pool->main().get_executor());
}

Engine::~Engine()
{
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
        path = m_configPath.empty() ? m_home / "config.yaml" : m_configPath;
    }
    return startFile(path);
}

Result<std::shared_ptr<Runtime>> Engine::prepare(const std::filesystem::path& path)
{
    auto profile = config::readProfileFile(path);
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
    // What reading and building leave behind is freed by now; hand the
    // freed pages back, or every reload of a large profile keeps its peak.
    releaseFreeMemory();
    return runtime;
}

Status Engine::startFile(const std::filesystem::path& path)
{
    auto runtime = prepare(path);
    if (!runtime) {
        log::error("profile " + path.string() + " rejected");
        return Status::failure(runtime.error());
    }
    log::info("loading profile " + path.string());
    Status applied = apply(std::move(runtime.value()));
    releaseFreeMemory(); // the previous runtime, unless connections still hold it
    return applied;
}

Status Engine::validate(const std::filesystem::path& path)
{
    Status valid = std::monostate{};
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
        auto* newGroup = dynamic_cast<group::SelectGroup*>(to.proxies().find(old->name()));
        if (oldGroup && newGroup && oldGroup->now())
            newGroup->select(oldGroup->now()->name());
    }
}

Status Engine::apply(std::shared_ptr<Runtime> runtime)
{
    std::shared_ptr<Runtime> previous;
    {
        std::lock_guard lock(m_mutex);
        previous = std::move(m_runtime);
        if (previous)
            carrySelections(*previous, *runtime);
        m_runtime = runtime;
        m_settings = Settings::fromProfile(runtime->profile());
        m_auth = std::make_shared<inbound::InboundAuth>(m_settings.authentication);
        log::Logger::instance().setLevel(*log::parseLevel(m_settings.logLevel));
    }
    // Old connections keep their runtime alive and finish on it.
    if (previous)
        previous->stop();
    runtime->startHealthChecks(m_pool->main().get_executor());
    return rebindListeners();
}

Status Engine::rebindListeners()
{
    return onMain([this]() -> Status {
        Settings settings;
        {
            std::lock_guard lock(m_mutex);
            settings = m_settings;
        }
        asio::error_code ec;
        asio::ip::address address = asio::ip::make_address("127.0.0.1");
        if (settings.allowLan) {
            address = settings.bindAddress == "*"
                          ? asio::ip::address(settings.ipv6
                                                  ? asio::ip::address(asio::ip::address_v6::any())
                                                  : asio::ip::address(asio::ip::address_v4::any()))
                          : asio::ip::make_address(settings.bindAddress, ec);
            if (ec)
                return Status::failure("invalid bind-address " + settings.bindAddress);
        }
        const std::pair<inbound::ListenerKind, uint16_t> wanted[] = {
            {inbound::ListenerKind::Http, settings.port},
            {inbound::ListenerKind::Socks, settings.socksPort},
            {inbound::ListenerKind::Mixed, settings.mixedPort},
        };
        std::string failures;
        for (const auto& [kind, port] : wanted) {
            const net::tcp::endpoint endpoint(address, port);
            const auto existing = m_listeners.find(kind);
            if (existing != m_listeners.end() && port != 0 &&
                existing->second->endpoint() == endpoint)
                continue; // unchanged: keep accepting without a gap
            // A changed listener closes first: its port may be taken again.
            m_listeners.erase(kind);
            if (port == 0)
                continue;
            auto listener = inbound::Listener::open(*m_pool, kind, endpoint, [this] {
                std::lock_guard lock(m_mutex);
                return inbound::SessionContext{this, m_auth};
            });
            if (!listener) {
                log::error(listener.error());
                failures += (failures.empty() ? "" : "; ") + listener.error();
                continue;
            }
            log::info("listening on " + address.to_string() + ":" + std::to_string(port));
            m_listeners.emplace(kind, std::move(listener.value()));
        }
        if (!failures.empty())
            return Status::failure(failures);
        return std::monostate{};
    });
}

nlohmann::ordered_json Engine::configs() const
{
    std::lock_guard lock(m_mutex);
    return m_settings.toJson();
}

std::string Engine::secret() const
{
    std::lock_guard lock(m_mutex);
    return m_runtime ? m_runtime->profile().secret : std::string();
}

Status Engine::changeConfigs(const nlohmann::json& object)
{
    bool listenersChanged = false;
    {
        std::lock_guard lock(m_mutex);
        const Settings before = m_settings;
        if (auto applied = m_settings.apply(object); !applied)
            return applied;
        const Settings& s = m_settings;
        listenersChanged = s.port != before.port || s.socksPort != before.socksPort ||
                           s.mixedPort != before.mixedPort || s.allowLan != before.allowLan ||
                           s.bindAddress != before.bindAddress || s.ipv6 != before.ipv6;
        m_auth = std::make_shared<inbound::InboundAuth>(s.authentication);
        log::Logger::instance().setLevel(*log::parseLevel(s.logLevel));
    }
    log::info("settings changed: " + object.dump());
    return listenersChanged ? rebindListeners() : Status(std::monostate{});
}

} // namespace clash::engine
