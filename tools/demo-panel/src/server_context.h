#pragma once

#include "account_store.h"
#include "respond.h"
#include "switch_board.h"

#include <functional>
#include <mutex>
#include <string>

namespace corvel::demo {

// Base addresses ("http://host:port") the servers hand out.
struct Addresses
{
    std::string panel;     // pages, documents, downloads, control
    std::string api;       // handed out as "cli_api"
    std::string inner;     // handed out as "inner_api"
    std::string refused;   // a port that refuses connections
    std::string blackhole; // a port whose connections never complete
};

// Everything the route handlers share. It outlives every server.
class ServerContext
{
public:
    ServerContext(AccountStore& accountStore, SwitchBoard& switchBoard, Sleeper& delays)
        : store(accountStore), switches(switchBoard), sleeper(delays)
    {}

    AccountStore& store;
    SwitchBoard& switches;
    Sleeper& sleeper;
    std::string socksHost = "127.0.0.1";
    int socksPort = 1080;
    // Applies a control request (switches plus hosts going down or up);
    // empty text on success.
    std::function<std::string(const Json&)> applySwitches;
    std::function<Json()> portsJson;

    Addresses addresses() const
    {
        std::lock_guard lock(m_mutex);
        return m_addresses;
    }
    void setAddresses(Addresses addresses)
    {
        std::lock_guard lock(m_mutex);
        m_addresses = std::move(addresses);
    }

private:
    mutable std::mutex m_mutex;
    Addresses m_addresses;
};

} // namespace corvel::demo
