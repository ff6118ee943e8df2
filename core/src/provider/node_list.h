#pragma once

#include "config/load_report.h"
#include "config/profile.h"
#include "config/result.h"

#include <string_view>
#include <vector>

namespace clash::provider {

class NameFilter;

// A provider's file or download as node list: a YAML map whose "proxies" is
// a list of nodes written as in a profile. Anything else (a web page, an
// error text, a base64 link list, an empty list) is refused as a whole, so
// that the list already held is kept. Nodes that cannot be read are left out
// with a warning in `report` naming the provider; nodes `filter` refuses are
// dropped silently (the user asked for that).
Result<std::vector<config::ProxyConfig>> readNodeList(std::string_view text,
                                                      const std::string& provider,
                                                      const NameFilter& filter,
                                                      config::LoadReport& report);

} // namespace clash::provider
