// Prints the throughput of 1 GiB through a vmess node of our core next to
// v2ray's own VMess client (its SOCKS port), both against the same v2ray
// server in the same run, for aes-128-gcm and chacha20-poly1305.
// Not a test: it measures and never fails on a number.
#include "node_bench.h"
#include "support/local_http_server.h"
#include "vmess_server.h"

#include <cstdio>

using namespace clash;
using namespace clash::test;

namespace {

constexpr uint64_t kBytes = 1ull << 30;
constexpr int kRounds = 3;
constexpr const char* kUuid = "0e7c3a52-44f1-4b8e-9d3a-6f2b1c0d9e87";

// One cipher: our core and v2ray's client, alternating, best of each.
bool compare(const TempDir& home, const V2rayServer& server, const std::string& cipher,
             const std::string& url)
{
    V2rayClient client(home, server.port(), kUuid, cipher);
    if (!client.started()) {
        std::printf("v2ray client did not start\n");
        return false;
    }
    engine::Engine engine;
    const uint16_t mixed =
        startOneNode(engine, home, "config-" + cipher + ".yaml",
                     "type: vmess, server: 127.0.0.1, port: " + std::to_string(server.port()) +
                         ", uuid: " + kUuid + ", alterId: 0, cipher: " + cipher);
    if (mixed == 0)
        return false;
    const auto best = compareDownloads(mixed, client.socksPort(), url, kBytes, kRounds);
    std::printf("vmess %s, 1 GiB over loopback (best of %d): our core %.0f MiB/s, v2ray client "
                "%.0f MiB/s, ratio %.2f (goal >= 1.00)\n",
                cipher.c_str(), kRounds, best.ours, best.theirs, best.ratio());
    return true;
}

} // namespace

int main()
{
    TempDir home;
    LocalHttpServer origin;
    V2rayServer server(home, VmessTransport::Tcp, kUuid);
    if (!server.started()) {
        std::printf("v2ray server did not start\n");
        return 1;
    }
    const std::string url = origin.url("/bytes/" + std::to_string(kBytes));
    for (const char* cipher : {"aes-128-gcm", "chacha20-poly1305"})
        if (!compare(home, server, cipher, url))
            return 1;
    return 0;
}
