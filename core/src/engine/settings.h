#pragma once

#include "config/profile.h"
#include "config/result.h"

#include <nlohmann/json.hpp>

namespace clash::engine {

// The general settings of the running core: taken from the profile, changed
// live by PATCH /configs and change_config_field.
struct Settings
{
    uint16_t port = 0;
    uint16_t socksPort = 0;
    uint16_t redirPort = 0;
    uint16_t tproxyPort = 0;
    uint16_t mixedPort = 0;
    std::vector<config::InboundUser> authentication;
    bool allowLan = false;
    std::string bindAddress = "*";
    config::Mode mode = config::Mode::Rule;
    std::string logLevel = "info";
    bool ipv6 = false;

    static Settings fromProfile(const config::Profile& profile);

    // Keys in the order dashboards and the client expect. Passwords of
    // "authentication" are never reported: only user names are listed.
    nlohmann::ordered_json toJson() const;

    // Applies every member of object, or none when one is invalid.
    Status apply(const nlohmann::json& object);
};

std::string modeName(config::Mode mode);

} // namespace clash::engine
