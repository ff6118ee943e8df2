// Time to find the program behind a fresh loopback connection: a read of
// /proc/net/tcp, then a walk of /proc/*/fd. "first" is a new socket each
// time (the walk starts with programs seen lately, as it does for a browser
// opening connection after connection); "again" asks again for the same
// one, as a UDP client's datagrams to new destinations do.
#include "process/owner_lookup.h"

#include <asio.hpp>
#include <benchmark/benchmark.h>
#include <dirent.h>

namespace {

using namespace clash;

struct Connection
{
    asio::io_context context;
    asio::ip::tcp::acceptor listener{context, {asio::ip::make_address("127.0.0.1"), 0}};
    asio::ip::tcp::socket client{context};
    asio::ip::tcp::socket server{context};

    Connection()
    {
        client.connect(listener.local_endpoint());
        server = listener.accept();
    }
};

int processCount()
{
    int count = 0;
    DIR* proc = opendir("/proc");
    while (const dirent* entry = proc ? readdir(proc) : nullptr)
        count += entry->d_name[0] >= '0' && entry->d_name[0] <= '9';
    if (proc)
        closedir(proc);
    return count;
}

void find(benchmark::State& state, bool fresh)
{
    const auto lookup = process::makeOwnerLookup();
    auto connection = std::make_unique<Connection>();
    for (auto _ : state) {
        if (fresh) {
            state.PauseTiming();
            connection = std::make_unique<Connection>();
            state.ResumeTiming();
        }
        const auto source = connection->client.local_endpoint();
        const auto owner = lookup->find(rules::Network::Tcp, source.address(), source.port(),
                                        connection->listener.local_endpoint().port());
        if (!owner)
            state.SkipWithError("no owner found");
        benchmark::DoNotOptimize(owner);
    }
    state.counters["processes"] = processCount();
}

BENCHMARK_CAPTURE(find, first, true)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(find, again, false)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

} // namespace

BENCHMARK_MAIN();
