// Prints Shadowsocks throughput through our core next to ss-local's, plain
// and through simple-obfs (obfs-local against obfs-server). Not a test: it
// measures and never fails on a number.
#include "node_bench.h"
#include "ss_fixture.h"
#include "support/local_http_server.h"

#include <cstdio>

using namespace clash;
using namespace clash::test;

namespace {

constexpr uint64_t kBytes = 1ull << 30;
constexpr int kRounds = 2;
const std::string kPassword = "bench-password";

// The same plugin on each side: none, or simple-obfs in one of its modes.
struct Plugin
{
    std::string label;
    std::vector<std::string> server; // ss-server arguments
    std::vector<std::string> local;  // ss-local arguments
    std::string node;                // the node's keys
};

void compare(const std::string& cipher, const Plugin& plugin, const TempDir& home,
             const std::string& url)
{
    SsServer server(cipher, kPassword, plugin.server);
    const uint16_t localPort = freePort();
    std::vector<std::string> localArgs = {"ss-local",
                                          "-s",
                                          "127.0.0.1",
                                          "-p",
                                          std::to_string(server.port()),
                                          "-b",
                                          "127.0.0.1",
                                          "-l",
                                          std::to_string(localPort),
                                          "-k",
                                          kPassword,
                                          "-m",
                                          cipher};
    localArgs.insert(localArgs.end(), plugin.local.begin(), plugin.local.end());
    Process local(localArgs, true); // its plugin ends with it
    if (!server.started() || !waitForPort(localPort)) {
        std::printf("%s: ss-server or ss-local did not start\n", cipher.c_str());
        return;
    }
    engine::Engine engine;
    const uint16_t mixed =
        startOneNode(engine, home, "bench.yaml",
                     "type: ss, server: 127.0.0.1, port: " + std::to_string(server.port()) +
                         ", cipher: " + cipher + ", password: " + kPassword + plugin.node);
    if (mixed == 0)
        return;
    const auto best = compareDownloads(mixed, localPort, url, kBytes, kRounds);
    std::printf("ss %s%s, 1 GiB over loopback (best of %d): ss-local %.0f MiB/s, our core %.0f "
                "MiB/s, ratio %.2f (goal >= 1.00)\n",
                cipher.c_str(), plugin.label.c_str(), kRounds, best.theirs, best.ours,
                best.ratio());
}

} // namespace

int main()
{
    TempDir home;
    LocalHttpServer origin;
    const std::string url = origin.url("/bytes/" + std::to_string(kBytes));
    const Plugin none{"", {}, {}, ""};
    for (const char* cipher : {"aes-128-gcm", "chacha20-ietf-poly1305"})
        compare(cipher, none, home, url);
    // The same server and client plugins, simple-obfs's obfs-server and obfs-local.
    for (const char* mode : {"http", "tls"}) {
        const std::string options = std::string("obfs=") + mode + ";obfs-host=cdn.test";
        const Plugin obfs{std::string(" + obfs ") + mode,
                          {"--plugin", "obfs-server", "--plugin-opts", options},
                          {"--plugin", "obfs-local", "--plugin-opts", options},
                          std::string(", plugin: obfs, plugin-opts: {mode: ") + mode +
                              ", host: cdn.test}"};
        compare("aes-128-gcm", obfs, home, url);
    }
    return 0;
}
