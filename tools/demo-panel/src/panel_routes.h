#pragma once

#include "server_context.h"

#include <httplib.h>

namespace corvel::demo {

// The panel JSON API under "/api/v1/" (sign-in, registration, the user's
// records, plans, orders), served on both the API and the internal API port.
void addPassportRoutes(httplib::Server& server, ServerContext& context);
void addUserRoutes(httplib::Server& server, ServerContext& context);
void addOrderRoutes(httplib::Server& server, ServerContext& context);

// Parses a JSON object body; answers 422 and returns false otherwise.
bool readJsonBody(const httplib::Request& request, httplib::Response& response, Json& body);

// The account whose session token the "Authorization" header carries;
// answers 403 and returns nothing otherwise.
std::optional<Account> authorised(const ServerContext& context, const httplib::Request& request,
                                  httplib::Response& response);

// Registers `handler` for GET or POST `path`, wrapped in the switch `target`.
using RouteHandler = std::function<void(const httplib::Request&, httplib::Response&)>;
void addRoute(httplib::Server& server, ServerContext& context, const std::string& method,
              const std::string& path, const std::string& target, RouteHandler handler);

} // namespace corvel::demo
