// Prints the throughput of 1 GiB through a vless node of our core next to
// v2ray's own VLESS client (its SOCKS port), both against the same v2ray
// server over plain TCP in the same run. Not a test: it measures and never
// fails on a number.
#include "node_bench.h"
#include "support/local_http_server.h"
#include "vmess_server.h"

#include <cstdio>

using namespace clash;
using namespace clash::test;

namespace {

constexpr uint64_t kBytes = 1ull << 30;
constexpr int kRounds = 3;
constexpr const char* kUuid = "6a1f0c3e-9b2d-4e7a-8c5f-0d3b2a1e9f47";

} // namespace

int main()
{
    TempDir home;
    LocalHttpServer origin;
    V2rayServer server(home, V2rayInbound{V2rayProtocol::Vless, VmessTransport::Tcp, kUuid});
    V2rayClient client(home, server.port(), kUuid, "", V2rayProtocol::Vless);
    if (!server.started() || !client.started()) {
        std::printf("v2ray did not start\n");
        return 1;
    }
    engine::Engine engine;
    const uint16_t mixed =
        startOneNode(engine, home, "config.yaml",
                     "type: vless, server: 127.0.0.1, port: " + std::to_string(server.port()) +
                         ", uuid: " + kUuid);
    if (mixed == 0)
        return 1;
    const std::string url = origin.url("/bytes/" + std::to_string(kBytes));
    const auto best = compareDownloads(mixed, client.socksPort(), url, kBytes, kRounds);
    std::printf("vless over tcp, 1 GiB over loopback (best of %d): our core %.0f MiB/s, v2ray "
                "client %.0f MiB/s, ratio %.2f (goal >= 1.00)\n",
                kRounds, best.ours, best.theirs, best.ratio());
    return 0;
}
