// The engine's DNS module and TUN mode: built for each profile, switched
// live, and mapped onto the connections they bring.
#include "engine/engine.h"
#include "log/logger.h"
#include "net/dial.h"
#include "tun/helper_client.h"
#include "tun/routing.h"

#include <algorithm>
#include <mutex>

namespace clash::engine {
namespace {

bool sameDevice(const config::TunConfig& a, const config::TunConfig& b)
{
    auto hijacks = [](const config::TunConfig& c) {
        std::vector<std::string> texts;
        for (const auto& h : c.dnsHijack)
            texts.push_back(h.text);
        return texts;
    };
    return a.device == b.device && a.mtu == b.mtu && a.inet4Address.text == b.inet4Address.text &&
           (a.inet6Address ? a.inet6Address->text : "") ==
               (b.inet6Address ? b.inet6Address->text : "") &&
           a.autoRoute == b.autoRoute && a.strictRoute == b.strictRoute &&
           a.autoDetectInterface == b.autoDetectInterface &&
           a.routeExcludeText == b.routeExcludeText && hijacks(a) == hijacks(b);
}

// Routing left behind by a run that was killed is removed once per process,
// at the first profile that does not turn TUN mode on (one that does makes
// the helper remove it anyway). Without its device such routing is inert, so
// when removing it would need a password prompt it waits for the next
// switch-on instead of holding up the caller.
std::once_flag g_staleChecked;

void removeStaleRouting()
{
    if (!tun::HelperClient::startsWithoutPrompt()) {
        if (tun::hasOurRouting() && !tun::helperAlive())
            log::warning("tun: routing left by an earlier run stays until TUN mode is next "
                         "switched on (it is inert without its device)");
        return;
    }
    if (auto cleaned = tun::HelperClient::cleanStale(); !cleaned)
        log::warning("tun: routing left by an earlier run stays: " + cleaned.error());
}

// Keeps the module alive until its answer is in, though a new profile may
// replace it meanwhile.
net::awaitable<Result<std::vector<asio::ip::address>>>
resolveWith(std::shared_ptr<dns::DnsModule> module, std::string name)
{
    co_return co_await module->resolve(std::move(name));
}

} // namespace

std::shared_ptr<dns::DnsModule> Engine::dnsModule() const
{
    std::lock_guard lock(m_mutex);
    return m_dns;
}

void Engine::applyNetwork(const Runtime& runtime)
{
    const auto& profile = runtime.profile();
    std::shared_ptr<dns::DnsModule> module;
    if (profile.dns.enable) {
        if (!m_fakeIps || m_fakeIps->rangeText() != profile.dns.fakeIpRange.text) {
            m_fakeIps = std::make_shared<dns::FakeIpPool>(profile.dns.fakeIpRange);
            // A fake address stays its name's while a connection goes there.
            m_fakeIps->setInUse([this](const std::string& name) {
                const auto records = m_tracker.snapshot();
                return std::any_of(records.begin(), records.end(),
                                   [&](const auto& record) { return record->host == name; });
            });
        }
        m_fakeIps->reserve(profile.tun.inet4Address);
        module = std::make_shared<dns::DnsModule>(profile.dns, runtime.hosts(), m_fakeIps,
                                                  runtime.geo(), runtime.shared_from_this());
    }
    {
        std::lock_guard lock(m_mutex);
        m_dns = module;
    }
    if (module)
        net::setNameResolver([module](std::string name) { return resolveWith(module, name); });
    else
        net::setNameResolver({});

    std::string listen = module ? profile.dns.listen : std::string();
    onMain([this, listen = std::move(listen)] {
        m_dnsListen = listen;
        bindDnsListener();
    });

    std::unique_lock lock(m_tunMutex);
    const bool switched = m_tunWanted.has_value();
    bool wanted = m_tunWanted.value_or(profile.tun.enable);
    lock.unlock();
    // A profile loaded from the client's UI thread must not wait for a
    // password prompt: the profile's "enable" then waits for the switch.
    const bool waitsForSwitch = wanted && !switched && !tun::HelperClient::startsWithoutPrompt();
    if (waitsForSwitch)
        wanted = false;
    if (!wanted)
        std::call_once(g_staleChecked, removeStaleRouting);
    if (auto synced = syncTun(profile.tun, wanted); !synced)
        log::error("tun: " + synced.error());
    if (waitsForSwitch) {
        std::lock_guard errorLock(m_tunMutex);
        m_tunError = "the profile turns TUN mode on: use the TUN switch, which asks for "
                     "administrator rights";
        log::warning("tun: " + m_tunError);
    }
}

// Anything that listens is loopback unless the user allowed the LAN: the
// profile's "listen" is bound where allow-lan and bind-address let it.
void Engine::bindDnsListener()
{
    if (m_dnsListen.empty()) {
        m_dnsListener.reset();
        return;
    }
    Settings settings;
    {
        std::lock_guard lock(m_mutex);
        settings = m_settings;
    }
    const auto endpoint = dns::listenEndpoint(m_dnsListen, settings.allowLan, settings.bindAddress);
    if (!endpoint) {
        m_dnsListener.reset();
        log::error(endpoint.error());
        return;
    }
    if (m_dnsListener && m_dnsListener->endpoint() == endpoint.value())
        return;
    m_dnsListener.reset();
    auto opened = dns::DnsListener::open(m_pool->main().get_executor(), endpoint.value(),
                                         [this] { return dnsModule(); });
    if (!opened) {
        log::error(opened.error());
        return;
    }
    m_dnsListener = std::move(opened.value());
    log::info("dns: listening on " + endpoint.value().address().to_string() + ":" +
              std::to_string(m_dnsListener->port()) +
              (settings.allowLan ? "" : " (allow-lan is off: this machine only)"));
}

Status Engine::syncTun(const config::TunConfig& config, bool wanted)
{
    std::chrono::steady_clock::duration udpTimeout;
    {
        std::lock_guard lock(m_mutex);
        udpTimeout = m_udpTimeout;
    }
    std::lock_guard lock(m_tunMutex);
    if (m_tun && (!wanted || !sameDevice(m_tun->config(), config)))
        m_tun.reset();
    if (!wanted || m_tun) {
        m_tunError.clear();
        return std::monostate{};
    }
    auto started = tun::TunService::start(
        *m_pool, config, *this, [this] { return dnsModule(); }, udpTimeout);
    if (!started) {
        m_tunError = started.error();
        return Status::failure(started.error());
    }
    m_tunError.clear();
    m_tun = std::move(started.value());
    return std::monostate{};
}

Status Engine::changeTun(const nlohmann::json& object)
{
    if (!object.is_object() || object.empty())
        return Status::failure("tun must be an object such as {\"enable\": true}");
    for (const auto& [key, value] : object.items())
        if (key != "enable" || !value.is_boolean())
            return Status::failure("tun: only \"enable\" (true or false) can be changed live");
    const bool enable = object["enable"].get<bool>();
    std::shared_ptr<Runtime> current = runtime();
    config::TunConfig config = current ? current->profile().tun : config::TunConfig{};
    if (!current)
        config.inet4Address = *config::parseInterfaceAddress("198.18.0.1/30");
    {
        std::lock_guard lock(m_tunMutex);
        m_tunWanted = enable;
    }
    log::info(std::string("tun: switched ") + (enable ? "on" : "off"));
    return syncTun(config, enable);
}

nlohmann::ordered_json Engine::tunJson() const
{
    std::shared_ptr<Runtime> current = runtime();
    std::lock_guard lock(m_tunMutex);
    nlohmann::ordered_json tun = {{"enable", m_tun != nullptr},
                                  {"device", m_tun ? m_tun->device() : std::string()},
                                  {"stack", "lwip"}};
    if (current) {
        const auto& c = current->profile().tun;
        nlohmann::ordered_json hijacks = nlohmann::ordered_json::array();
        for (const auto& h : c.dnsHijack)
            hijacks.push_back(h.text);
        tun["auto-route"] = c.autoRoute;
        tun["auto-detect-interface"] = c.autoDetectInterface;
        tun["dns-hijack"] = hijacks;
        tun["mtu"] = c.mtu;
    }
    if (!m_tunError.empty())
        tun["error"] = m_tunError;
    return tun;
}

bool Engine::mapFakeAddress(inbound::ConnectRequest& request, rules::Metadata& metadata) const
{
    const auto module = dnsModule();
    if (!module || !metadata.dstIp)
        return true;
    const auto mapping = module->reverse(*metadata.dstIp);
    if (!mapping)
        return !module->isFakeAddress(*metadata.dstIp);
    // A fake address stands for its name: rules see the name and nodes dial
    // it. A real answer (redir-host) is dialled as is; rules see the name too.
    metadata.host = mapping->name;
    if (mapping->fake) {
        metadata.dstIp.reset();
        request.destination.host = mapping->name;
    }
    return true;
}

} // namespace clash::engine
