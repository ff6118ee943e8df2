// The C interface of libclash: argument checks, return buffers and the host
// messaging bridge around one Engine and its control server.
#include "clash_core.h"

#include "api/api_server.h"
#include "engine/engine.h"
#include "engine/json_text.h"
#include "log/logger.h"
#include "net/buffer_pool.h"

#include <asio/error.hpp>
#include <asio/ssl/error.hpp>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace {

using clash::engine::Engine;
using clash::engine::jsonText;

struct Core
{
    Engine engine;
    std::unique_ptr<clash::api::ApiServer> api; // main context only
};

// Plain pointers, released by the unload hook below: no static destructor
// and no thread_local destructor may keep the library loaded.
std::mutex g_mutex;
Core* g_core = nullptr;
CorvelHostApi g_host{};

enum Slot { ConfigsText, ProxiesText, TrafficText, ReportText, SlotCount };
struct ThreadTexts
{
    std::string text[SlotCount];
};
thread_local ThreadTexts* t_texts = nullptr;
std::vector<ThreadTexts*>* g_allTexts = nullptr;

void unload();
void stopAtExit();

// When the process ends with the core running, the library's destructor
// hook comes after every static destructor, so the core's threads would
// meet destroyed objects (asio's error categories) as they wind down. An
// exit handler runs before the statics that existed when it was registered:
// make the core and what its threads use first, then register it, once
// per load.
void stopCoreAtExit()
{
    asio::system_category();
    asio::error::get_misc_category();
    asio::error::get_netdb_category();
    asio::error::get_addrinfo_category();
    asio::error::get_ssl_category();
    asio::ssl::error::get_stream_category();
    clash::net::BufferPool::instance();
    clash::log::Logger::instance();
    std::atexit(stopAtExit);
}

Core& core()
{
    std::lock_guard lock(g_mutex);
    if (!g_core) {
        g_core = new Core();
        static bool exitHandled = false;
        if (!std::exchange(exitHandled, true))
            stopCoreAtExit();
    }
    return *g_core;
}

char* keep(Slot slot, std::string text)
{
    if (!t_texts) {
        auto* texts = new ThreadTexts();
        std::lock_guard lock(g_mutex);
        if (!g_allTexts)
            g_allTexts = new std::vector<ThreadTexts*>();
        g_allTexts->push_back(texts);
        t_texts = texts;
    }
    t_texts->text[slot] = std::move(text);
    return t_texts->text[slot].data();
}

void postToHost(int64_t port, const std::string& text)
{
    CorvelHostApi host;
    {
        std::lock_guard lock(g_mutex);
        host = g_host;
    }
    if (host.post)
        host.post(port, text.c_str());
}

bool setHome(const char* dir)
{
    if (!dir)
        return false;
    std::error_code ec;
    const std::filesystem::path home(dir);
    if (!std::filesystem::is_directory(home, ec))
        return false;
    core().engine.setHome(home);
    clash::log::Logger::instance().setFolder(home);
    return true;
}

long long status(const clash::Status& result)
{
    return result.ok() ? 0 : 1;
}

// Runs f, turning anything thrown into the failure value.
template <typename F, typename R> R guarded(F f, R failure)
{
    try {
        return f();
    } catch (...) {
        return failure;
    }
}

// What a text function answers when building its text failed: still a JSON
// object, never NULL, which the host would have to guard against.
char* emptyObject()
{
    static char text[] = "{}";
    return text;
}

void unload()
{
    Core* doomed = nullptr;
    std::vector<ThreadTexts*>* texts = nullptr;
    {
        std::lock_guard lock(g_mutex);
        std::swap(doomed, g_core);
        std::swap(texts, g_allTexts);
        g_host = {};
    }
    if (doomed) {
        doomed->engine.onMain([doomed] { doomed->api.reset(); });
        delete doomed;
    }
    if (texts) {
        for (auto* t : *texts)
            delete t;
        delete texts;
    }
    clash::log::Logger::instance().reset();
}

void stopAtExit()
{
    try {
        unload();
    } catch (...) {
    }
}

// On dlclose: the thread pool is stopped and joined while everything it
// uses still exists. At process exit the handler above has already run.
__attribute__((destructor)) void onUnload()
{
    stopAtExit();
}

} // namespace

extern "C" {

void init_native_api_bridge(void* api)
{
    std::lock_guard lock(g_mutex);
    const auto* host = static_cast<const CorvelHostApi*>(api);
    g_host = host && host->version == 1 ? *host : CorvelHostApi{};
}

long long set_home_dir(char* dir)
{
    return guarded([&]() -> long long { return setHome(dir) ? 0 : 1; }, 1LL);
}

long long clash_init(char* dir)
{
    return guarded([&]() -> long long { return setHome(dir) ? 0 : 1; }, 1LL);
}

long long set_config(char* path)
{
    return guarded(
        [&]() -> long long {
            if (!path || !*path)
                return 1;
            core().engine.setConfigPath(path);
            return 0;
        },
        1LL);
}

long long set_ext_controller(unsigned long long port)
{
    return guarded(
        [&]() -> long long {
            if (port > 65535)
                return 1;
            Core& c = core();
            return c.engine.onMain([&c, port]() -> long long {
                if (port == 0) {
                    c.api.reset();
                    return 0;
                }
                if (c.api && c.api->port() == port)
                    return 0;
                // The new port first: when it is taken, the interface stays where it was.
                auto server = clash::api::ApiServer::open(c.engine, static_cast<uint16_t>(port));
                if (!server) {
                    clash::log::error(server.error());
                    return 1;
                }
                c.api = std::move(server.value());
                return 0;
            });
        },
        1LL);
}

unsigned char parse_options(void)
{
    return guarded([]() -> unsigned char { return status(core().engine.start()) ? 1 : 0; },
                   static_cast<unsigned char>(1));
}

long long is_config_valid(char* path)
{
    return guarded(
        [&]() -> long long {
            if (!path || !*path)
                return 1;
            return status(core().engine.validate(path));
        },
        1LL);
}

char* get_configs(void)
{
    return guarded([] { return keep(ConfigsText, jsonText(core().engine.configs())); },
                   emptyObject());
}

long change_config_field(char* json)
{
    return guarded(
        [&]() -> long {
            if (!json)
                return 1;
            const auto object = nlohmann::json::parse(json, nullptr, false);
            if (object.is_discarded() || !object.is_object() || object.size() != 1)
                return 1;
            return static_cast<long>(status(core().engine.changeConfigs(object)));
        },
        1L);
}

char* get_proxies(void)
{
    return guarded([] { return keep(ProxiesText, jsonText(core().engine.proxies())); },
                   emptyObject());
}

long change_proxy(char* group, char* node)
{
    return guarded(
        [&]() -> long {
            if (!group || !node)
                return 1;
            return static_cast<long>(status(core().engine.selectProxy(group, node)));
        },
        1L);
}

void async_test_delay(char* node, char* url, long timeout_ms, long port)
{
    try {
        const std::string name = node ? node : "";
        auto report = [name, port](int delay) {
            try {
                postToHost(port,
                           jsonText(nlohmann::ordered_json{{"name", name}, {"delay", delay}}));
            } catch (...) {
            }
        };
        if (!node || !url || timeout_ms <= 0) {
            report(-1);
            return;
        }
        core().engine.testDelay(name, url, static_cast<int>(std::min<long>(timeout_ms, 600000)),
                                report);
    } catch (...) {
    }
}

char* get_traffic(void)
{
    return guarded(
        [] {
            auto& engine = core().engine;
            const nlohmann::ordered_json traffic{{"Up", engine.trafficUp()},
                                                 {"Down", engine.trafficDown()}};
            return keep(TrafficText, jsonText(traffic));
        },
        emptyObject());
}

char* get_last_report(void)
{
    return guarded(
        [] {
            const auto report = core().engine.lastReport();
            const nlohmann::ordered_json json{{"errors", report.errors},
                                              {"warnings", report.warnings}};
            return keep(ReportText, jsonText(json));
        },
        emptyObject());
}

} // extern "C"
