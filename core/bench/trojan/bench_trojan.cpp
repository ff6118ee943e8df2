// Prints the throughput of 1 GiB through a trojan node of our core next to
// trojan's own client, both against the same trojan server in the same run.
// Not a test: it measures and never fails on a number.
#include "engine/engine.h"
#include "support/free_port.h"
#include "support/local_http_server.h"
#include "support/socks_download.h"
#include "support/temp_dir.h"
#include "trojan_process.h"

#include <algorithm>
#include <cstdio>

using namespace clash;
using namespace clash::test;

namespace {

constexpr uint64_t kBytes = 1ull << 30;
constexpr int kRounds = 3;

} // namespace

int main()
{
    TempDir home;
    LocalHttpServer origin;
    if (!makeSelfSignedCertificate(home)) {
        std::printf("openssl could not make a certificate\n");
        return 1;
    }
    const std::string password = "bench-password";
    auto server = TrojanProcess::server(home, password, origin.port());
    if (!server.ready()) {
        std::printf("trojan server did not start\n");
        return 1;
    }
    auto client = TrojanProcess::client(home, password, server.port());
    if (!client.ready()) {
        std::printf("trojan client did not start\n");
        return 1;
    }
    const uint16_t mixed = freePort();
    engine::Engine engine;
    engine.setHome(home.path());
    const auto profile = home.write(
        "config.yaml", "mixed-port: " + std::to_string(mixed) +
                           "\nlog-level: warning\nproxies:\n  - {name: t, type: trojan, "
                           "server: 127.0.0.1, port: " +
                           std::to_string(server.port()) + ", password: " + password +
                           ", sni: localhost, skip-cert-verify: true}\nrules:\n  - MATCH,t\n");
    if (auto started = engine.startFile(profile); !started) {
        std::printf("engine did not start: %s\n", started.error().c_str());
        return 1;
    }
    const std::string url = origin.url("/bytes/" + std::to_string(kBytes));
    double ours = 0;
    double theirs = 0;
    // Alternating rounds, best of each, so a busy moment hurts neither side alone.
    for (int round = 0; round < kRounds; ++round) {
        ours = std::max(ours, socksDownload(mixed, url, kBytes));
        theirs = std::max(theirs, socksDownload(client.port(), url, kBytes));
    }
    std::printf("trojan, 1 GiB over loopback (best of %d): our core %.0f MiB/s, trojan client "
                "%.0f MiB/s, ratio %.2f (goal >= 1.00)\n",
                kRounds, ours, theirs, theirs > 0 ? ours / theirs : 0.0);
    return 0;
}
