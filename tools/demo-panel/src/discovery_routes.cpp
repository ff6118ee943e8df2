/*
 * Serves the two JSON documents a client reads from a discovery host and a version host. Both
 * routes pass through answer() with the behaviour switched on for that host index, then through
 * admitted(), and only then build a document. The discovery document is put together from the
 * current addresses and the behaviour, which can place odd candidates before the real address or
 * drop it. The version document starts from the switched versions or the store's settings and gets
 * the panel address filled in.
 */
#include "discovery_routes.h"

#include "password_hash.h"
#include "records.h"

namespace corvel::demo {
namespace {

// Maps a switch word to one substitute address. "number" deliberately gives a JSON number where
// the client expects text, and a word not listed here ends up as empty text.
Json candidate(const std::string& kind, const Addresses& addresses)
{
    if (kind == "dead")
        return addresses.refused;
    if (kind == "blackhole")
        return addresses.blackhole;
    if (kind == "untrusted_tls")
        return addresses.untrustedTls;
    if (kind == "not_found")
        return addresses.panel + "/__status/404";
    if (kind == "created")
        return addresses.panel + "/__status/201";
    if (kind == "slow")
        return addresses.panel + "/__slow";
    if (kind == "number")
        return 12345;
    return "";
}

// Puts the prepended candidates before the real address, then shapes the result. With prepend
// ["dead"] and real set, the "list" form gives [refused, real], while another form gives just the
// refused address.
Json addressValue(const std::string& form, const Behaviour& behaviour, const Addresses& addresses,
                  const std::string& real)
{
    Json list = Json::array();
    for (const auto& kind : behaviour.prepend)
        list.push_back(candidate(kind, addresses));
    if (behaviour.real)
        list.push_back(real);
    if (form == "list")
        return list;
    // Forms other than "list" carry one value, so candidates after the first are dropped; with
    // nothing to offer the value is null, not an empty array.
    return list.empty() ? Json() : list.front();
}

// Both host kinds check the endpoint token and the client key before
// answering; a mismatch is refused like the provider does.
bool admitted(const ServerContext& context, const httplib::Request& request,
              httplib::Response& response)
{
    const auto& settings = context.store.settings();
    if (!constantTimeEquals(request.get_param_value("skt"), settings.endpointToken)) {
        sendMessage(response, 403, "invalid skt");
        return false;
    }
    if (!constantTimeEquals(request.get_header_value("X-CLI"), settings.clientKey)) {
        sendMessage(response, 403, "unknown client");
        return false;
    }
    if (request.get_param_value("platform").empty()) {
        sendMessage(response, 400, "platform is required");
        return false;
    }
    return true;
}

Json versionDocument(const ServerContext& context)
{
    // The document is a local copy, so filling in placeholders below changes neither the switches
    // nor the store's settings.
    Json document = context.switches.versions().value_or(context.store.settings().versions);
    const std::vector<std::pair<std::string, std::string>> values = {
        {"panel", context.addresses().panel}};
    for (auto& [platform, versions] : document.items()) {
        // Switched versions may have any shape, so entries that are not objects and addresses that
        // are not text go out untouched.
        if (!versions.is_object())
            continue;
        for (auto& [version, address] : versions.items()) {
            if (address.is_string())
                address = fillPlaceholders(address.get<std::string>(), values);
        }
    }
    return document;
}

} // namespace

Json discoveryDocument(const Behaviour& behaviour, const Addresses& addresses,
                       const std::string& platform)
{
    Json document = Json::object();
    const std::tuple<const char*, const char*, const std::string&> keys[] = {
        {"cli_api", "list", addresses.api},
        {"inner_api", "list", addresses.inner},
        {"url", "text", addresses.panel}};
    // The second column is the form used when the behaviour names none: a list for the two API
    // keys, single text for "url". An omitted key is left out altogether instead of being null.
    for (const auto& [key, fallback, real] : keys) {
        if (!behaviour.omits(key))
            document[key] =
                addressValue(behaviour.formOf(key, fallback), behaviour, addresses, real);
    }
    document["platform"] = platform;
    return document;
}

void addDiscoveryRoutes(httplib::Server& server, ServerContext& context, int index)
{
    server.Get("/api/pro_info", [&context, index](const auto& request, auto& response) {
        // One copy of the behaviour drives both answer() and the document, so a switch changed in
        // mid-request cannot mix two settings in one reply.
        const auto behaviour = context.switches.host("discovery", index);
        answer(behaviour, context.sleeper, response, [&](httplib::Response& out) {
            if (!admitted(context, request, out))
                return;
            sendJson(out, 200,
                     discoveryDocument(behaviour, context.addresses(),
                                       request.get_param_value("platform")));
        });
    });
}

void addVersionRoutes(httplib::Server& server, ServerContext& context, int index)
{
    server.Get("/api/pro_version_info", [&context, index](const auto& request, auto& response) {
        answer(context.switches.host("version", index), context.sleeper, response,
               [&](httplib::Response& out) {
                   if (admitted(context, request, out))
                       sendJson(out, 200, versionDocument(context));
               });
    });
}

} // namespace corvel::demo
