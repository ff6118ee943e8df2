// Prints the throughput of 1 GiB through a vless node of our core next to
// v2ray's own VLESS client (its SOCKS port), both against the same v2ray
// server over plain TCP in the same run. Not a test: it measures and never
// fails on a number.
#include "engine/engine.h"
#include "support/free_port.h"
#include "support/local_http_server.h"
#include "support/socks_download.h"
#include "support/temp_dir.h"
#include "vmess_server.h"

#include <algorithm>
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
    const uint16_t mixed = freePort();
    engine::Engine engine;
    engine.setHome(home.path());
    const auto profile =
        home.write("config.yaml", "mixed-port: " + std::to_string(mixed) +
                                      "\nlog-level: warning\nproxies:\n  - {name: v, type: vless, "
                                      "server: 127.0.0.1, port: " +
                                      std::to_string(server.port()) + ", uuid: " + kUuid +
                                      "}\nrules:\n  - MATCH,v\n");
    if (auto started = engine.startFile(profile); !started) {
        std::printf("engine did not start: %s\n", started.error().c_str());
        return 1;
    }
    const std::string url = origin.url("/bytes/" + std::to_string(kBytes));
    double ours = 0;
    double theirs = 0;
    // Alternating rounds, so a busy moment hurts neither side alone.
    for (int round = 0; round < kRounds; ++round) {
        ours = std::max(ours, socksDownload(mixed, url, kBytes));
        theirs = std::max(theirs, socksDownload(client.socksPort(), url, kBytes));
    }
    std::printf("vless over tcp, 1 GiB over loopback (best of %d): our core %.0f MiB/s, v2ray "
                "client %.0f MiB/s, ratio %.2f (goal >= 1.00)\n",
                kRounds, ours, theirs, theirs > 0 ? ours / theirs : 0.0);
    return 0;
}
