/*
 * Checks control requests and keeps the resulting switches for other code to read back by name. A
 * request goes through apply, which works on a copy of the state, and applyTo, which validates the
 * keys and writes that copy. The readers take the same mutex and return copies, so no reference
 * into the state outlives the lock. A target without a switch reads as a default Behaviour.
 */
#include "switch_board.h"

#include <array>

namespace corvel::demo {
namespace {

constexpr std::array kEndpointTargets = {
    "login",      "user_info",      "get_sub",         "get_notice",   "get_config",
    "get_plans",  "get_tickets",    "get_traffic_log", "get_orders",   "register",
    "order_save", "order_checkout", "invite_fetch",    "subscription", "page"};

// Accepts the bare group name, or the group with a one-digit host index below kHostsPerGroup. With
// three hosts "discovery.2" passes, while "discovery.3" fails on the digit and "discovery.10" on
// the length.
bool isGroupTarget(const std::string& name, const std::string& group)
{
    if (name == group)
        return true;
    if (name.size() != group.size() + 2 || name.compare(0, group.size(), group) != 0 ||
        name[group.size()] != '.')
        return false;
    const char digit = name.back();
    return digit >= '0' && digit < '0' + SwitchBoard::kHostsPerGroup;
}

bool isHostTarget(const std::string& name)
{
    return name == "api" || name == "inner" || isGroupTarget(name, "discovery") ||
           isGroupTarget(name, "version");
}

std::string applyVersions(std::optional<Json>& slot, const Json& value)
{
    if (value.is_null()) {
        slot.reset();
        return {};
    }
    if (!value.is_object())
        return "\"versions\" must be an object (platform -> {version: address}) or null";
    slot = value;
    return {};
}

std::string applySubscribeBase(std::optional<std::string>& slot, const Json& value)
{
    if (value.is_null()) {
        slot.reset();
        return {};
    }
    if (!value.is_string() || value.get<std::string>().empty())
        return "\"subscribe_base\" must be a non-empty text, \"dead\" or null";
    slot = value.get<std::string>();
    return {};
}

} // namespace

bool SwitchBoard::isKnownTarget(const std::string& name)
{
    for (const char* target : kEndpointTargets) {
        if (name == target)
            return true;
    }
    return isHostTarget(name);
}

// Writes into the given state as it goes and stops at the first error, so after a failure the
// state may hold part of the request and the caller has to discard it.
std::string SwitchBoard::applyTo(State& state, const Json& request)
{
    if (!request.is_object())
        return "the switch request must be a JSON object";
    // Handled before the loop so that the old switches go first wherever the key stands in the
    // object; the other keys of the request then fill the emptied state.
    if (request.contains("reset")) {
        if (!request["reset"].is_boolean())
            return "\"reset\" must be true or false";
        if (request["reset"].get<bool>())
            state = State{};
    }
    for (const auto& [key, value] : request.items()) {
        std::string error;
        if (key == "reset")
            continue;
        if (key == "versions")
            error = applyVersions(state.versions, value);
        else if (key == "subscribe_base")
            error = applySubscribeBase(state.subscribeBase, value);
        else if (!isKnownTarget(key))
            error = "unknown switch target: " + key;
        else if (value.is_null())
            state.targets.erase(key);
        else {
            // The prefix test also matches indexed hosts, so "discovery.1" is parsed by the same
            // rules as "discovery".
            auto parsed = parseBehaviour(value, isHostTarget(key), key.starts_with("discovery"),
                                         key == "subscription");
            error = parsed.error;
            if (error.empty() && parsed.value.moved && key != "api" && key != "inner")
                error = "only \"api\" and \"inner\" can move";
            if (error.empty())
                state.targets[key] = std::move(parsed.value);
        }
        if (!error.empty())
            return key + ": " + error;
    }
    return {};
}

std::string SwitchBoard::apply(const Json& request)
{
    std::lock_guard lock(m_mutex);
    State next = m_state;
    auto error = applyTo(next, request);
    if (error.empty())
        m_state = std::move(next);
    return error;
}

Behaviour SwitchBoard::endpoint(const std::string& name) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_state.targets.find(name);
    return it == m_state.targets.end() ? Behaviour{} : it->second;
}

// Looks for the host's own switch first and for the group's only if there is none. The two are not
// merged: once "version.1" is set, nothing of "version" shows through for host 1.
Behaviour SwitchBoard::host(const std::string& group, int index) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_state.targets.find(group + "." + std::to_string(index));
    if (it == m_state.targets.end())
        it = m_state.targets.find(group);
    return it == m_state.targets.end() ? Behaviour{} : it->second;
}

std::optional<Json> SwitchBoard::versions() const
{
    std::lock_guard lock(m_mutex);
    return m_state.versions;
}

std::optional<std::string> SwitchBoard::subscribeBase() const
{
    std::lock_guard lock(m_mutex);
    return m_state.subscribeBase;
}

Json SwitchBoard::snapshot() const
{
    std::lock_guard lock(m_mutex);
    Json out = Json::object();
    for (const auto& [name, behaviour] : m_state.targets)
        out[name] = behaviour.toJson();
    // Unset values are left out, so a missing key means that no override is in force.
    if (m_state.versions)
        out["versions"] = *m_state.versions;
    if (m_state.subscribeBase)
        out["subscribe_base"] = *m_state.subscribeBase;
    return out;
}

} // namespace corvel::demo
