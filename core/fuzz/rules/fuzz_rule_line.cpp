// Lines of bytes as rule lines. A line starting with '>' is an entry of the
// rule set "p" instead. The last line also serves as the request's host, and
// every accepted rule set goes through the engine and a few decisions.
#include "config/rule_line.h"
#include "rules/rule_engine.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace clash;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<config::RuleLine> lines;
    rules::RuleSetPayloads payloads;
    std::string_view last;
    while (!input.empty()) {
        const size_t end = input.find('\n');
        last = input.substr(0, end);
        input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
        if (!last.empty() && last.front() == '>') {
            (void)config::parseRuleSetEntry(last.substr(1));
            payloads["p"].emplace_back(last.substr(1));
        } else if (auto line = config::parseRuleLine(last)) {
            lines.push_back(std::move(line.value()));
        }
    }
    const auto engine = rules::RuleEngine::build(lines, nullptr, payloads);
    if (!engine)
        return 0;
    rules::Metadata metadata;
    metadata.host = std::string(last);
    metadata.dstPort = static_cast<uint16_t>(size);
    metadata.srcPort = 1234;
    (void)engine->decide(metadata);
    for (const char* ip : {"10.1.2.3", "2001:db8::1", "::ffff:192.168.1.1"}) {
        metadata.dstIp = asio::ip::make_address(ip);
        metadata.srcIp = metadata.dstIp;
        (void)engine->decide(metadata);
    }
    return 0;
}
