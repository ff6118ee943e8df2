// Prints the core's network figures next to their goals. Not a test: it
// measures and never fails on a number.
#include "engine/engine.h"
#include "support/clash_library.h"
#include "support/curl.h"
#include "support/free_port.h"
#include "support/local_http_server.h"
#include "support/process_figures.h"
#include "support/temp_dir.h"

#include <cstdio>
#include <nlohmann/json.hpp>

using namespace clash;
using namespace clash::test;

namespace {

using Clock = std::chrono::steady_clock;

// Uses the steady clock, so a change of the system time does not distort a measurement.
double seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// Returns MiB/s over the whole curl call: 1 GiB in 2 s gives 512. The rate is worked out from the
// size asked for, not the size received, so after a failure message the number means nothing.
double download(const std::vector<std::string>& proxy, const std::string& url, uint64_t bytes)
{
    std::vector<std::string> options = proxy;
    for (const char* extra : {"--max-time", "600", "-o", "/dev/null"})
        options.push_back(extra);
    const auto start = Clock::now();
    const auto result = curl(options, url);
    const double elapsed = seconds(start);
    if (result.exitCode != 0)
        std::printf("  download failed (curl exit %d)\n", result.exitCode);
    return static_cast<double>(bytes) / elapsed / (1024 * 1024);
}

// The direct download is the baseline: 2000 MiB/s direct and 1700 through the proxy give a ratio
// of 0.85, which meets the goal.
void throughput(const std::string& mixed, LocalHttpServer& origin)
{
    constexpr uint64_t kBytes = 1ull << 30;
    const std::string url = origin.url("/bytes/" + std::to_string(kBytes));
    const double direct = download({}, url, kBytes);
    const double proxied = download({"-x", mixed}, url, kBytes);
    std::printf("throughput, 1 GiB over loopback: direct %.0f MiB/s, through the mixed port "
                "%.0f MiB/s, ratio %.2f (goal >= 0.80)\n",
                direct, proxied, proxied / direct);
}

void idleConnections(uint16_t mixedPort)
{
    constexpr int kCount = 1000;
    // The far end: a listener that never accepts; the kernel queues the
    // connections, so no user-space memory of this process is spent on them.
    asio::io_context context;
    asio::ip::tcp::acceptor sink(context, {asio::ip::make_address("127.0.0.1"), 0});
    // Nothing is ever accepted, so the queue has to hold all 1050 connections, the 50 of the
    // warm-up and the 1000 measured.
    sink.listen(4096);
    const std::string connect =
        "CONNECT 127.0.0.1:" + std::to_string(sink.local_endpoint().port()) + " HTTP/1.1\r\n\r\n";
    // Warm up pools and allocators with a first batch, then measure a second.
    std::vector<asio::ip::tcp::socket> clients;
    auto open = [&](int count) {
        for (int i = 0; i < count; ++i) {
            asio::ip::tcp::socket socket(context);
            socket.connect({asio::ip::make_address("127.0.0.1"), mixedPort});
            asio::write(socket, asio::buffer(connect));
            char reply[64];
            // Waits for the proxy's answer before opening the next connection. The answer itself
            // is not looked at, but a read error throws.
            socket.read_some(asio::buffer(reply));
            // Keeps the connection open until the function returns; a socket closed here would not
            // be counted as idle.
            clients.push_back(std::move(socket));
        }
    };
    open(50);
    const long before = rssKiB();
    open(kCount);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long after = rssKiB();
    // Converts KiB to units of 1000 bytes: 40000 KiB more for 1000 connections is 40.96 KB each.
    std::printf("idle relayed connections: %d add %ld KiB RSS, %.1f KB each (goal <= 50 KB)\n",
                kCount, after - before, (after - before) * 1024.0 / 1000.0 / kCount);
}

// Sets up the library through its C interface, then starts all tests at once and collects the
// replies from the inbox.
void delayBurst(const TempDir& home, LocalHttpServer& origin)
{
    constexpr int kCount = 1000;
    constexpr long kTimeoutMs = 5000;
    ClashLibrary library;
    HostInbox inbox;
    library.init_native_api_bridge(inbox.api());
    library.set_home_dir(const_cast<char*>(home.path().c_str()));
    const auto config = home.write("delay.yaml", "rules:\n  - MATCH,DIRECT\n");
    library.set_config(const_cast<char*>(config.c_str()));
    library.parse_options();
    const std::string url = origin.url("/hello");
    const auto start = Clock::now();
    for (int i = 0; i < kCount; ++i)
        library.async_test_delay(const_cast<char*>("DIRECT"), const_cast<char*>(url.c_str()),
                                 kTimeoutMs, i);
    // Taken before any waiting, so it shows how long the calls themselves hold up the caller.
    const double issued = seconds(start);
    // Waits up to 15 s, well past the 5.5 s goal, so late replies are still counted and show up in
    // the printed time.
    const auto messages = inbox.waitFor(kCount, kTimeoutMs + 10000);
    const double all = seconds(start);
    int failed = 0;
    // The comparison adds 1 for each negative delay, which is how a failed test is reported.
    for (const auto& [port, body] : messages)
        failed += nlohmann::json::parse(body)["delay"].get<int>() < 0;
    std::printf("latency tests: %d issued in %.3f s; %zu posted after %.2f s, %d of them -1 "
                "(goal: all within %.1f s)\n",
                kCount, issued, messages.size(), all, failed, kTimeoutMs / 1000.0 + 0.5);
}

} // namespace

int main()
{
    raiseFileLimit();
    TempDir home;
    LocalHttpServer origin;
    const uint16_t mixed = freePort();
    {
        // Lives in its own block, so the engine is gone before delayBurst starts the core again
        // through the library.
        engine::Engine engine;
        engine.setHome(home.path());
        const auto profile =
            home.write("config.yaml", "mixed-port: " + std::to_string(mixed) +
                                          "\nlog-level: warning\nrules:\n  - MATCH,DIRECT\n");
        if (auto started = engine.startFile(profile); !started) {
            std::printf("engine did not start: %s\n", started.error().c_str());
            return 1;
        }
        throughput("http://127.0.0.1:" + std::to_string(mixed), origin);
        idleConnections(mixed);
    }
    delayBurst(home, origin);
    return 0;
}
