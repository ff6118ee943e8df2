#pragma once

#include "api/api_request.h"
#include "engine/engine.h"
#include "log/logger.h"

#include <filesystem>
#include <optional>
#include <string>

namespace clash::api {

struct ApiResponse
{
    int status = 200;
    std::string body; // JSON text; empty for 204
};

enum class StreamKind { None, Traffic, Logs };

struct RouteResult
{
    ApiResponse response;
    StreamKind stream = StreamKind::None;
    log::Level streamLevel = log::Level::Info;
};

// Answers one control request (after the security checks passed).
net::awaitable<RouteResult> handle(engine::Engine& engine, const ApiRequest& request);

// The profile a PUT /configs names, when it lies inside home (symbolic links
// resolved, so a link cannot lead out); nullopt otherwise.
std::optional<std::filesystem::path> profileInside(const std::filesystem::path& home,
                                                   const std::string& requested);

ApiResponse message(int status, const std::string& text);

} // namespace clash::api
