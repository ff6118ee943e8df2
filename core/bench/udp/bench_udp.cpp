// Prints how many datagrams per second go through the mixed port's SOCKS5
// UDP relay to a loopback echo server and back (DIRECT), next to the same
// exchange straight with the echo server, and the ratio. Not a test: it
// measures and never fails on a number.
#include "engine/engine.h"
#include "support/free_port.h"
#include "support/temp_dir.h"
#include "support/udp_peers.h"

#include <arpa/inet.h>
#include <cstdio>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace clash;
using namespace clash::test;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kDatagrams = 200000;
constexpr int kWindow = 32; // in flight at once
constexpr size_t kSize = 512;

struct Figures
{
    double perSecond = 0;
    int lost = 0;
};

// Sends windows of datagrams and waits for their answers; send and receive
// are the caller's (through the relay or straight).
template <typename Send, typename Receive> Figures exchange(Send send, Receive receive)
{
    const std::string payload(kSize, 'u');
    Figures figures;
    const auto start = Clock::now();
    for (int sent = 0; sent < kDatagrams; sent += kWindow) {
        for (int i = 0; i < kWindow; ++i)
            send(payload);
        for (int i = 0; i < kWindow; ++i)
            if (!receive())
                ++figures.lost;
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    figures.perSecond = kDatagrams / elapsed;
    return figures;
}

Figures straight(uint16_t echoPort)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in echo{};
    echo.sin_family = AF_INET;
    echo.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    echo.sin_port = htons(echoPort);
    ::connect(fd, reinterpret_cast<sockaddr*>(&echo), sizeof echo);
    char buffer[2048];
    const auto figures = exchange(
        [fd](const std::string& payload) { ::send(fd, payload.data(), payload.size(), 0); },
        [fd, &buffer] {
            pollfd entry{fd, POLLIN, 0};
            return ::poll(&entry, 1, 1000) == 1 && ::recv(fd, buffer, sizeof buffer, 0) > 0;
        });
    ::close(fd);
    return figures;
}

Figures relayed(uint16_t mixedPort, uint16_t echoPort)
{
    Socks5UdpClient client(mixedPort);
    if (!client.ready())
        return {};
    return exchange(
        [&](const std::string& payload) { client.send("127.0.0.1", echoPort, payload); },
        [&] { return client.receive(std::chrono::milliseconds(1000)).has_value(); });
}

} // namespace

int main()
{
    TempDir home;
    UdpEchoServer echo;
    const uint16_t mixed = freePort();
    engine::Engine engine;
    engine.setHome(home.path());
    const auto profile = home.write("config.yaml", "mixed-port: " + std::to_string(mixed) +
                                                       "\nlog-level: warning\nrules:\n"
                                                       "  - MATCH,DIRECT\n");
    if (auto started = engine.startFile(profile); !started) {
        std::printf("engine did not start: %s\n", started.error().c_str());
        return 1;
    }
    Figures direct;
    Figures relay;
    // Alternating rounds, best of each.
    for (int round = 0; round < 2; ++round) {
        const auto a = straight(echo.port());
        const auto b = relayed(mixed, echo.port());
        if (a.perSecond > direct.perSecond)
            direct = a;
        if (b.perSecond > relay.perSecond)
            relay = b;
    }
    std::printf("udp, %d datagrams of %zu bytes, %d in flight (best of 2): straight %.0f/s "
                "(%d lost), through the relay (DIRECT) %.0f/s (%d lost), ratio %.2f "
                "(goal >= 0.50)\n",
                kDatagrams, kSize, kWindow, direct.perSecond, direct.lost, relay.perSecond,
                relay.lost, direct.perSecond > 0 ? relay.perSecond / direct.perSecond : 0.0);
    return 0;
}
