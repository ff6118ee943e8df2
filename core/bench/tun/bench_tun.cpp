// TUN mode figures, inside network namespaces of its own: 1 GiB over TCP from
// the client namespace to a server behind the veth pair, straight and then
// through the TUN device (rule MATCH,DIRECT), and the ratio of the two; the
// same for UDP datagrams per second.
// Needs root; prints why when it cannot run.
#include "engine/engine.h"
#include "support/temp_dir.h"
#include "tun/netns_lab.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using clash::test::NetnsLab;
// report() works with a fixed 1024 MiB and prints "1 GiB", so a new size here has to be carried
// over there.
constexpr size_t kBytes = size_t(1) << 30;
constexpr uint16_t kSinkPort = 9000;
constexpr uint16_t kUdpSinkPort = 9001;
constexpr int kDatagrams = 200000;
// With 28 bytes of IPv4 and UDP headers a datagram takes 1228 bytes, which fits a 1500-byte
// Ethernet MTU unfragmented.
constexpr size_t kDatagramSize = 1200;

// Used on both sides: the sinks bind to this address and the senders connect to it.
sockaddr_in sinkAddress(uint16_t port = kSinkPort)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    inet_pton(AF_INET, NetnsLab::kOrigin, &address.sin_addr);
    return address;
}

// A listener in the server namespace that reads and drops everything.
int openSink(NetnsLab& lab)
{
    int listener = -1;
    // On Linux a network namespace is a property of the thread, and a socket stays in the one it
    // was created in. A short-lived thread enters the server namespace so that the caller's own
    // does not change; after join() the listener is set and can be returned.
    std::thread([&] {
        const std::string server = lab.server();
        lab.enter(&server);
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int yes = 1;
        ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        const auto address = sinkAddress();
        ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        ::listen(listener, 8);
    }).join();
    return listener;
}

// Seconds to send kBytes from the calling thread's namespace to the sink.
double transfer(int listener)
{
    // Accepts one connection per call. It reads through a socket of the server namespace,
    // whichever namespace the thread itself runs in.
    std::thread drain([listener] {
        const int peer = ::accept(listener, nullptr, nullptr);
        std::vector<char> buffer(1 << 20);
        while (::read(peer, buffer.data(), buffer.size()) > 0) {
        }
        ::close(peer);
    });
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const auto address = sinkAddress();
    const auto start = std::chrono::steady_clock::now();
    // On failure the drain thread is still blocked in accept(). Shutting the listener down wakes
    // it, without which join() would wait forever; the -1 returned is what report() shows as
    // failed.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        std::perror("connect");
        ::close(fd);
        ::shutdown(listener, SHUT_RDWR);
        drain.join();
        return -1;
    }
    std::vector<char> chunk(1 << 18, 'x');
    for (size_t sent = 0; sent < kBytes;) {
        const ssize_t n = ::write(fd, chunk.data(), std::min(chunk.size(), kBytes - sent));
        if (n <= 0)
            break;
        sent += static_cast<size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    // The drain thread closes its end only after reading to the end of the stream. End of file
    // here therefore means that the sent data was taken by the sink, not merely queued in the
    // local send buffer, and the clock stops after that.
    char ignored;
    while (::read(fd, &ignored, 1) > 0) {
    }
    ::close(fd);
    drain.join();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A UDP socket in the server namespace that counts what arrives.
int openUdpSink(NetnsLab& lab)
{
    int sink = -1;
    std::thread([&] {
        const std::string server = lab.server();
        lab.enter(&server);
        sink = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // Room for bursts while the counting thread catches up. Linux limits the request to
        // net.core.rmem_max, so the real buffer may be smaller.
        const int buffer = 8 << 20;
        ::setsockopt(sink, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
        const timeval quiet{1, 0}; // the end of a run
        ::setsockopt(sink, SOL_SOCKET, SO_RCVTIMEO, &quiet, sizeof quiet);
        const auto address = sinkAddress(kUdpSinkPort);
        ::bind(sink, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    }).join();
    return sink;
}

struct UdpRun
{
    size_t received = 0;
    double seconds = 0; // first to last arrival
};

// kDatagrams sent from the calling thread's namespace as fast as it can;
// what reached the sink and over how long.
UdpRun blast(int sink)
{
    UdpRun run;
    std::thread count([&] {
        std::vector<char> buffer(65536);
        std::chrono::steady_clock::time_point first, last;
        // Ends when recv() times out after one quiet second. The same limit applies to the wait
        // for the first datagram.
        while (::recv(sink, buffer.data(), buffer.size(), 0) > 0) {
            last = std::chrono::steady_clock::now();
            // first is set once and last moves with each arrival, so the closing quiet second
            // stays out of the time. With no arrival or just one, the two are equal and seconds is
            // 0.
            if (run.received++ == 0)
                first = last;
        }
        run.seconds = std::chrono::duration<double>(last - first).count();
    });
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const auto address = sinkAddress(kUdpSinkPort);
    ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const std::vector<char> datagram(kDatagramSize, 'u');
    for (int i = 0; i < kDatagrams; ++i)
        ::send(fd, datagram.data(), datagram.size(), 0);
    ::close(fd);
    // The counting thread writes to run until it ends, so run may be read only after this join.
    count.join();
    return run;
}

// Returns the arrival rate, or -1 when fewer than two datagrams leave no interval to divide by.
// The rate counts arrivals, not sends: 150000 arrived in 0.5 s gives 300000 datagrams/s.
double reportUdp(const char* what, const UdpRun& run)
{
    if (run.received < 2 || run.seconds <= 0) {
        std::printf("%-28s failed (%zu datagrams arrived)\n", what, run.received);
        return -1;
    }
    const double rate = static_cast<double>(run.received) / run.seconds;
    std::printf("%-28s %10.0f datagrams/s  (%zu of %d arrived, %zu bytes each)\n", what, rate,
                run.received, kDatagrams, kDatagramSize);
    return rate;
}

// A time of 2 s gives 1024 / 2 = 512.0 MiB/s; the -1 of a failed transfer() takes the first
// branch.
void report(const char* what, double seconds)
{
    if (seconds <= 0)
        std::printf("%-28s failed\n", what);
    else
        std::printf("%-28s %8.1f MiB/s  (%.2f s for 1 GiB)\n", what, 1024.0 / seconds, seconds);
}

} // namespace

int main()
{
    if (const auto why = NetnsLab::skipReason(); !why.empty()) {
        std::printf("bench_tun skipped: %s\n", why.c_str());
        return 0;
    }
    ::setenv("CORVEL_TUN_HELPER", CORVEL_TUN_HELPER_PATH, 0);
    NetnsLab lab;
    if (!lab.ok()) {
        std::printf("bench_tun skipped: cannot create the namespaces\n");
        return 0;
    }
    // Both sinks are opened once and serve the straight and the TUN runs alike.
    const int listener = openSink(lab);
    const int udpSink = openUdpSink(lab);
    const std::string client = lab.client();
    // New threads inherit the namespace of the thread that starts them, so this has to come before
    // the transfers and the engine: their sockets and threads then start out in the client
    // namespace.
    lab.enter(&client);
    const double direct = transfer(listener);
    report("TCP straight over the veth", direct);
    const double udpDirect = reportUdp("UDP straight over the veth", blast(udpSink));

    clash::test::TempDir home;
    const auto profile =
        home.write("config.yaml",
                   "mixed-port: 0\nlog-level: warning\ntun:\n  enable: true\n  auto-route: true\n"
                   "rules:\n  - MATCH,DIRECT\n");
    // Both stay negative when TUN mode does not start, so the TCP line reads failed and the ratios
    // are left out.
    double tunnelled = -1;
    double udpTunnelled = -1;
    {
        clash::engine::Engine engine;
        engine.setHome(home.path());
        // The start can succeed with TUN still off, so the live settings are checked too before
        // anything is measured.
        if (const auto started = engine.startFile(profile); !started.ok()) {
            std::printf("bench_tun: TUN mode did not start: %s\n", started.error().c_str());
        } else if (!engine.configs()["tun"]["enable"].get<bool>()) {
            std::printf("bench_tun: TUN mode did not start: %s\n",
                        engine.configs()["tun"].value("error", std::string()).c_str());
        } else {
            tunnelled = transfer(listener);
            udpTunnelled = reportUdp("UDP through TUN (DIRECT)", blast(udpSink));
        }
    }
    report("TCP through TUN (DIRECT)", tunnelled);
    // These are seconds, so the straight time goes on top: 0.6 s straight and 1.0 s tunnelled give
    // 0.60. The UDP figures are rates and divide the other way round.
    if (direct > 0 && tunnelled > 0)
        std::printf("TUN / straight throughput ratio: %.2f (goal >= 0.5)\n", direct / tunnelled);
    if (udpDirect > 0 && udpTunnelled > 0)
        std::printf("TUN / straight UDP datagram rate ratio: %.2f\n", udpTunnelled / udpDirect);
    ::close(udpSink);
    ::close(listener);
    lab.enter(nullptr);
    return 0;
}
