/*
 * Shared shortcuts for rule engine tests: rule texts become an engine, a host or address becomes
 * the Metadata to decide on, and outcome turns the Decision into a string that is easy to compare.
 */
#pragma once

#include "config/rule_line.h"
#include "rules/rule_engine.h"

#include <gtest/gtest.h>
#include <initializer_list>
#include <string>
#include <vector>

namespace clash::rules::testing {

inline std::vector<config::RuleLine> ruleLines(std::initializer_list<const char*> texts)
{
    std::vector<config::RuleLine> lines;
    for (const char* text : texts) {
        auto line = config::parseRuleLine(text);
        // A line that does not parse fails the test but is skipped, so the remaining lines are
        // still returned.
        EXPECT_TRUE(line) << text << ": " << (line ? "" : line.error());
        if (line)
            lines.push_back(std::move(line.value()));
    }
    return lines;
}

inline RuleEngine buildEngine(std::initializer_list<const char*> texts, const GeoIp* geo = nullptr,
                              const RuleSetPayloads& payloads = {})
{
    auto engine = RuleEngine::build(ruleLines(texts), geo, payloads);
    // Throwing ends the test at once, as there is no engine to return.
    if (!engine)
        throw std::runtime_error(engine.error());
    return std::move(engine.value());
}

// Leaves dstIp unset, so rules that need an address can answer "resolve".
inline Metadata toHost(std::string host, uint16_t dstPort = 443)
{
    Metadata metadata;
    metadata.host = std::move(host);
    metadata.dstPort = dstPort;
    return metadata;
}

inline Metadata toAddress(const char* ip, uint16_t dstPort = 443)
{
    Metadata metadata;
    metadata.dstIp = asio::ip::make_address(ip);
    metadata.dstPort = dstPort;
    return metadata;
}

// "target" of a match, "resolve" or "process" when the engine asks for the
// address or the owner, "none" otherwise.
inline std::string outcome(const Decision& decision)
{
    switch (decision.kind) {
    case Decision::Kind::Matched:
        return std::string(decision.target);
    case Decision::Kind::NeedsResolve:
        return "resolve";
    case Decision::Kind::NeedsProcess:
        return "process";
    case Decision::Kind::NoMatch:
        return "none";
    }
    // Reached only by a value outside the enumerators.
    return "?";
}

} // namespace clash::rules::testing
