/*
 * Holds the login and registration handlers and the helpers that panel routes are built from.
 * addRoute() wraps each handler so that a request is counted, passed to answer() with its target's
 * switch, and then handled. Handlers read the body with readJsonBody(), ask the store, and
 * translate its result into a status and message.
 */
#include "panel_routes.h"

#include "records.h"

namespace corvel::demo {
namespace {

// A missing or non-text member becomes empty text, so {"email": 5} reaches the store as an empty
// email instead of throwing.
std::string textMember(const Json& body, const char* key)
{
    return body.contains(key) && body[key].is_string() ? body[key].get<std::string>() : "";
}

void login(ServerContext& context, const httplib::Request& request, httplib::Response& response)
{
    Json body;
    if (!readJsonBody(request, response, body))
        return;
    const auto result =
        context.store.signIn(textMember(body, "email"), textMember(body, "password"));
    switch (result.kind) {
    case AccountStore::SignInKind::Invalid:
        sendMessage(response, 401, "邮箱或密码错误");
        return;
    case AccountStore::SignInKind::Banned:
        sendMessage(response, 403, "该账户已被停止使用");
        return;
    case AccountStore::SignInKind::Ok:
        sendJson(response, 200, {{"data", {{"is_admin", 0}, {"auth_data", result.token}}}});
        return;
    }
}

void registerAccount(ServerContext& context, const httplib::Request& request,
                     httplib::Response& response)
{
    Json body;
    if (!readJsonBody(request, response, body))
        return;
    const auto result = context.store.registerAccount(
        textMember(body, "email"), textMember(body, "password"), textMember(body, "invite_code"));
    if (!result.error.empty()) {
        sendMessage(response, 422, result.error);
        return;
    }
    // Same shape as a successful login, so a new account is signed in with the returned token
    // straight away.
    sendJson(response, 200, {{"data", {{"is_admin", 0}, {"auth_data", result.token}}}});
}

} // namespace

bool readJsonBody(const httplib::Request& request, httplib::Response& response, Json& body)
{
    // Parsing without exceptions marks bad input as discarded. Arrays and bare values are refused
    // too, since callers look members up by key.
    body = Json::parse(request.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
        sendMessage(response, 422, "请求参数必须是 JSON 对象");
        return false;
    }
    return true;
}

std::optional<Account> authorised(const ServerContext& context, const httplib::Request& request,
                                  httplib::Response& response)
{
    // An empty result means the 403 is already written, so callers must return without touching
    // the response.
    auto account = context.store.accountForToken(request.get_header_value("Authorization"));
    if (!account)
        sendMessage(response, 403, "未登录或登陆已过期");
    return account;
}

void addRoute(httplib::Server& server, ServerContext& context, const std::string& method,
              const std::string& path, const std::string& target, RouteHandler handler)
{
    // The target and handler are owned by the lambda, but the context is held by reference and
    // must outlive the server.
    auto wrapped = [&context, target, handler = std::move(handler)](const httplib::Request& request,
                                                                    httplib::Response& response) {
        // Counted before the switch is consulted, so requests answered with a switched failure are
        // included.
        context.requests.add(target);
        // The switch is looked up on each request, so a change takes effect without registering
        // routes again.
        answer(context.switches.endpoint(target), context.sleeper, response,
               [&](httplib::Response& out) { handler(request, out); });
    };
    // Any method other than "POST" is registered as GET.
    if (method == "POST")
        server.Post(path, std::move(wrapped));
    else
        server.Get(path, std::move(wrapped));
}

void addPassportRoutes(httplib::Server& server, ServerContext& context)
{
    addRoute(
        server, context, "POST", "/api/v1/passport/auth/login", "login",
        [&context](const auto& request, auto& response) { login(context, request, response); });
    addRoute(server, context, "POST", "/api/v1/passport/auth/register", "register",
             [&context](const auto& request, auto& response) {
                 registerAccount(context, request, response);
             });
}

} // namespace corvel::demo
