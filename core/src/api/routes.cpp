/*
 * Turns a checked control request into calls on the engine and wraps the outcome as a status with
 * JSON. handle picks the area by the first path segment and passes larger areas on to helpers,
 * which look at the method and the remaining segments. Traffic and log requests return only a
 * stream kind, and the session that called handle does the sending. Refusals by the engine come
 * back as values and become error answers here; exceptions are left to the caller.
 */
#include "api/routes.h"

#include "api/provider_routes.h"
#include "engine/json_text.h"
#include "net/asio_types.h"

#include <nlohmann/json.hpp>

namespace clash::api {
namespace {

using Json = nlohmann::ordered_json;

RouteResult ok(const Json& body)
{
    return {{200, engine::jsonText(body)}};
}

RouteResult noContent()
{
    return {{204, ""}};
}

RouteResult fail(int status, const std::string& text)
{
    return {message(status, text)};
}

// Parses without exceptions: malformed text yields a discarded value. Arrays and plain values are
// turned down too, as the callers look up members by name.
std::optional<nlohmann::json> jsonBody(const ApiRequest& request)
{
    auto parsed = nlohmann::json::parse(request.body, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
        return std::nullopt;
    return parsed;
}

RouteResult putConfigs(engine::Engine& engine, const ApiRequest& request)
{
    const auto body = jsonBody(request);
    if (!body)
        return fail(400, "body must be a JSON object");
    // A missing path reads as empty text and so means a start without a file. member must stay
    // alive as long as path, which refers into it.
    const auto member = body->value("path", nlohmann::json(""));
    if (!member.is_string())
        return fail(400, "path must be a text");
    const auto& path = member.get_ref<const std::string&>();
    Status started = std::monostate{};
    if (path.empty()) {
        started = engine.start();
    } else {
        // The resolved path is what gets loaded, not the text the client sent.
        const auto inside = profileInside(engine.home(), path);
        if (!inside)
            return fail(403, "profiles are only loaded from inside the home folder");
        started = engine.startFile(*inside);
    }
    return started ? noContent() : fail(400, started.error());
}

RouteResult patchConfigs(engine::Engine& engine, const ApiRequest& request)
{
    const auto body = jsonBody(request);
    if (!body)
        return fail(400, "body must be a JSON object");
    const auto changed = engine.changeConfigs(*body);
    return changed ? noContent() : fail(400, changed.error());
}

net::awaitable<RouteResult> delay(engine::Engine& engine, const std::string& name,
                                  const ApiRequest& request)
{
    const std::string url = request.queryValue("url");
    int timeout = 0;
    // stoi throws on text that is no number or is out of range; both end up as 0 and are refused
    // below with 400.
    try {
        timeout = std::stoi(request.queryValue("timeout"));
    } catch (...) {
        timeout = 0;
    }
    if (url.empty() || timeout <= 0)
        co_return fail(400, "url and timeout are required");
    if (!engine.proxy(name))
        co_return fail(404, "resource not found");
    // The probe reports on a pool thread; a timer on our executor carries it back.
    struct Shared
    {
        // Set to the far end of time, the timer does not fire by itself; only the probe's callback
        // ends the wait.
        explicit Shared(net::Executor executor)
            : wake(std::move(executor), asio::steady_timer::time_point::max())
        {}
        asio::steady_timer wake;
        std::atomic<int> result{-1};
    };
    auto shared = std::make_shared<Shared>(co_await asio::this_coro::executor);
    engine.testDelay(name, url, timeout, [shared](int delay) {
        shared->result = delay;
        // Posted to this coroutine's executor, the cancel runs only once the coroutine is waiting,
        // so even a probe that reports at once is not missed.
        asio::post(shared->wake.get_executor(), [shared] { shared->wake.cancel(); });
    });
    co_await shared->wake.async_wait(net::kNoThrow);
    // A negative result means that the probe failed; 0 or more is reported as the delay.
    if (shared->result < 0)
        co_return fail(504, "Timeout");
    co_return ok(Json{{"delay", shared->result.load()}});
}

net::awaitable<RouteResult> proxies(engine::Engine& engine, const ApiRequest& request)
{
    const auto& s = request.segments;
    if (s.size() == 1 && request.method == "GET")
        co_return ok(engine.proxies());
    if (s.size() == 2 && request.method == "GET") {
        auto entry = engine.proxy(s[1]);
        co_return entry ? ok(*entry) : fail(404, "resource not found");
    }
    if (s.size() == 2 && request.method == "PUT") {
        const auto body = jsonBody(request);
        // An unusable body and a missing name both give null here, so one test covers them.
        const auto name = body ? body->value("name", nlohmann::json()) : nlohmann::json();
        if (!name.is_string())
            co_return fail(400, "body must name the member: {\"name\": ...}");
        // Tested first to keep the answers apart: an unknown entry is 404, a member the engine
        // refuses is 400.
        if (!engine.proxy(s[1]))
            co_return fail(404, "resource not found");
        const auto selected = engine.selectProxy(s[1], name.get<std::string>());
        co_return selected ? noContent() : fail(400, selected.error());
    }
    if (s.size() == 3 && s[2] == "delay" && request.method == "GET")
        co_return co_await delay(engine, s[1], request);
    co_return fail(404, "resource not found");
}

RouteResult connections(engine::Engine& engine, const ApiRequest& request)
{
    const auto& s = request.segments;
    if (request.method == "GET" && s.size() == 1)
        return ok(engine.connections());
    if (request.method == "DELETE" && s.size() == 1) {
        engine.closeAllConnections();
        return noContent();
    }
    if (request.method == "DELETE" && s.size() == 2) {
        engine.closeConnection(s[1]);
        // The 204 does not tell whether the id named an open connection.
        return noContent();
    }
    return fail(404, "resource not found");
}

} // namespace

ApiResponse message(int status, const std::string& text)
{
    return {status, engine::jsonText(Json{{"message", text}})};
}

// Resolves the requested path and accepts it only if it is a regular file below home. canonical
// follows links and removes "..", so real places are compared: with home /home/u, "../x.yaml"
// becomes /home/x.yaml and is refused. It also fails for a path that does not exist, so a missing
// file gives nullopt as well.
std::optional<std::filesystem::path> profileInside(const std::filesystem::path& home,
                                                   const std::string& requested)
{
    std::error_code ec;
    const auto root = std::filesystem::canonical(home, ec);
    if (ec || home.empty())
        return std::nullopt;
    std::filesystem::path path(requested);
    // Relative paths count from home, not from the working directory of the process.
    if (path.is_relative())
        path = root / path;
    const auto resolved = std::filesystem::canonical(path, ec);
    if (ec || !std::filesystem::is_regular_file(resolved, ec))
        return std::nullopt;
    // Compares whole path components, not characters: /home/u2/x.yaml starts with the text
    // /home/u, but u2 differs from u. Home contains the file only if all of its components were
    // matched.
    auto [rootEnd, pathAt] =
        std::mismatch(root.begin(), root.end(), resolved.begin(), resolved.end());
    if (rootEnd != root.end())
        return std::nullopt;
    return resolved;
}

net::awaitable<RouteResult> handle(engine::Engine& engine, const ApiRequest& request)
{
    const auto& s = request.segments;
    const std::string& method = request.method;
    // Browsers send OPTIONS ahead of some cross-origin requests; any path gets the same empty
    // answer, and the session adds the CORS headers.
    if (method == "OPTIONS")
        co_return noContent();
    if (s.empty() && method == "GET")
        co_return ok(Json{{"hello", "clash"}});
    if (s.empty())
        co_return fail(405, "method not allowed");
    // The empty path was dealt with above, so a first segment exists.
    const std::string& area = s[0];
    if (area == "version" && s.size() == 1 && method == "GET")
        co_return ok(Json{{"version", "1.0.0"}, {"premium", false}});
    if (area == "configs" && s.size() == 1) {
        if (method == "GET")
            co_return ok(engine.configs());
        if (method == "PATCH")
            co_return patchConfigs(engine, request);
        if (method == "PUT")
            co_return putConfigs(engine, request);
        co_return fail(405, "method not allowed");
    }
    if (area == "proxies")
        co_return co_await proxies(engine, request);
    if (area == "providers")
        co_return co_await providerRoutes(engine, request);
    if (area == "rules" && s.size() == 1 && method == "GET")
        co_return ok(engine.rules());
    if (area == "connections")
        co_return connections(engine, request);
    if ((area == "traffic" || area == "logs") && s.size() == 1 && method == "GET") {
        // The body stays empty and is not sent: a stream kind other than None makes the session
        // write its own head and chunks.
        RouteResult result{{200, ""}};
        result.stream = area == "traffic" ? StreamKind::Traffic : StreamKind::Logs;
        if (area == "logs") {
            const auto level = log::parseLevel(request.queryValue("level"));
            // A level that cannot be parsed falls back to Info instead of failing the request.
            result.streamLevel = level.value_or(log::Level::Info);
        }
        co_return result;
    }
    co_return fail(404, "resource not found");
}

} // namespace clash::api
