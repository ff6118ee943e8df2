#pragma once

// What the node throughput benchmarks share: our core started on a one-node
// profile, and the best rate of each side over alternating downloads.
#include "engine/engine.h"
#include "support/free_port.h"
#include "support/socks_download.h"
#include "support/temp_dir.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace clash::test {

// Starts `engine` on a profile sending everything to one node, whose keys
// after its name are `nodeKeys` (a YAML flow mapping's inside). The mixed
// port, or 0 after printing why.
inline uint16_t startOneNode(engine::Engine& engine, const TempDir& home, const std::string& file,
                             const std::string& nodeKeys)
{
    const uint16_t mixed = freePort();
    engine.setHome(home.path());
    const auto profile = home.write(file, "mixed-port: " + std::to_string(mixed) +
                                              "\nlog-level: warning\nproxies:\n  - {name: node, " +
                                              nodeKeys + "}\nrules:\n  - MATCH,node\n");
    if (auto started = engine.startFile(profile); !started) {
        std::printf("engine did not start: %s\n", started.error().c_str());
        return 0;
    }
    return mixed;
}

struct BestRates
{
    double ours = 0;   // MiB/s
    double theirs = 0; // MiB/s
    double ratio() const { return theirs > 0 ? ours / theirs : 0.0; }
};

// Alternating rounds, best of each, so a busy moment hurts neither side alone.
inline BestRates compareDownloads(uint16_t ourPort, uint16_t theirPort, const std::string& url,
                                  uint64_t bytes, int rounds)
{
    BestRates best;
    for (int round = 0; round < rounds; ++round) {
        best.ours = std::max(best.ours, socksDownload(ourPort, url, bytes));
        best.theirs = std::max(best.theirs, socksDownload(theirPort, url, bytes));
    }
    return best;
}

} // namespace clash::test
