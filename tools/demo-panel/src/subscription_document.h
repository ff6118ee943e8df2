#pragma once

#include "data_model.h"

#include <string>

namespace corvel::demo {

struct ProxyNode
{
    std::string host = "127.0.0.1";
    int port = 1080;
};

// The account's Clash profile, made from the data file's template. The
// template's "{{socks_host}}" and "{{socks_port}}" name the local proxy the
// demo nodes lead to; "{{extra_node}}" and "{{extra_member}}" stand on lines
// of their own and are empty unless `extraNode` asks for a third node (a
// changed profile, as a refresh would bring).
std::string subscriptionDocument(const DemoSettings& settings, const Account& account,
                                 const ProxyNode& node, bool extraNode = false);

// What the "document" switch serves instead: "not_profile" (YAML that is
// no profile, as a panel's notice) or "unsupported_nodes" (a profile whose
// every node is of a kind the core cannot run).
std::string replacementDocument(const std::string& kind);

// The "subscription-userinfo" header value subscription clients read.
std::string subscriptionUserInfo(const Account& account);

} // namespace corvel::demo
