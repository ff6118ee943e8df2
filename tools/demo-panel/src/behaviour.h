#pragma once

#include "json.h"

#include <optional>
#include <string>
#include <vector>

namespace corvel::demo {

// What the body of an answer looks like when a switch overrides it.
// Endless: status 200 and a body without a length that never ends (it stops
// after 256 MiB or when the client leaves); Trickle: status 200 and a line
// every 200 ms that never stalls long enough for a receive time-out (it
// stops after two minutes, or at shutdown).
enum class BodyMode { Default, NonJson, Empty, Custom, Endless, Trickle };

// Documents the subscription can serve in place of the account's profile.
inline constexpr const char* kDocumentKinds[] = {"not_profile", "unsupported_nodes", "extra_node"};

// Kinds of extra candidate address a discovery host can put in front of
// the real one, each failing validation in its own way.
inline constexpr const char* kCandidateKinds[] = {
    "dead", "blackhole", "untrusted_tls", "not_found", "created", "slow", "number", "empty"};

// How one endpoint or host answers while a switch is set. The default value
// means "answer normally".
struct Behaviour
{
    int delayMs = 0;
    int status = 0; // 0: the endpoint's own status
    BodyMode body = BodyMode::Default;
    Json json;                   // the body for BodyMode::Custom
    std::optional<Json> message; // "message" of a forced error answer (text or null)
    bool down = false;           // hosts only: stop listening
    bool moved = false;          // "api" and "inner" only: served and handed out elsewhere
    // discovery hosts only
    std::vector<std::pair<std::string, std::string>> forms; // key -> "list" | "text"
    std::vector<std::string> prepend;                       // candidate kinds
    std::vector<std::string> omit;                          // keys left out
    bool real = true; // false: only the prepended candidates, not the real address
    // subscription only
    std::string document; // one of kDocumentKinds, or empty for the account's profile
    // Response headers replaced (a text) or left out (nullopt).
    std::vector<std::pair<std::string, std::optional<std::string>>> headers;

    std::string formOf(const std::string& key, const std::string& fallback) const;
    bool omits(const std::string& key) const;
    Json toJson() const;
};

struct BehaviourParse
{
    Behaviour value;
    std::string error; // empty when parsing succeeded
};

// Reads one switch object; `isHost`, `isDiscovery` and `isSubscription`
// allow the fields that only make sense for those targets.
BehaviourParse parseBehaviour(const Json& object, bool isHost, bool isDiscovery,
                              bool isSubscription = false);

} // namespace corvel::demo
