/*
 * Serves the signed-in user's orders and invites. Every handler first turns the request's token
 * into an account through authorised(), and the two POST handlers then read a JSON body and check
 * its fields before calling the store. The store does the order work and returns data or an error
 * text, which reply() turns into a 200 or a 422.
 */
#include "panel_routes.h"

namespace corvel::demo {
namespace {

void reply(httplib::Response& response, const AccountStore::OrderResult& result)
{
    if (!result.error.empty())
        sendMessage(response, 422, result.error);
    else
        sendJson(response, 200, {{"data", result.data}});
}

void saveOrder(ServerContext& context, const httplib::Request& request, httplib::Response& response)
{
    auto account = authorised(context, request, response);
    Json body;
    // The account is tested first, so a request without a valid token never has its body parsed.
    // Both helpers have already written their error response when they fail, hence the bare
    // return.
    if (!account || !readJsonBody(request, response, body))
        return;
    // contains() has to come before the index, because [] on a mutable object inserts a missing
    // key. The integer test also rejects a quoted id such as "3".
    if (!body.contains("plan_id") || !body["plan_id"].is_number_integer() ||
        !body.contains("period") || !body["period"].is_string()) {
        sendMessage(response, 422, "请选择订阅和周期");
        return;
    }
    // The email comes from the token's account, not from the body, so an order is always placed
    // for the caller.
    reply(response, context.store.createOrder(account->email, body["plan_id"].get<std::int64_t>(),
                                              body["period"].get<std::string>()));
}

void checkout(ServerContext& context, const httplib::Request& request, httplib::Response& response)
{
    auto account = authorised(context, request, response);
    Json body;
    if (!account || !readJsonBody(request, response, body))
        return;
    if (!body.contains("trade_no") || !body["trade_no"].is_string()) {
        sendMessage(response, 422, "缺少订单号");
        return;
    }
    reply(response, context.store.checkout(account->email, body["trade_no"].get<std::string>()));
}

} // namespace

void addOrderRoutes(httplib::Server& server, ServerContext& context)
{
    addRoute(server, context, "GET", "/api/v1/user/order/fetch", "get_orders",
             [&context](const auto& request, auto& response) {
                 // A failed lookup needs no else branch, since authorised() has already sent the
                 // 403.
                 if (auto account = authorised(context, request, response))
                     sendJson(response, 200, {{"data", context.store.orders(account->email)}});
             });
    addRoute(server, context, "GET", "/api/v1/user/invite/fetch", "invite_fetch",
             [&context](const auto& request, auto& response) {
                 if (auto account = authorised(context, request, response))
                     sendJson(response, 200, {{"data", context.store.invites(account->email)}});
             });
    // The demo has no payment provider: checkout marks the order paid.
    addRoute(
        server, context, "POST", "/api/v1/user/order/save", "order_save",
        [&context](const auto& request, auto& response) { saveOrder(context, request, response); });
    addRoute(
        server, context, "POST", "/api/v1/user/order/checkout", "order_checkout",
        [&context](const auto& request, auto& response) { checkout(context, request, response); });
}

} // namespace corvel::demo
