#pragma once

#include "behaviour.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace corvel::demo {

// The switches currently set, shared by every server thread. A control
// request is applied whole or not at all.
//
// Targets: the panel endpoint names ("login", "user_info", ...), the extra
// routes "order_save", "order_checkout", "invite_fetch", "subscription" and
// "page", and the hosts "api", "inner", "discovery", "discovery.N", "version",
// "version.N" (a group name applies to every host of the group that has no
// switch of its own). Top-level keys besides targets: "reset" (clear every
// switch first), "versions" (the version document to serve; null restores
// the data file's) and "subscribe_base" (base address put into
// "subscribe_url": an address, "dead", or null for the panel itself).
class SwitchBoard
{
public:
    static constexpr int kHostsPerGroup = 3;

    // Returns the empty text on success, else what was wrong (nothing applied).
    std::string apply(const Json& request);

    Behaviour endpoint(const std::string& name) const;
    Behaviour host(const std::string& group, int index) const;
    std::optional<Json> versions() const;
    std::optional<std::string> subscribeBase() const;
    Json snapshot() const;

    static bool isKnownTarget(const std::string& name);

private:
    struct State
    {
        std::map<std::string, Behaviour> targets;
        std::optional<Json> versions;
        std::optional<std::string> subscribeBase;
    };
    static std::string applyTo(State& state, const Json& request);

    mutable std::mutex m_mutex;
    State m_state;
};

} // namespace corvel::demo
