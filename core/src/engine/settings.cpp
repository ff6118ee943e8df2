/*
 * Converts the general settings between the profile, JSON and the live Settings value. Incoming
 * JSON goes through apply, which hands each member to applyOne, and that picks a typed reader by
 * key. The readers report a bad value by returning false, and apply then drops the whole change.
 */
#include "engine/settings.h"

#include "log/logger.h"

#include <algorithm>
#include <asio/ip/address.hpp>

namespace clash::engine {
namespace {

std::string lower(std::string text)
{
    // The lambda takes unsigned char because tolower is undefined for negative values, which a
    // plain char may hold for non-ASCII bytes.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Ports arrive as numbers or, from some panels, as digit strings.
bool readPort(const nlohmann::json& value, uint16_t& out)
{
    // Stays -1 for any JSON type other than an integer or a string, so the range check below
    // refuses those too.
    long long number = -1;
    if (value.is_number_integer()) {
        number = value.get<long long>();
    } else if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        // Five digits are enough for 65535 and keep stoll from overflowing. Signs and spaces are
        // refused, "00080" reads as 80, and "70000" passes here but fails the range check.
        if (text.empty() || text.size() > 5 ||
            !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        number = std::stoll(text);
    }
    if (number < 0 || number > 65535)
        return false;
    out = static_cast<uint16_t>(number);
    return true;
}

bool readBool(const nlohmann::json& value, bool& out)
{
    if (!value.is_boolean())
        return false;
    out = value.get<bool>();
    return true;
}

// Accepts the mode in any letter case; out is untouched when the text is not a known mode.
bool readMode(const nlohmann::json& value, config::Mode& out)
{
    if (!value.is_string())
        return false;
    const std::string mode = lower(value.get<std::string>());
    if (mode == "rule")
        out = config::Mode::Rule;
    else if (mode == "global")
        out = config::Mode::Global;
    else if (mode == "direct")
        out = config::Mode::Direct;
    else
        return false;
    return true;
}

bool readUsers(const nlohmann::json& value, std::vector<config::InboundUser>& out)
{
    if (!value.is_array())
        return false;
    // Collected apart from out, so one bad entry leaves the old list whole. An empty array is
    // valid and clears the list.
    std::vector<config::InboundUser> users;
    for (const auto& entry : value) {
        if (!entry.is_string())
            return false;
        const auto& text = entry.get_ref<const std::string&>();
        // Splits at the first colon only, so a password may contain colons: "user:a:b" gives
        // "user" and "a:b". An empty name is refused, while "user:" is accepted with an empty
        // password.
        const size_t colon = text.find(':');
        if (colon == std::string::npos || colon == 0)
            return false;
        users.push_back({text.substr(0, colon), text.substr(colon + 1)});
    }
    out = std::move(users);
    return true;
}

// Returns false for an unknown key as well as for a bad value. It may already have changed s by
// then, so the caller must discard s on failure.
bool applyOne(Settings& s, const std::string& key, const nlohmann::json& value)
{
    if (key == "port")
        return readPort(value, s.port);
    if (key == "socks-port")
        return readPort(value, s.socksPort);
    if (key == "redir-port")
        return readPort(value, s.redirPort);
    if (key == "tproxy-port")
        return readPort(value, s.tproxyPort);
    if (key == "mixed-port")
        return readPort(value, s.mixedPort);
    if (key == "allow-lan")
        return readBool(value, s.allowLan);
    if (key == "ipv6")
        return readBool(value, s.ipv6);
    if (key == "mode")
        return readMode(value, s.mode);
    if (key == "authentication")
        return readUsers(value, s.authentication);
    if (key == "log-level") {
        if (!value.is_string() || !log::parseLevel(lower(value.get<std::string>())))
            return false;
        // Stored in lower case, the same form in which fromProfile keeps it.
        s.logLevel = lower(value.get<std::string>());
        return true;
    }
    if (key == "bind-address") {
        if (!value.is_string())
            return false;
        const std::string address = value.get<std::string>();
        asio::error_code ec;
        // "*" is not an IP address and skips parsing, which leaves ec clear. Anything else must be
        // a literal IPv4 or IPv6 address; host names fail.
        if (address != "*")
            asio::ip::make_address(address, ec);
        // Assigned before the verdict is returned, which is harmless only because apply works on a
        // copy.
        s.bindAddress = address;
        return !ec;
    }
    return false;
}

} // namespace

std::string modeName(config::Mode mode)
{
    switch (mode) {
    case config::Mode::Global:
        return "global";
    case config::Mode::Direct:
        return "direct";
    case config::Mode::Rule:
        break;
    }
    // Rule shares this return with any value outside the enum, so the result is always a name that
    // readMode accepts.
    return "rule";
}

Settings Settings::fromProfile(const config::Profile& profile)
{
    Settings s;
    s.port = profile.port;
    s.socksPort = profile.socksPort;
    s.redirPort = profile.redirPort;
    s.tproxyPort = profile.tproxyPort;
    s.mixedPort = profile.mixedPort;
    s.authentication = profile.authentication;
    s.allowLan = profile.allowLan;
    s.bindAddress = profile.bindAddress;
    s.mode = profile.mode;
    // An unknown level in the profile falls back to "info" here, whereas apply refuses one.
    s.logLevel = log::parseLevel(lower(profile.logLevel)) ? lower(profile.logLevel) : "info";
    s.ipv6 = profile.ipv6;
    return s;
}

// The keys match those of applyOne, but the output is not always valid input for apply:
// "authentication" lists bare names, and an entry without a colon is refused there.
nlohmann::ordered_json Settings::toJson() const
{
    nlohmann::ordered_json users = nlohmann::ordered_json::array();
    for (const auto& user : authentication)
        users.push_back(user.username);
    return {
        {"port", port},
        {"socks-port", socksPort},
        {"redir-port", redirPort},
        {"tproxy-port", tproxyPort},
        {"mixed-port", mixedPort},
        {"authentication", users},
        {"allow-lan", allowLan},
        {"bind-address", bindAddress},
        {"mode", modeName(mode)},
        {"log-level", logLevel},
        {"ipv6", ipv6},
    };
}

Status Settings::apply(const nlohmann::json& object)
{
    if (!object.is_object() || object.empty())
        return Status::failure("expected a JSON object of settings");
    // Changes gather in a copy and replace the current values only after the last member is
    // accepted. For example, {"ipv6": "yes", "port": 8080} fails on ipv6 and leaves the port as it
    // was.
    Settings changed = *this;
    for (const auto& [key, value] : object.items())
        if (!applyOne(changed, key, value))
            return Status::failure("invalid or unknown setting '" + key + "'");
    *this = std::move(changed);
    return std::monostate{};
}

} // namespace clash::engine
