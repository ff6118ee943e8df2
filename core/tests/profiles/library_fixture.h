#pragma once

#include "support/clash_library.h"
#include "support/curl.h"
#include "support/free_port.h"
#include "support/local_http_server.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>

namespace clash::test {

// libclash.so loaded as the client loads it, with its home in a fresh folder,
// its mixed port and control port free, and an origin server on loopback.
class LibraryFixture : public ::testing::Test
{
protected:
    using Json = nlohmann::ordered_json;

    void SetUp() override
    {
        ASSERT_TRUE(m_lib.loaded());
        m_lib.init_native_api_bridge(m_inbox.api());
        m_lib.set_home_dir(text(m_home.path().string()));
        m_lib.clash_init(text(m_home.path().string()));
        ASSERT_EQ(m_lib.set_ext_controller(m_control), 0);
    }

    static char* text(const std::string& s) { return const_cast<char*>(s.c_str()); }

    // Writes config.yaml (mixed port, then body) and runs it; 0 on success.
    int start(const std::string& body)
    {
        const auto file =
            m_home.write("config.yaml", "mixed-port: " + std::to_string(m_mixed) + "\n" + body);
        m_lib.set_config(text(file.string()));
        return m_lib.parse_options();
    }

    // Whether GET /hello on the origin, asked for as host, comes back
    // through the mixed port; extra curl options such as --local-port.
    bool reaches(const std::string& host, std::vector<std::string> extra = {}) const
    {
        extra.insert(extra.end(), {"-x", "http://127.0.0.1:" + std::to_string(m_mixed)});
        return curl(extra, "http://" + host + ":" + std::to_string(m_origin.port()) + "/hello")
                   .output == "hello";
    }

    // A request to the control interface; the answer's body, and its status
    // after the last newline.
    std::pair<int, std::string> api(const std::string& method, const std::string& path) const
    {
        const auto result = curl({"-X", method, "-w", "\n%{http_code}"},
                                 "http://127.0.0.1:" + std::to_string(m_control) + path);
        const size_t cut = result.output.rfind('\n');
        if (cut == std::string::npos)
            return {0, result.output};
        return {std::atoi(result.output.c_str() + cut + 1), result.output.substr(0, cut)};
    }

    // microsocks on m_socksPort, the real server behind the tests' socks5 nodes.
    void startSocksServer()
    {
        m_socks = std::make_unique<Process>(std::vector<std::string>{
            "microsocks", "-i", "127.0.0.1", "-p", std::to_string(m_socksPort)});
        ASSERT_TRUE(waitForPort(m_socksPort)) << "microsocks did not start";
    }

    Json proxies() { return Json::parse(m_lib.get_proxies())["proxies"]; }

    // Whether a warning of the last load holds every piece.
    bool warned(std::initializer_list<std::string_view> pieces)
    {
        const auto warnings = Json::parse(m_lib.get_last_report())["warnings"];
        return std::any_of(warnings.begin(), warnings.end(), [&](const Json& warning) {
            const auto text = warning.get<std::string>();
            return std::all_of(pieces.begin(), pieces.end(), [&](std::string_view piece) {
                return text.find(piece) != std::string::npos;
            });
        });
    }

    // Polls (generously) until done() holds; for what happens in the background.
    static bool eventually(const std::function<bool()>& done) { return waitUntil(done); }

    ClashLibrary m_lib;
    HostInbox m_inbox;
    TempDir m_home;
    LocalHttpServer m_origin;
    uint16_t m_mixed = freePort();
    uint16_t m_control = freePort();
    uint16_t m_socksPort = freePort();
    std::unique_ptr<Process> m_socks;
};

} // namespace clash::test
