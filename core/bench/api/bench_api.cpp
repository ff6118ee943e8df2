// Prints how much memory the control interface holds while clients that
// never authorise keep large request bodies open. Not a test: it measures
// and never fails on a number.
#include "api/api_server.h"
#include "support/process_figures.h"
#include "support/temp_dir.h"

#include <cstdio>
#include <thread>

using namespace clash;
using namespace clash::test;

namespace {

constexpr int kClients = 300;
constexpr size_t kBody = 1024 * 1024;

// Each client sends a head without credentials and all of its body but the
// last byte, then waits: the body is never complete.
struct Client
{
    explicit Client(asio::io_context& context) : socket(context) {}
    asio::ip::tcp::socket socket;
    bool done = false;
    size_t sent = 0;
};

} // namespace

int main()
{
    raiseFileLimit();
    TempDir home;
    engine::Engine engine;
    engine.setHome(home.path());
    const auto profile = home.write("config.yaml", "secret: bench\nrules:\n  - MATCH,DIRECT\n");
    if (!engine.startFile(profile)) {
        std::puts("the profile did not load");
        return 1;
    }
    auto server = engine.onMain([&] { return api::ApiServer::open(engine, 0); });
    if (!server) {
        std::puts("the control interface did not open");
        return 1;
    }
    const uint16_t port = server.value()->port();

    const std::string head =
        "POST /configs HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(kBody) +
        "\r\n\r\n";
    const std::string body(kBody - 1, 'x');
    const long before = rssKiB();

    asio::io_context context;
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < kClients; ++i) {
        auto client = std::make_unique<Client>(context);
        asio::error_code ec;
        client->socket.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
        if (ec) {
            client->done = true;
        } else {
            Client* c = client.get();
            const std::array<asio::const_buffer, 2> buffers{asio::buffer(head), asio::buffer(body)};
            asio::async_write(c->socket, buffers, [c](asio::error_code, size_t n) {
                c->sent = n;
                c->done = true;
            });
        }
        clients.push_back(std::move(client));
    }
    // Until every client wrote all it could, or the server stopped reading.
    for (int round = 0; round < 100; ++round) {
        context.run_for(std::chrono::milliseconds(100));
        if (std::all_of(clients.begin(), clients.end(), [](const auto& c) { return c->done; }))
            break;
    }
    // Then until the server's memory stops growing (it reads on one thread).
    long after = rssKiB();
    for (int still = 0, round = 0; still < 5 && round < 150; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const long now = rssKiB();
        still = now > after + 256 ? 0 : still + 1;
        after = std::max(after, now);
    }
    size_t accepted = 0;
    for (const auto& c : clients)
        accepted += c->sent == head.size() + body.size() ? 1 : 0;

    std::printf("control interface, %d unauthorised clients with %zu-byte bodies held open:\n",
                kClients, kBody);
    std::printf("  RSS before %.1f MB, with the clients %.1f MB (+%.1f MB)\n", before / 1024.0,
                after / 1024.0, (after - before) / 1024.0);
    std::printf("  bodies the server read in full: %zu of %d\n", accepted, kClients);
    for (auto& c : clients) {
        asio::error_code ignored;
        c->socket.close(ignored);
    }
    engine.onMain([&] { server.value().reset(); });
    return 0;
}
