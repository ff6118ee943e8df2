#pragma once

#include "api/api_request.h"

#include <string>
#include <string_view>

namespace clash::api {

// The checks every control request passes before it is routed.
enum class Verdict { Allowed, ForeignHost, ForeignOrigin, Unauthorized };

// "localhost", 127.0.0.0/8 and ::1, with or without a port.
bool isLoopbackHost(std::string_view host);
// "http://localhost:9090" and the like.
bool isLoopbackOrigin(std::string_view origin);

// Host must be a loopback name (a DNS-rebinding page cannot send one); a
// browser Origin must be loopback unless a secret guards the interface; with
// a secret, "Authorization: Bearer <secret>" is required.
Verdict check(const ApiRequest& request, const std::string& secret);

} // namespace clash::api
