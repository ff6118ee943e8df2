#pragma once

#include "account_store.h"
#include "host_server.h"
#include "options.h"
#include "reserved_ports.h"
#include "respond.h"
#include "self_signed_certificate.h"
#include "server_context.h"
#include "switch_board.h"

#include <memory>
#include <vector>

namespace corvel::demo {

// The whole demo provider: the panel (API, pages, control endpoint), the
// API and internal API addresses discovery hands out, three discovery hosts
// and three version hosts, each on its own port.
class DemoServer
{
public:
    DemoServer(const Options& options, DemoData data);
    ~DemoServer();
    DemoServer(const DemoServer&) = delete;
    DemoServer& operator=(const DemoServer&) = delete;

    // Binds every port and starts serving; empty text on success.
    std::string start();
    void stop();

    // {"panel": P, "api": A, "inner": I, "api_moved": M, "inner_moved": N,
    //  "discovery": [...], "version": [...], "refused": R, "blackhole": B,
    //  "tls": T, "host": H}
    Json portsJson() const;
    // A control request: switches, then hosts taken down or brought back.
    std::string applySwitches(const Json& request);

private:
    HostServer& addHost(const std::string& name, std::function<void(httplib::Server&)> routes,
                        HostServer::Factory factory = {});
    std::string syncHostStates();
    std::string advertiseHost() const;

    const Options m_options;
    ReservedPorts m_reserved;
    SelfSignedCertificate m_certificate;
    Sleeper m_sleeper;
    SwitchBoard m_switches;
    AccountStore m_store;
    AddressBook m_addresses;
    RequestCounter m_requests;
    ServerContext m_context;
    std::mutex m_controlMutex; // one control request at a time
    HostServer* m_panel = nullptr;
    HostServer* m_api = nullptr;
    HostServer* m_inner = nullptr;
    // Where "api" and "inner" serve while their "moved" switch is set.
    HostServer* m_apiMoved = nullptr;
    HostServer* m_innerMoved = nullptr;
    Addresses m_baseAddresses; // as handed out with no host moved
    HostServer* m_tls = nullptr;
    std::vector<HostServer*> m_discovery;
    std::vector<HostServer*> m_version;
    std::vector<std::unique_ptr<HostServer>> m_hosts;
};

} // namespace corvel::demo
