/*
 * Maps account fields to JSON objects, spreads the traffic counters over seven daily records and
 * fills text templates. The functions work from their arguments alone and keep no state. An
 * optional field without a value becomes JSON null through orNull, so its key is present either
 * way.
 */
#include "records.h"

namespace corvel::demo {
namespace {

template <typename T> Json orNull(const std::optional<T>& value)
{
    return value ? Json(*value) : Json();
}

} // namespace

Json userInfoJson(const Account& account)
{
    Json out = Json::object();
    out["email"] = account.email;
    out["transfer_enable"] = account.transferEnable;
    out["created_at"] = account.createdAt;
    out["expired_at"] = orNull(account.expiredAt);
    out["commission_balance"] = account.commissionBalance;
    out["plan_id"] = orNull(account.planId);
    out["uuid"] = account.uuid;
    out["avatar_url"] = nullptr;
    out["last_login_at"] = orNull(account.lastLoginAt);
    out["balance"] = account.balance;
    out["banned"] = account.banned ? 1 : 0;
    return out;
}

Json subscribeJson(const Account& account, const DemoSettings& settings,
                   const std::string& subscribeUrl)
{
    // Null when the account has no plan id or the lookup finds nothing. In the second case "plan"
    // is null while "plan_id" still shows the id.
    const Json* plan = account.planId ? settings.plan(*account.planId) : nullptr;
    Json out = Json::object();
    out["plan_id"] = orNull(account.planId);
    out["token"] = account.subscriptionToken;
    out["expired_at"] = orNull(account.expiredAt);
    out["u"] = account.u;
    out["d"] = account.d;
    out["transfer_enable"] = account.transferEnable;
    out["email"] = account.email;
    out["uuid"] = account.uuid;
    out["plan"] = plan ? *plan : Json();
    out["subscribe_url"] = subscribeUrl;
    out["reset_day"] = account.resetDay;
    return out;
}

Json trafficLogJson(const Account& account, std::int64_t now)
{
    // Spread the used traffic over the last seven days, newest first.
    constexpr int kDays = 7;
    Json out = Json::array();
    // Rounds down to a whole day of 86400 seconds, so 1000000 becomes 950400.
    const std::int64_t today = now - now % 86400;
    for (int day = 0; day < kDays; ++day) {
        const std::int64_t share = kDays - day; // 7 + 6 + ... + 1 = 28 parts
        // Multiplying before dividing keeps small counters from vanishing. Each division still
        // truncates: a counter of 10 gives 2, 2, 1, 1, 1, 0, 0, so the rows can add up to less
        // than the counter.
        out.push_back({{"u", account.u * share / 28},
                       {"d", account.d * share / 28},
                       {"record_at", today - day * 86400},
                       {"server_rate", "1.00"}});
    }
    return out;
}

std::string fillPlaceholders(std::string text,
                             const std::vector<std::pair<std::string, std::string>>& values)
{
    for (const auto& [name, value] : values) {
        const std::string marker = "{{" + name + "}}";
        // The search resumes behind the inserted value, so a value containing its own marker
        // cannot loop forever. Markers of later pairs inside an inserted value are still replaced,
        // which makes the order of the pairs matter.
        for (size_t at = text.find(marker); at != std::string::npos;
             at = text.find(marker, at + value.size()))
            text.replace(at, marker.size(), value);
    }
    return text;
}

} // namespace corvel::demo
