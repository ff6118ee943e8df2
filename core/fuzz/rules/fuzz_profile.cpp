// Any bytes as a profile: the parser must answer with a profile or an error,
// and whatever it accepts must go through the rule engine and hosts table.
#include "config/profile_parser.h"
#include "rules/hosts_table.h"
#include "rules/rule_engine.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace clash;
    const auto profile =
        config::parseProfile(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!profile)
        return 0;
    if (const auto hosts = rules::HostsTable::build(profile->hosts))
        (void)hosts->lookup("www.example.com");
    const auto engine = rules::RuleEngine::build(profile->rules, nullptr);
    if (!engine)
        return 0;
    rules::Metadata metadata;
    metadata.host = "www.example.com";
    metadata.dstPort = 443;
    (void)engine->decide(metadata);
    metadata.dstIp = asio::ip::make_address("10.0.0.1");
    (void)engine->decide(metadata);
    return 0;
}
