// Load and decision time of the rule engine on a generated profile shaped
// like a large subscription: mostly domain rules, some prefixes, GEOIP and a
// final MATCH. Goals: load (parse + build) within 300 ms, a decision within
// 2 microseconds (median of the repetitions).
#include "config/profile_parser.h"
#include "mmdb_writer.h"
#include "rules/geoip.h"
#include "rules/rule_engine.h"

#include <benchmark/benchmark.h>
#include <filesystem>
#include <random>
#include <string>
#include <unistd.h>

namespace {

using namespace clash;

// Counts every line of the profile: one early rule, 29,995 generated ones and four closing ones.
// generateProfile relies on this split in its loop bounds.
constexpr int kRuleCount = 30000;

const char* const kWords[] = {"cloud", "video", "static", "api", "cdn", "img",  "news", "shop",
                              "mail",  "game",  "music",  "map", "pay", "open", "data", "live"};
const char* const kTlds[] = {"com", "net", "org", "io", "cn", "jp", "co.uk", "de"};

// The number keeps names distinct whatever word and ending are drawn, so no two generated domain
// rules share a name.
std::string domainName(std::mt19937& random, int i)
{
    return std::string(kWords[random() % std::size(kWords)]) + std::to_string(i) + "." +
           kTlds[random() % std::size(kTlds)];
}

// Rule i of the profile: about 60 % DOMAIN-SUFFIX, 20 % DOMAIN, 5 % KEYWORD,
// 12 % IP-CIDR, 3 % IP-CIDR6. Targets rotate over the groups and built-ins.
std::string ruleLine(std::mt19937& random, int i)
{
    const char* const targets[] = {"Proxy", "DIRECT", "REJECT", "Auto"};
    const std::string target = targets[i % 4];
    // One draw picks the type through cumulative limits: 83 is past 80 but under 85, so it gives a
    // keyword rule. The domain types then draw twice more for the name, so changing a limit also
    // changes the lines after it.
    const int kind = static_cast<int>(random() % 100);
    if (kind < 60)
        return "DOMAIN-SUFFIX," + domainName(random, i) + "," + target;
    if (kind < 80)
        return "DOMAIN,www." + domainName(random, i) + "," + target;
    if (kind < 85)
        return "DOMAIN-KEYWORD,kw" + std::to_string(i) + "x," + target;
    if (kind < 97)
        return "IP-CIDR," + std::to_string(11 + i % 200) + "." + std::to_string(i % 256) + "." +
               std::to_string((i / 256) % 256) + ".0/24," + target + ",no-resolve";
    // 1000 + i % 8000 stays within 1000 to 8999, four digits that also read as one valid
    // hexadecimal group. With no-resolve, a host without an address passes the prefix rules
    // without asking for a DNS lookup.
    return "IP-CIDR6,2001:" + std::to_string(1000 + i % 8000) + "::/32," + target + ",no-resolve";
}

std::string generateProfile()
{
    std::mt19937 random(42);
    std::string text = "mixed-port: 7896\nmode: rule\nproxies:\n";
    for (int i = 0; i < 50; ++i)
        text +=
            "  - {name: node" + std::to_string(i) +
            ", type: ss, server: s.example.com, port: 8388, cipher: aes-128-gcm, password: p}\n";
    text += "proxy-groups:\n  - name: Auto\n    type: url-test\n    url: http://www.gstatic.com/"
            "generate_204\n    interval: 300\n    proxies: [";
    for (int i = 0; i < 50; ++i)
        text += (i ? ", node" : "node") + std::to_string(i);
    text += "]\n  - {name: Proxy, type: select, proxies: [Auto, DIRECT]}\nrules:\n";
    text += "  - DOMAIN-SUFFIX,early.example,Proxy\n";
    // Starts at 1 because the early.example rule holds position 0, so i is also the line's
    // position in the list. The last i is 29,995, which puts late.example at 29,996.
    for (int i = 1; i < kRuleCount - 4; ++i)
        text += "  - " + ruleLine(random, i) + "\n";
    text += "  - DOMAIN-SUFFIX,late.example,Proxy\n  - GEOIP,LAN,DIRECT\n  - GEOIP,CN,DIRECT\n"
            "  - MATCH,Proxy\n";
    return text;
}

// Owns the profile text and a small GeoIP database written to a temporary file, which all
// benchmarks here share. The process id in the file name keeps runs at the same time apart.
struct Fixture
{
    std::string profileText = generateProfile();
    std::filesystem::path mmdbPath = std::filesystem::temp_directory_path() /
                                     ("bench_rules_" + std::to_string(::getpid()) + ".mmdb");
    // Optional because the database can be opened only after the constructor body has written its
    // file.
    std::optional<rules::GeoIp> geo;

    Fixture()
    {
        rules::testing::MmdbWriter writer(rules::testing::MmdbWriter::Layout::IsoCode);
        writer.add("1.0.1.0/24", "CN");
        writer.add("36.0.0.0/8", "CN");
        writer.add("8.8.8.0/24", "US");
        writer.add("2400:3200::/32", "CN");
        writer.writeTo(mmdbPath);
        geo.emplace(std::move(rules::GeoIp::open(mmdbPath).value()));
    }
    ~Fixture() { std::filesystem::remove(mmdbPath); }

    // Does the whole load, parse then build, and turns a failure of either into an exception
    // carrying its message. The engine is built with a pointer to `geo`, so the fixture should
    // outlive it.
    rules::RuleEngine load() const
    {
        auto profile = config::parseProfile(profileText);
        if (!profile)
            throw std::runtime_error(profile.error());
        auto engine = rules::RuleEngine::build(profile->rules, &*geo);
        if (!engine)
            throw std::runtime_error(engine.error());
        return std::move(engine.value());
    }
};

Fixture& fixture()
{
    static Fixture instance;
    return instance;
}

void BM_LoadProfile(benchmark::State& state)
{
    for (auto _ : state) {
        // The engine is destroyed at the end of each pass, so the measured time includes freeing
        // it.
        rules::RuleEngine engine = fixture().load();
        benchmark::DoNotOptimize(engine.size());
    }
    state.counters["rules"] = static_cast<double>(kRuleCount);
    state.counters["profile_bytes"] = static_cast<double>(fixture().profileText.size());
}
BENCHMARK(BM_LoadProfile)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// The two halves of the load, to see where its time goes.
void BM_ParseProfileOnly(benchmark::State& state)
{
    for (auto _ : state) {
        auto profile = config::parseProfile(fixture().profileText);
        benchmark::DoNotOptimize(profile.ok());
    }
}
BENCHMARK(BM_ParseProfileOnly)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

void BM_BuildEngineOnly(benchmark::State& state)
{
    // Parsed before the loop, so only the build is timed.
    const auto profile = config::parseProfile(fixture().profileText);
    for (auto _ : state) {
        auto engine = rules::RuleEngine::build(profile->rules, &*fixture().geo);
        benchmark::DoNotOptimize(engine.ok());
    }
}
BENCHMARK(BM_BuildEngineOnly)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

void decide(benchmark::State& state, const char* host, const char* ip)
{
    // Loaded once, ahead of the timed loop, and shared by all the decision cases. The fixture is
    // complete before this engine is, so at exit the engine is destroyed first, while its GeoIP
    // database still exists.
    static const rules::RuleEngine engine = fixture().load();
    rules::Metadata metadata;
    metadata.host = host;
    // A null `ip` leaves the destination address unset, as for a host name not resolved yet.
    if (ip)
        metadata.dstIp = asio::ip::make_address(ip);
    metadata.dstPort = 443;
    metadata.srcIp = asio::ip::make_address("127.0.0.1");
    metadata.srcPort = 50000;
    for (auto _ : state) {
        const rules::Decision decision = engine.decide(metadata);
        benchmark::DoNotOptimize(decision.ruleIndex);
    }
}

#define DECISION(name, host, ip)                                                                   \
    BENCHMARK_CAPTURE(decide, name, host, ip)                                                      \
        ->Unit(benchmark::kNanosecond)                                                             \
        ->Repetitions(5)                                                                           \
        ->ReportAggregatesOnly(true)

DECISION(early_hit, "www.early.example", nullptr);
DECISION(late_hit, "img.late.example", nullptr);
// With no address, this host passes the no-resolve prefixes and reaches the GEOIP lines, which
// lack that option and need an address.
DECISION(miss_needs_resolve, "unknown.example.org", nullptr);
DECISION(miss_resolved_geoip_cn, "unknown.example.org", "36.1.2.3");
DECISION(miss_resolved_match, "unknown.example.org", "9.9.9.9");
DECISION(ip_only_cidr_hit, "", "120.109.0.5");
// Twelve labels, to show what a deep name costs when no domain rule matches any of its suffixes.
DECISION(long_host_miss, "a.very.long.sub.domain.name.of.some.cdn.provider.example.net", "9.9.9.9");

} // namespace

BENCHMARK_MAIN();
