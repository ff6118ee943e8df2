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
// demo nodes lead to.
std::string subscriptionDocument(const DemoSettings& settings, const Account& account,
                                 const ProxyNode& node);

// The "subscription-userinfo" header value subscription clients read.
std::string subscriptionUserInfo(const Account& account);

} // namespace corvel::demo
