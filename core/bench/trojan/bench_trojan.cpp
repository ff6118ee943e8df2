// Prints the throughput of 1 GiB through a trojan node of our core next to
// trojan's own client, both against the same trojan server in the same run.
// Not a test: it measures and never fails on a number.
#include "node_bench.h"
#include "support/local_http_server.h"
#include "trojan_process.h"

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
    engine::Engine engine;
    const uint16_t mixed =
        startOneNode(engine, home, "config.yaml",
                     "type: trojan, server: 127.0.0.1, port: " + std::to_string(server.port()) +
                         ", password: " + password + ", sni: localhost, skip-cert-verify: true");
    if (mixed == 0)
        return 1;
    const std::string url = origin.url("/bytes/" + std::to_string(kBytes));
    const auto best = compareDownloads(mixed, client.port(), url, kBytes, kRounds);
    std::printf("trojan, 1 GiB over loopback (best of %d): our core %.0f MiB/s, trojan client "
                "%.0f MiB/s, ratio %.2f (goal >= 1.00)\n",
                kRounds, best.ours, best.theirs, best.ratio());
    return 0;
}
