/*
 * Registers the GET routes a signed-in user reads: account data, subscription, notices,
 * configuration, tickets, traffic log and plans. Each handler first asks authorised for the
 * account and sends nothing itself when there is none. Most routes differ only in the function
 * that turns the account into JSON; the plan route has its own handler because of its optional
 * "id" parameter.
 */
#include "panel_routes.h"
#include "records.h"

#include <charconv>

namespace corvel::demo {
namespace {

std::string subscribeUrl(const ServerContext& context, const Account& account)
{
    const auto addresses = context.addresses();
    std::string base = context.switches.subscribeBase().value_or(addresses.panel);
    if (base == "dead")
        base = addresses.refused;
    else if (base == "untrusted_tls")
        base = addresses.untrustedTls;
    return base + "/api/v1/client/subscribe?token=" + account.subscriptionToken;
}

// Registers an authenticated GET whose answer is {"data": produce(account)}.
void addAccountRoute(httplib::Server& server, ServerContext& context, const std::string& path,
                     const std::string& target, std::function<Json(const Account&)> produce)
{
    addRoute(server, context, "GET", path, target,
             [&context, produce = std::move(produce)](const auto& request, auto& response) {
                 if (auto account = authorised(context, request, response))
                     sendJson(response, 200, {{"data", produce(*account)}});
             });
}

void plans(ServerContext& context, const httplib::Request& request, httplib::Response& response)
{
    if (!authorised(context, request, response))
        return;
    const auto& settings = context.store.settings();
    if (!request.has_param("id")) {
        sendJson(response, 200, {{"data", settings.plans}});
        return;
    }
    const auto text = request.get_param_value("id");
    std::int64_t id = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
    // The whole text must be a number: "12a" stops before the end, and empty or overflowing text
    // sets ec. All of these get the same 422 as an id without a plan.
    const Json* plan =
        ec == std::errc{} && end == text.data() + text.size() ? settings.plan(id) : nullptr;
    if (!plan) {
        sendMessage(response, 422, "该订阅不存在");
        return;
    }
    sendJson(response, 200, {{"data", *plan}});
}

} // namespace

void addUserRoutes(httplib::Server& server, ServerContext& context)
{
    // The handlers run after this function has returned, so the context and settings they refer to
    // must outlive the server's last request.
    const auto& settings = context.store.settings();
    addAccountRoute(server, context, "/api/v1/user/info", "user_info", userInfoJson);
    addAccountRoute(server, context, "/api/v1/user/getSubscribe", "get_sub",
                    [&context](const Account& account) {
                        return subscribeJson(account, context.store.settings(),
                                             subscribeUrl(context, account));
                    });
    addAccountRoute(server, context, "/api/v1/user/notice/fetch", "get_notice",
                    [&settings](const Account&) { return settings.notices; });
    addAccountRoute(server, context, "/api/v1/user/comm/config", "get_config",
                    [&settings](const Account&) { return settings.commConfig; });
    addAccountRoute(server, context, "/api/v1/user/ticket/fetch", "get_tickets",
                    [](const Account& account) { return account.tickets; });
    addAccountRoute(server, context, "/api/v1/user/stat/getTrafficLog", "get_traffic_log",
                    [](const Account& account) { return trafficLogJson(account, unixNow()); });
    addRoute(
        server, context, "GET", "/api/v1/user/plan/fetch", "get_plans",
        [&context](const auto& request, auto& response) { plans(context, request, response); });
}

} // namespace corvel::demo
