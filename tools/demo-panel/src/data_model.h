#pragma once

#include "json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvel::demo {

struct Account
{
    std::string email;
    std::string passwordHash;
    bool banned = false;
    std::optional<std::int64_t> planId;
    std::int64_t transferEnable = 0; // bytes per period
    std::int64_t u = 0;
    std::int64_t d = 0;
    std::optional<std::int64_t> expiredAt; // seconds since 1970; empty: never
    std::int64_t createdAt = 0;
    std::optional<std::int64_t> lastLoginAt;
    std::int64_t commissionBalance = 0; // hundredths
    std::int64_t balance = 0;           // hundredths
    int resetDay = 1;
    std::string uuid;
    std::string subscriptionToken; // the secret part of "subscribe_url"
    Json tickets = Json::array();
};

struct InviteCode
{
    std::string code;
    std::string owner;
    int usesLeft = 0;
    int used = 0;
};

// What the data file fixes for the whole run.
struct DemoSettings
{
    std::string clientKey;     // expected "X-CLI" header
    std::string endpointToken; // expected "skt" query value
    bool inviteRequired = false;
    int minPasswordLength = 8;
    std::vector<Json> plans; // full plan objects, every key present
    Json notices = Json::array();
    Json commConfig = Json::object();
    Json versions = Json::object(); // platform -> {version: address}
    std::vector<std::string> subscriptionTemplate;

    const Json* plan(std::int64_t id) const;
};

struct DemoData
{
    DemoSettings settings;
    std::vector<Account> accounts;
    std::vector<InviteCode> invites;
};

} // namespace corvel::demo
