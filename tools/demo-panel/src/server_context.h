#pragma once

#include "account_store.h"
#include "request_counter.h"
#include "respond.h"
#include "subscription_document.h"
#include "switch_board.h"

#include <functional>
#include <mutex>
#include <string>

namespace corvel::demo {

// Base addresses ("http://host:port") the servers hand out.
struct Addresses
{
    std::string panel;        // pages, documents, downloads, control
    std::string api;          // handed out as "cli_api"
    std::string inner;        // handed out as "inner_api"
    std::string refused;      // a port that refuses connections
    std::string blackhole;    // a port whose connections never complete
    std::string untrustedTls; // https with a self-signed certificate
};

// The addresses are only known once every port is bound, while the first
// servers may already answer; reads and the one write go through a lock.
class AddressBook
{
public:
    Addresses get() const
    {
        std::lock_guard lock(m_mutex);
        return m_addresses;
    }
    void set(Addresses addresses)
    {
        std::lock_guard lock(m_mutex);
        m_addresses = std::move(addresses);
    }

private:
    mutable std::mutex m_mutex;
    Addresses m_addresses;
};

// Everything the route handlers share; the demo server owns all of it and
// outlives every request.
struct ServerContext
{
    AccountStore& store;
    SwitchBoard& switches;
    Sleeper& sleeper;
    AddressBook& addressBook;
    RequestCounter& requests;
    ProxyNode node; // where the demo subscription's nodes lead
    // Applies a control request (switches, then hosts going down or up);
    // empty text on success.
    std::function<std::string(const Json&)> applySwitches;
    std::function<Json()> portsJson;
    std::function<std::string()> certificatePem; // of the TLS host

    Addresses addresses() const { return addressBook.get(); }
};

} // namespace corvel::demo
