/*
 * Writes JSON answers and carries out what a Behaviour asks for in place of an endpoint's normal
 * result. answer() works in a fixed order: delay, replacement body, forced error, then the
 * endpoint's callback, whose success status may be changed afterwards. An interrupted delay, a
 * replacement body or a forced error ends the request without running the callback. Delays and
 * trickled bodies wait on the same Sleeper, so one stopAll() cuts both short.
 */
#include "respond.h"

#include <chrono>

namespace corvel::demo {
namespace {

constexpr const char* kJsonType = "application/json; charset=utf-8";
constexpr size_t kEndlessChunk = 64 * 1024;
constexpr size_t kEndlessBound = size_t(256) << 20;
constexpr int kTrickleIntervalMs = 200;
constexpr int kTrickleLines = 600; // two minutes

// Lines that are a comment in YAML and a rule list alike.
void endlessBody(httplib::Response& response)
{
    // httplib calls the provider again and again until done() is called or it returns false, as
    // when a write fails. The count lives in the lambda, so each response starts from zero. It is
    // checked before a write, so the total can pass the 256 MiB bound by less than one chunk.
    response.set_chunked_content_provider(
        "text/plain", [sent = size_t(0)](size_t, httplib::DataSink& sink) mutable {
            // Built once and shared by all responses. Only whole lines go in: 1310 lines of 50
            // bytes make 65500 bytes, just under the 65536 limit.
            static const std::string chunk = [] {
                std::string line = "# padding padding padding padding padding padding\n";
                std::string out;
                while (out.size() + line.size() <= kEndlessChunk)
                    out += line;
                return out;
            }();
            if (sent >= kEndlessBound) {
                sink.done();
                return true;
            }
            sent += chunk.size();
            return sink.write(chunk.data(), chunk.size());
        });
}

void trickleBody(httplib::Response& response, Sleeper& sleeper)
{
    // The provider runs after this function has returned and keeps a reference to the sleeper, so
    // the Sleeper must outlive the response.
    response.set_chunked_content_provider(
        "text/plain", [&sleeper, lines = 0](size_t, httplib::DataSink& sink) mutable {
            // The wait comes before each line, so even the first one arrives after 200 ms.
            // Reaching the line limit and being woken by shutdown both end the body in the regular
            // way.
            if (lines++ >= kTrickleLines || !sleeper.sleepFor(kTrickleIntervalMs)) {
                sink.done();
                return true;
            }
            static const std::string line = "# still coming\n";
            return sink.write(line.data(), line.size());
        });
}

std::string standardMessage(int status)
{
    switch (status) {
    case 401:
        return "认证失败，请重新登录";
    case 403:
        return "禁止访问";
    case 404:
        return "Not Found";
    case 422:
        return "参数错误";
    default:
        return status >= 500 ? "服务器内部错误" : "请求失败";
    }
}

void forcedError(const Behaviour& behaviour, httplib::Response& response)
{
    Json body = Json::object();
    body["message"] = behaviour.message.value_or(Json(standardMessage(behaviour.status)));
    body["data"] = nullptr;
    sendJson(response, behaviour.status, body);
}

void replacementBody(const Behaviour& behaviour, Sleeper& sleeper, httplib::Response& response)
{
    // A status of 0 means none was forced.
    response.status = behaviour.status ? behaviour.status : 200;
    switch (behaviour.body) {
    case BodyMode::Endless:
        endlessBody(response);
        break;
    case BodyMode::Trickle:
        trickleBody(response, sleeper);
        break;
    case BodyMode::NonJson:
        response.set_content("<html><head><title>502 Bad Gateway</title></head><body>"
                             "<h1>502 Bad Gateway</h1><hr>nginx</body></html>",
                             "text/html");
        break;
    case BodyMode::Empty:
        response.body.clear();
        break;
    case BodyMode::Custom:
        response.set_content(behaviour.json.dump(), kJsonType);
        break;
    case BodyMode::Default:
        break;
    }
}

} // namespace

bool Sleeper::sleepFor(int milliseconds)
{
    std::unique_lock lock(m_mutex);
    // wait_for returns the value of the predicate, so a full sleep gives true and a stop gives
    // false. The predicate also absorbs spurious wake-ups and makes sleeps begun after stopAll()
    // return at once.
    return !m_wake.wait_for(lock, std::chrono::milliseconds(milliseconds),
                            [this] { return m_stopping; });
}

void Sleeper::stopAll()
{
    {
        // Setting the flag under the mutex keeps a sleeper from missing the wake-up between
        // testing the flag and starting to wait.
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
}

void sendJson(httplib::Response& response, int status, const Json& body)
{
    response.status = status;
    response.set_content(body.dump(), kJsonType);
}

void sendMessage(httplib::Response& response, int status, const std::string& message)
{
    sendJson(response, status, Json{{"message", message}, {"data", nullptr}});
}

void answer(const Behaviour& behaviour, Sleeper& sleeper, httplib::Response& response,
            const Answer& normal)
{
    if (behaviour.delayMs > 0 && !sleeper.sleepFor(behaviour.delayMs)) {
        sendMessage(response, 503, "shutting down");
        return;
    }
    if (behaviour.body != BodyMode::Default) {
        replacementBody(behaviour, sleeper, response);
        return;
    }
    // Catches 1 to 199 and 300 upwards. With 503 the endpoint never runs; with 0 or 201 it does,
    // and only 201 can then replace its status.
    if (behaviour.status >= 300 || (behaviour.status > 0 && behaviour.status < 200)) {
        forcedError(behaviour, response);
        return;
    }
    normal(response);
    if (response.status == -1) // httplib's "not set yet", which it sends as 200
        response.status = 200;
    // A forced success status never turns the endpoint's own refusal into one.
    if (behaviour.status > 0 && response.status >= 200 && response.status < 300) {
        // 204 and 205 carry no content, so the text the endpoint produced has to go.
        response.status = behaviour.status;
        if (behaviour.status == 204 || behaviour.status == 205)
            response.body.clear();
    }
}

} // namespace corvel::demo
