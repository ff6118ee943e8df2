// What the newer rule types cost a decision. The same 150,000 domain and
// prefix rules are built twice: plain, and with DOMAIN-REGEX, logic
// (AND/OR/NOT), NETWORK, IN-PORT and PROCESS-NAME rules spread through them.
// The plain figures show that a profile without those types pays nothing for
// them; the mixed ones what a profile that has them pays. Goal: a decision
// within 2 microseconds (median of the repetitions) in both.
#include "config/rule_line.h"
#include "rules/rule_engine.h"

#include <benchmark/benchmark.h>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace clash;

constexpr int kRuleCount = 150000;

std::string plainRule(std::mt19937& random, int i)
{
    const std::string name = "d" + std::to_string(i) + (i % 3 ? ".example.com" : ".example.net");
    switch (random() % 10) {
    case 0:
        return "DOMAIN-KEYWORD,kw" + std::to_string(i) + "x,Proxy";
    case 1:
        return "IP-CIDR," + std::to_string(11 + i % 200) + "." + std::to_string(i % 256) + "." +
               std::to_string((i / 256) % 256) + ".0/24,DIRECT,no-resolve";
    case 2:
    case 3:
        return "DOMAIN,www." + name + ",REJECT";
    default:
        return "DOMAIN-SUFFIX," + name + ",Proxy";
    }
}

// One line in 500 of a newer type: about 300 in all.
std::string newerRule(int i)
{
    const std::string n = std::to_string(i);
    switch (i / 500 % 6) {
    case 0:
        return "DOMAIN-REGEX,^ads?" + n + "[0-9]*\\.tracker\\.example$,REJECT";
    case 1:
        return "AND,((DOMAIN-SUFFIX,s" + n + ".example.org),(NETWORK,udp)),REJECT";
    case 2:
        return "OR,((DST-PORT," + std::to_string(20000 + i % 1000) + "),(NOT,((DOMAIN-KEYWORD,k" +
               n + "))))," + "Proxy";
    case 3:
        return "PROCESS-NAME,app" + n + ",DIRECT";
    case 4:
        return "IN-PORT," + std::to_string(30000 + i % 1000) + ",DIRECT";
    default:
        return "NETWORK,udp,REJECT";
    }
}

rules::RuleEngine build(bool withNewer)
{
    std::mt19937 random(7);
    std::vector<std::string> texts; // what the lines view, until the engine has its copy
    texts.reserve(kRuleCount);
    std::vector<config::RuleLine> lines;
    for (int i = 0; i < kRuleCount; ++i) {
        const bool newer = withNewer && i % 500 == 250;
        texts.push_back(newer ? newerRule(i) : plainRule(random, i));
        lines.push_back(config::parseRuleLine(texts.back()).value());
    }
    lines.push_back(config::parseRuleLine("MATCH,Proxy").value());
    return std::move(rules::RuleEngine::build(lines, nullptr).value());
}

const rules::RuleEngine& engine(bool withNewer)
{
    static const rules::RuleEngine plain = build(false);
    static const rules::RuleEngine mixed = build(true);
    return withNewer ? mixed : plain;
}

void decide(benchmark::State& state, bool withNewer, const char* host, const char* ip)
{
    const rules::RuleEngine& rules = engine(withNewer);
    rules::Metadata metadata;
    metadata.host = host;
    if (ip)
        metadata.dstIp = asio::ip::make_address(ip);
    metadata.dstPort = 443;
    metadata.inPort = 7890;
    metadata.srcIp = asio::ip::make_address("127.0.0.1");
    metadata.srcPort = 50000;
    metadata.processLookedUp = true; // the lookup itself is I/O, outside the engine
    metadata.processName = "firefox";
    for (auto _ : state) {
        const rules::Decision decision = rules.decide(metadata);
        benchmark::DoNotOptimize(decision.ruleIndex);
    }
}

#define DECISION(name, withNewer, host, ip)                                                        \
    BENCHMARK_CAPTURE(decide, name, withNewer, host, ip)                                           \
        ->Unit(benchmark::kNanosecond)                                                             \
        ->Repetitions(5)                                                                           \
        ->ReportAggregatesOnly(true)

DECISION(plain_early_hit, false, "www.d2.example.com", nullptr);
DECISION(plain_late_hit, false, "x.d149999.example.com", nullptr);
DECISION(plain_miss_resolved, false, "unknown.example.org", "9.9.9.9");
DECISION(mixed_early_hit, true, "www.d2.example.com", nullptr);
DECISION(mixed_late_hit, true, "x.d149999.example.com", nullptr);
DECISION(mixed_regex_hit, true, "ads75250.tracker.example", nullptr);
DECISION(mixed_miss_resolved, true, "unknown.example.org", "9.9.9.9");

} // namespace

BENCHMARK_MAIN();
