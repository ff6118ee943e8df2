#pragma once

#include "data_model.h"

#include <string>

namespace corvel::demo {

// The panel's JSON forms of an account, in the key order the panel uses.
Json userInfoJson(const Account& account);
Json subscribeJson(const Account& account, const DemoSettings& settings,
                   const std::string& subscribeUrl);
// A week of traffic records made up from the account's counters.
Json trafficLogJson(const Account& account, std::int64_t now);

// Substitutes "{{name}}" placeholders; unknown placeholders stay as written.
std::string fillPlaceholders(std::string text,
                             const std::vector<std::pair<std::string, std::string>>& values);

} // namespace corvel::demo
