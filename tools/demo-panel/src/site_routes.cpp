/*
 * Registers the web page, the subscription download, small helper addresses and the control
 * endpoint on an httplib server. The page and the subscription go through addRoute with a switch
 * target, while the other routes are registered directly on the server. Handlers hold the
 * ServerContext by reference, so it must outlive them. Control requests are first checked for a
 * loopback peer, then read or change the switches, which the subscription handler looks up afresh
 * for each request.
 */
#include "site_routes.h"

#include "panel_routes.h"
#include "subscription_document.h"
#include "web_page.h"

namespace corvel::demo {
namespace {

constexpr int kSlowCandidateMs = 10'000;

// The "document" and "headers" switches change what the download carries.
void subscription(ServerContext& context, const httplib::Request& request,
                  httplib::Response& response)
{
    auto account = context.store.accountForSubscription(request.get_param_value("token"));
    if (!account) {
        sendMessage(response, 403, "token is error");
        return;
    }
    // The name must match the target given to addRoute for this path, or the two would follow
    // different switches.
    const Behaviour behaviour = context.switches.endpoint("subscription");
    response.set_header("subscription-userinfo", subscriptionUserInfo(*account));
    response.set_header("profile-update-interval", "24");
    response.set_header("content-disposition", "attachment; filename=corvel-demo.yaml");
    // An empty name and "extra_node" both lead to the account's own document, the latter with one
    // more node. Any other name selects a replacement.
    const bool replaced = !behaviour.document.empty() && behaviour.document != "extra_node";
    response.set_content(replaced ? replacementDocument(behaviour.document)
                                  : subscriptionDocument(context.store.settings(), *account,
                                                         context.node,
                                                         behaviour.document == "extra_node"),
                         "text/yaml; charset=utf-8");
    // Runs last so that a switch can override every header set above, the content type included.
    // set_header adds to a multimap, so the old value is erased first; an entry without text just
    // removes the header.
    for (const auto& [name, text] : behaviour.headers) {
        response.headers.erase(name);
        if (text)
            response.set_header(name, *text);
    }
}

} // namespace

void addSiteRoutes(httplib::Server& server, ServerContext& context)
{
    addRoute(server, context, "GET", "/", "page", [](const auto&, auto& response) {
        response.set_content(std::string(webPageHtml()), "text/html; charset=utf-8");
    });
    addRoute(server, context, "GET", "/api/v1/client/subscribe", "subscription",
             [&context](const auto& request, auto& response) {
                 subscription(context, request, response);
             });
    // The pattern admits no slash, so only a single path segment matches. The name is echoed in
    // the text and no file is opened.
    server.Get(R"(/download/([A-Za-z0-9._-]+))", [](const auto& request, auto& response) {
        response.set_content("Corvel Pro demo download: " + request.matches[1].str() + "\n",
                             "text/plain");
    });
    // Candidate addresses that answer with a chosen status, or too late.
    server.Get(R"(/__status/([1-5][0-9][0-9]))", [](const auto& request, auto& response) {
        // The pattern admits only 100 to 599, so stoi cannot throw.
        response.status = std::stoi(request.matches[1].str());
    });
    server.Get("/__slow", [&context](const auto&, auto& response) {
        // The result is ignored: a shutdown merely makes the answer come early.
        context.sleeper.sleepFor(kSlowCandidateMs);
        response.set_content("slow", "text/plain");
    });
}

bool isLoopbackPeer(const std::string& address)
{
    return address.starts_with("127.") || address == "::1" || address.starts_with("::ffff:127.");
}

void addControlRoutes(httplib::Server& server, ServerContext& context)
{
    server.Get("/__control", [&context](const auto& request, auto& response) {
        if (!isLoopbackPeer(request.remote_addr))
            return sendMessage(response, 403, "the control endpoint answers loopback peers only");
        sendJson(response, 200,
                 {{"ports", context.portsJson()},
                  {"switches", context.switches.snapshot()},
                  {"requests", context.requests.snapshot()},
                  {"tls_certificate", context.certificatePem()}});
    });
    server.Post("/__control", [&context](const auto& request, auto& response) {
        if (!isLoopbackPeer(request.remote_addr))
            return sendMessage(response, 403, "the control endpoint answers loopback peers only");
        // With exceptions turned off, bad JSON yields a discarded value instead of throwing.
        const Json body = Json::parse(request.body, nullptr, false);
        if (body.is_discarded())
            return sendMessage(response, 400, "the body must be JSON");
        if (auto error = context.applySwitches(body); !error.empty())
            return sendMessage(response, 400, error);
        // The snapshot is taken after the change, so the caller sees the switches as they now
        // stand.
        sendJson(response, 200, {{"ok", true}, {"switches", context.switches.snapshot()}});
    });
}

} // namespace corvel::demo
