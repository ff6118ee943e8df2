/*
 * Runs the demo panel as a set of HTTP servers, one for each address a client may contact. The
 * constructor registers the hosts with their routes, and start() then makes the certificate,
 * starts the hosts, publishes their addresses and applies the switches from the options. Later
 * switch requests enter through applySwitches, which stores them and brings running hosts and
 * handed-out addresses into line. The routes of all hosts work on one shared context, so a sign-in
 * or switch made through one host is visible to the others.
 */
#include "demo_server.h"

#include "discovery_routes.h"
#include "panel_routes.h"
#include "site_routes.h"

#include <iostream>

namespace corvel::demo {
namespace {

// Counted per server, so a host whose workers are all busy does not slow the others.
constexpr int kWorkerThreads = 8;
// 1 MiB; httplib answers a larger request body with status 413.
constexpr size_t kMaxBody = 1 << 20;

// Worker threads of all servers write to the same stream, and the lock keeps each line whole.
std::mutex logMutex;

// Paths only: queries carry the subscription secret and are never logged.
void logRequest(const std::string& host, const httplib::Request& request,
                const httplib::Response& response)
{
    std::lock_guard lock(logMutex);
    std::cerr << "[demo-panel] " << host << " " << request.method << " " << request.path << " "
              << response.status << std::endl;
}

void setupServer(httplib::Server& server, const std::string& name)
{
    // httplib owns the queue it gets from this factory.
    server.new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
    // httplib's default adds SO_REUSEPORT, which would let a second process
    // share a port silently; a port in use must fail to bind instead.
    server.set_socket_options([](socket_t socket) {
        int yes = 1;
        // Lets a host that was stopped by a switch bind its port again while old connections are
        // still in TIME_WAIT.
        setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    });
    // In seconds. An idle kept-alive connection occupies a worker thread, so a short limit frees
    // it soon.
    server.set_keep_alive_timeout(2);
    server.set_read_timeout(10);
    server.set_payload_max_length(kMaxBody);
    // The name is captured by copy because the server keeps the logger after this function has
    // returned.
    server.set_logger(
        [name](const auto& request, const auto& response) { logRequest(name, request, response); });
    server.set_exception_handler([](const auto&, auto& response, std::exception_ptr error) {
        // Stays as the text when the thrown object is not a std::exception.
        std::string what = "unknown error";
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
        }
        sendMessage(response, 500, "服务器内部错误: " + what);
    });
}

std::string baseAddress(const std::string& host, int port)
{
    const bool ipv6 = host.find(':') != std::string::npos;
    return "http://" + (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

} // namespace

// The callbacks and routes capture `this`, so the object has to stay at one address for its whole
// life.
DemoServer::DemoServer(const Options& options, DemoData data)
    : m_options(options),
      m_store(std::move(data)), m_context{
                                    m_store,
                                    m_switches,
                                    m_sleeper,
                                    m_addresses,
                                    m_requests,
                                    {options.socksHost, options.socksPort},
                                    [this](const Json& request) { return applySwitches(request); },
                                    [this] { return portsJson(); },
                                    [this] { return m_certificate.pem(); }}
{

    // The only host with the control routes. syncHostStates never stops it, so a switch can always
    // be taken back.
    m_panel = &addHost("panel", [this](httplib::Server& server) {
        addPassportRoutes(server, m_context);
        addUserRoutes(server, m_context);
        addOrderRoutes(server, m_context);
        addSiteRoutes(server, m_context);
        addControlRoutes(server, m_context);
    });
    // The API and internal API addresses that discovery hands out get hosts
    // of their own, so either can go down while the control endpoint stays.
    auto api = [this](httplib::Server& server) {
        addPassportRoutes(server, m_context);
        addUserRoutes(server, m_context);
        addOrderRoutes(server, m_context);
        addSiteRoutes(server, m_context);
    };
    m_api = &addHost("api", api);
    m_inner = &addHost("inner", api);
    // Always serving but handed out only while the host is "moved", so a
    // client that cached the first address finds it dead and must ask
    // discovery again.
    m_apiMoved = &addHost("api_moved", api);
    m_innerMoved = &addHost("inner_moved", api);
    // The same API over TLS with a certificate nobody trusts.
    m_tls = &addHost("tls", api, [this]() -> std::unique_ptr<httplib::Server> {
        // Built through a factory because the certificate is only generated in start(), after this
        // constructor has run.
        return std::make_unique<httplib::SSLServer>(m_certificate.certificate(),
                                                    m_certificate.key());
    });
    // Hosts are added in index order, so position i in each vector matches index i on the switch
    // board. The lambdas copy `i` because they outlive the loop.
    for (int i = 0; i < SwitchBoard::kHostsPerGroup; ++i) {
        m_discovery.push_back(&addHost("discovery." + std::to_string(i), [this, i](auto& server) {
            addDiscoveryRoutes(server, m_context, i);
        }));
        m_version.push_back(&addHost("version." + std::to_string(i), [this, i](auto& server) {
            addVersionRoutes(server, m_context, i);
        }));
    }
}

DemoServer::~DemoServer()
{
    // Stops the hosts while the store, the switches and the context their handlers use still
    // exist.
    stop();
}

HostServer& DemoServer::addHost(const std::string& name,
                                std::function<void(httplib::Server&)> routes,
                                HostServer::Factory factory)
{
    // Common settings go in before the host's own routes. The lambda owns copies of the name and
    // routes, since the host keeps it after this call.
    auto setup = [name, routes = std::move(routes)](httplib::Server& server) {
        setupServer(server, name);
        routes(server);
    };
    m_hosts.push_back(
        std::make_unique<HostServer>(name, m_options.host, std::move(setup), std::move(factory)));
    // The reference survives later additions: the vector holds unique_ptrs, so growing it moves
    // the pointers and not the hosts.
    return *m_hosts.back();
}

std::string DemoServer::start()
{
    if (auto error = m_reserved.reserve(); !error.empty())
        return "cannot reserve the refused and black-hole ports: " + error;
    // Must come before the hosts start, because the TLS host's factory reads this certificate.
    if (auto error = m_certificate.generate(); !error.empty())
        return "cannot make the TLS certificate: " + error;
    // Port 0 asks the system for a free port, so the real number is only known from port() after
    // the start.
    std::vector<std::pair<HostServer*, int>> plan = {{m_panel, m_options.panelPort},
                                                     {m_api, m_options.apiPort},
                                                     {m_inner, m_options.innerPort},
                                                     {m_apiMoved, 0},
                                                     {m_innerMoved, 0},
                                                     {m_tls, 0}};
    for (int i = 0; i < SwitchBoard::kHostsPerGroup; ++i) {
        plan.emplace_back(m_discovery[i], m_options.discoveryPorts[i]);
        plan.emplace_back(m_version[i], m_options.versionPorts[i]);
    }
    for (auto [host, port] : plan) {
        if (auto error = host->start(port); !error.empty()) {
            // Reaches every host, including those not started yet, and the destructor calls stop()
            // again. HostServer::stop() therefore has to accept a host that is not running.
            stop();
            return error;
        }
    }
    const auto advertise = advertiseHost();
    // The state without moved hosts, kept so that syncHostStates can return to it. The last three
    // entries use loopback whatever the advertised host is.
    m_baseAddresses = {baseAddress(advertise, m_panel->port()),
                       baseAddress(advertise, m_api->port()),
                       baseAddress(advertise, m_inner->port()),
                       baseAddress("127.0.0.1", m_reserved.refusedPort()),
                       baseAddress("127.0.0.1", m_reserved.blackholePort()),
                       "https://127.0.0.1:" + std::to_string(m_tls->port())};
    m_addresses.set(m_baseAddresses);
    // Needs the base addresses set above, since applySwitches derives the handed-out ones from
    // them.
    for (const auto& request : m_options.switches) {
        if (auto error = applySwitches(request); !error.empty()) {
            stop();
            return "--switch: " + error;
        }
    }
    return {};
}

void DemoServer::stop()
{
    // Delays are ended first; otherwise a handler waiting for up to two minutes could hold up the
    // stopping of its host.
    m_sleeper.stopAll();
    for (auto& host : m_hosts)
        host->stop();
}

Json DemoServer::portsJson() const
{
    Json discovery = Json::array();
    Json version = Json::array();
    for (int i = 0; i < SwitchBoard::kHostsPerGroup; ++i) {
        discovery.push_back(m_discovery[i]->port());
        version.push_back(m_version[i]->port());
    }
    return {{"panel", m_panel->port()},
            {"api", m_api->port()},
            {"inner", m_inner->port()},
            {"api_moved", m_apiMoved->port()},
            {"inner_moved", m_innerMoved->port()},
            {"discovery", discovery},
            {"version", version},
            {"refused", m_reserved.refusedPort()},
            {"blackhole", m_reserved.blackholePort()},
            {"tls", m_tls->port()},
            {"host", advertiseHost()}};
}

std::string DemoServer::advertiseHost() const
{
    return m_options.advertiseHost.empty() ? "127.0.0.1" : m_options.advertiseHost;
}

std::string DemoServer::applySwitches(const Json& request)
{
    // Held over both steps, so two requests at once cannot mix one's switches with the other's
    // host changes.
    std::lock_guard lock(m_controlMutex);
    if (auto error = m_switches.apply(request); !error.empty())
        return error;
    return syncHostStates();
}

std::string DemoServer::syncHostStates()
{
    const Behaviour api = m_switches.endpoint("api");
    const Behaviour inner = m_switches.endpoint("inner");
    // Starting from the base each time means that clearing \"moved\" brings the first address back
    // without extra code.
    Addresses handedOut = m_baseAddresses;
    const std::string advertise = advertiseHost();
    if (api.moved)
        handedOut.api = baseAddress(advertise, m_apiMoved->port());
    if (inner.moved)
        handedOut.inner = baseAddress(advertise, m_innerMoved->port());
    // Published before hosts are stopped below, so a client that loses the old address can already
    // get the new one from discovery.
    m_addresses.set(handedOut);
    // A moved host leaves its first port, where connections are then refused.
    std::vector<std::pair<HostServer*, bool>> wanted = {{m_api, api.down || api.moved},
                                                        {m_inner, inner.down || inner.moved}};
    for (int i = 0; i < SwitchBoard::kHostsPerGroup; ++i) {
        wanted.emplace_back(m_discovery[i], m_switches.host("discovery", i).down);
        wanted.emplace_back(m_version[i], m_switches.host("version", i).down);
    }
    // Only differences cause action, so applying the same switches twice leaves the hosts alone.
    for (auto [host, down] : wanted) {
        if (down && host->running())
            host->stop();
        if (!down && !host->running()) {
            // A failure returns at once: the switches stay stored and hosts later in the list keep
            // their old state. The next switch request compares all of them again.
            if (auto error = host->restart(); !error.empty())
                return "switches applied, but " + error;
        }
    }
    return {};
}

} // namespace corvel::demo
